/*
 * Widens 8-bit plane samples to 32-bit block arrays; the planes must cover the whole block at (x,
 * y).
 */
#include "app/plane_loops.h"

namespace zavro {

void gatherMacroblock(const uint8_t* luma, size_t paddedWidth, size_t x, size_t y,
                      MacroblockSamples& samples) {
    for (size_t r = 0; r < 16; ++r) {
        const uint8_t* row = luma + (y + r) * paddedWidth + x;
        for (size_t c = 0; c < 16; ++c) {
            const int32_t s = row[c];
            samples.raster[16 * r + c] = s;
            // Block number times block size, plus the offset inside the block: r = 9, c = 3 goes
            // to 128 + 11 = 139 here and to 128 + 7 = 135 in order4x4.
            samples.order8x8[64 * (2 * (r / 8) + c / 8) + 8 * (r % 8) + c % 8] = s;
            samples.order4x4[16 * (4 * (r / 4) + c / 4) + 4 * (r % 4) + c % 4] = s;
        }
    }
}

void gatherChromaBlock(const uint8_t* cbPlane, const uint8_t* crPlane, size_t chromaWidth,
                       size_t x, size_t y, ChromaBlockSamples& samples) {
    for (size_t r = 0; r < 8; ++r) {
        // One offset serves both planes, so Cb and Cr must share the same stride.
        const size_t at = (y + r) * chromaWidth + x;
        for (size_t c = 0; c < 8; ++c) {
            samples.cr[8 * r + c] = crPlane[at + c];
            samples.cb[8 * r + c] = cbPlane[at + c];
        }
    }
}

}  // namespace zavro
