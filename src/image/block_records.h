// Per-block decision records shared by the encoder, the decoder, the context
// rules of the syntax elements and the deblocking filter.
#pragma once

#include <cstdint>

#include "image/intra_modes.h"

namespace zavro {

// Kinds of an 8x8 block of a split macroblock. The numbers are part of the
// format: contexts compare them.
enum BlockKind : uint8_t {
    KindNone = 0,          // unsplit macroblock
    Kind4x4 = 2,           // four 4x4 blocks
    KindIntra8 = 3,        // 8x8 intra mode
    KindLs8 = 4,           // 8x8 least squares
    KindLowContrast8 = 5,  // least squares or intra mode, weighted dequantisation
    KindFlat8 = 6,         // flat DC-offset block, inferred
};

// One record per 16x16 luma macroblock, raster order. 4x4 blocks inside a
// macroblock are k = 4 * row + column, 8x8 blocks i = 2 * row + column.
struct MacroblockInfo {
    uint8_t split;
    uint8_t blockKind[4];
    uint16_t lsMask4;
    uint8_t lsMask8;
    int8_t mode4[16];
    int8_t mode8[4];
    int8_t dcOffset[4];
    int8_t mode16;
    uint16_t mpmMask4;
    uint8_t mpmMask8;
    uint8_t mpm16;
    uint16_t codedMask4;
    uint8_t codedMask8;
    uint8_t coded16;
};

// One record per 8x8 chroma block position, shared by the Cr and Cb blocks.
struct ChromaBlockInfo {
    uint8_t kind;        // 3: coded chroma mode, 6: flat block
    uint8_t dcOffsetCr;  // flat choice of Cr: 0 DC, 1 DC - 1, 2 DC + 1
    uint8_t dcOffsetCb;
    uint8_t mode;        // chroma intra mode of a kind-3 position
    uint8_t mpm;
    uint8_t codedCr;
    uint8_t codedCb;
};

// The 4x4 block k of a macroblock that lies in 8x8 block i, in raster order j.
constexpr int block4InBlock8(int i, int j) {
    return 8 * (i >> 1) + 2 * (i & 1) + 4 * (j >> 1) + (j & 1);
}

}  // namespace zavro
