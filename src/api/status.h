// The public status of a library error.
#pragma once

#include "image/codec_error.h"
#include "zavro/zavro.h"

namespace zavro {

// The zavro_status that reports a CodecError of this code; whatever its
// message says, the code alone decides. ZAVRO_INTERNAL_ERROR for a code
// the table does not know.
zavro_status statusOf(ErrorCode code);

}  // namespace zavro
