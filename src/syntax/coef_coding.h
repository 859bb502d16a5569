// Coefficient block coding: significance map, last flags, then signed
// magnitudes in reverse scan order, for the five block classes.
//
// Each class is one function over the coding direction
// (syntax/coding_direction.h): codeCoef8(writing(pass), levels, qp) writes a
// block, codeCoef8(reading(pass), levels, qp) reads one. Levels are 32-bit
// signed, raster order. A writer requires at least one nonzero level (a block
// is only coded when its coded flag is 1) and no level of INT32_MIN. A reader
// expects a zeroed array and stores only the nonzero levels.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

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
// coded flag is 1) only then. The first level (the DC, most often the one
// set) is looked at on its own, then all are or-ed together: a loop without
// an exit, done several levels at a time.
inline bool anyNonzero(const int32_t* levels, int count) {
    if (count > 0 && levels[0] != 0) return true;
    int32_t any = 0;
    for (int i = 0; i < count; ++i) any |= levels[i];
    return any != 0;
}

// Sets the first count levels (a multiple of 16) to zero, 16 at a time: the
// compiler stores each 64 bytes with vector stores, where one clear of the
// whole block becomes a string instruction whose start-up costs more than
// the block's stores.
inline void clearLevels(int32_t* levels, int count) {
    assert(count % 16 == 0);
    for (int i = 0; i < count; i += 16) std::memset(levels + i, 0, 16 * sizeof(int32_t));
}

// How one block class addresses its models: its scan (raster position of
// each scan position), and the maps from scan position to significance and
// last context (never null: a class whose context is the scan position itself
// has the identity map).
struct CoefClass {
    const uint16_t* scan;
    int size;
    const uint8_t* sigContext;
    const uint8_t* lastContext;
};

inline int contextOf(const uint8_t* map, int pos) { return map[pos]; }

// The classes of the coders below, in their order.
CoefClass class16();
CoefClass class8(int lumaQp);
CoefClass class4(int mode);
CoefClass class4Ls();
CoefClass classChroma();

// The levels of one block: read by a writer, filled by a reader.
template <typename Direction, size_t N>
using Levels = std::span<std::conditional_t<Direction::kWrites, const int32_t, int32_t>, N>;

// Unsplit 16x16 luma macroblock.
template <typename Direction>
void codeCoef16(Direction d, Levels<Direction, 256> levels);

// Luma 8x8 block of any kind; lumaQp selects the significance contexts.
template <typename Direction>
void codeCoef8(Direction d, Levels<Direction, 64> levels, int lumaQp);

// Directional 4x4 block, scanned by its intra mode 0..8 (a reader takes any
// other mode, which only a damaged stream gives, as DC).
template <typename Direction>
void codeCoef4(Direction d, int mode, Levels<Direction, 16> levels);

// Least-squares 4x4 block (zigzag scan).
template <typename Direction>
void codeCoef4Ls(Direction d, Levels<Direction, 16> levels);

// Chroma 8x8 block (Cr and Cb share the models).
template <typename Direction>
void codeCoefChroma(Direction d, Levels<Direction, 64> levels);

// A 4x4 block of either class: least-squares, or directional with its mode.
template <typename Direction>
void codeCoef4Either(Direction d, bool leastSquares, int mode, Levels<Direction, 16> levels) {
    if (leastSquares)
        codeCoef4Ls(d, levels);
    else
        codeCoef4(d, mode, levels);
}

}  // namespace zavro
