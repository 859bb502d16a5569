/*
 * Every stage entry point here is a single fatalError call with kStageNotBuilt; the parameters
 * stay unnamed because the bodies read none of them, neither codec state nor file.
 */
#include "app/coding_stages.h"

#include "image/codec_error.h"

namespace zavro {

// TODO(integration): wire the coding stages in here.

void runEncodePass(CodecState&, const uint8_t*, const uint8_t*, std::FILE*) {
    fatalError(kStageNotBuilt);
}

OrientationChoice runOrientationSearch(CodecState&, const std::array<const uint8_t*, 4>&,
                                       std::FILE*) {
    fatalError(kStageNotBuilt);
}

void runDecodePass(CodecState&, std::FILE*) { fatalError(kStageNotBuilt); }

void runPostFilter(CodecState&, bool) { fatalError(kStageNotBuilt); }

}  // namespace zavro
