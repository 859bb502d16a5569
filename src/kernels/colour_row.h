// One pixel and one upsampled pair of the colour conversion's row kernels,
// shared by their plain and fast forms (the fast forms use them for the
// ends of a row).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/pixel_clip.h"

namespace zavro::colour_row {

// The R, G, B of one pixel from its Y, Cb and Cr samples.
inline void pixel(int32_t y, int32_t cb, int32_t cr, uint8_t* out) {
    const int32_t b = cb - 128, r = cr - 128;
    out[0] = clipPixel(y + ((91881 * r + 32768) >> 16));
    out[1] = clipPixel(y + ((-22554 * b - 46802 * r + 32768) >> 16));
    out[2] = clipPixel(y + ((116130 * b + 32768) >> 16));
}

// Samples 2m and 2m + 1 of a row of the triangular 2x upsampling (see
// KernelTable::upsampleChromaRow).
inline void pair(const uint8_t* nearRow, const uint8_t* farRow, size_t m, size_t columns, uint8_t* out) {
    const auto v = [&](size_t k) { return 3 * int32_t(nearRow[k]) + int32_t(farRow[k]); };
    const int32_t here = v(m);
    int32_t first, second;
    if (m == 0) {
        first = (4 * here + 8) >> 4;
        second = (3 * here + v(1) + 7) >> 4;
    } else if (m + 1 < columns) {
        first = (3 * here + v(m - 1) + 8) >> 4;
        second = (3 * here + v(m + 1) + 7) >> 4;
    } else {
        first = (3 * here + v(m - 1) + 8) >> 4;
        second = (4 * here + 7) >> 4;
    }
    out[2 * m] = uint8_t(first);
    out[2 * m + 1] = uint8_t(second);
}

}  // namespace zavro::colour_row
