// Coefficient block coding: significance map, last flags, then signed
// magnitudes in reverse scan order, for the five block classes.
//
// Levels are 32-bit signed, raster order. An encode requires at least one
// nonzero level (a block is only coded when its coded flag is 1). A decode
// expects a zeroed array and stores only the nonzero levels.
#pragma once

#include <cstdint>
#include <span>

#include "syntax/coding_direction.h"

namespace zavro {

// Largest magnitude the decoder accepts from the unbounded unary
// continuation. No encoder output comes near it: the largest level any block
// class can carry is the DC of a 16x16 block whose residual is 255 everywhere,
// 4080 in orthonormal units, at the finest step 0.63, about 6480. A corrupt
// stream that runs the continuation past the bound gets this magnitude and
// stops reading there, which keeps every later product of a level with a
// scale factor well inside 32 bits. The continuation also stops as soon as
// the coder is past the end of its data (pastEndOfData): such a block is
// concealed by the layer above, whatever its levels.
constexpr int32_t kMaxDecodedMagnitude = 1 << 14;

// Whether any of the first count levels is nonzero: a block is coded (its
// coded flag is 1) only then.
inline bool anyNonzero(const int32_t* levels, int count) {
    for (int i = 0; i < count; ++i)
        if (levels[i] != 0) return true;
    return false;
}

// How one block class addresses its models: its scan (raster position of
// each scan position), and the maps from scan position to significance and
// last context (null: the scan position itself).
struct CoefClass {
    const uint16_t* scan;
    int size;
    const uint8_t* sigContext;
    const uint8_t* lastContext;
};

inline int contextOf(const uint8_t* map, int pos) { return map ? map[pos] : pos; }

// The classes of the coders below, in their order.
CoefClass class16();
CoefClass class8(int lumaQp);
CoefClass class4(int mode);
CoefClass class4Ls();
CoefClass classChroma();

// Unsplit 16x16 luma macroblock.
void encodeCoef16(Writing out, std::span<const int32_t, 256> levels);
void decodeCoef16(Reading in, std::span<int32_t, 256> levels);

// Luma 8x8 block of any kind; lumaQp selects the significance contexts.
void encodeCoef8(Writing out, std::span<const int32_t, 64> levels, int lumaQp);
void decodeCoef8(Reading in, std::span<int32_t, 64> levels, int lumaQp);

// Directional 4x4 block, scanned by its intra mode 0..8.
void encodeCoef4(Writing out, int mode, std::span<const int32_t, 16> levels);
void decodeCoef4(Reading in, int mode, std::span<int32_t, 16> levels);

// Least-squares 4x4 block (zigzag scan).
void encodeCoef4Ls(Writing out, std::span<const int32_t, 16> levels);
void decodeCoef4Ls(Reading in, std::span<int32_t, 16> levels);

// Chroma 8x8 block (Cr and Cb share the models).
void encodeCoefChroma(Writing out, std::span<const int32_t, 64> levels);
void decodeCoefChroma(Reading in, std::span<int32_t, 64> levels);

}  // namespace zavro
