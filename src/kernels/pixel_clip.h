// The clip of a computed sample to the 8-bit range, shared by every stage
// that writes pixels (image/pixel.h) and by the kernels.
#pragma once

#include <cstdint>

namespace zavro {

inline uint8_t clipPixel(int64_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace zavro
