// Scan orders and context maps of the coefficient block classes.
#pragma once

#include <array>
#include <cstdint>

#include "image/intra_modes.h"

namespace zavro {

// Zigzag order of an N x N block: scan position -> raster index. The
// anti-diagonals row + column = s are walked in turn; odd ones from their
// top-right end down, even ones from their bottom-left end up.
template <int N>
constexpr std::array<uint16_t, N * N> makeZigzag() {
    std::array<uint16_t, N * N> order{};
    int pos = 0;
    for (int s = 0; s <= 2 * N - 2; ++s) {
        const int rowFirst = s < N ? 0 : s - N + 1;
        const int rowLast = s < N ? s : N - 1;
        if (s & 1) {
            for (int row = rowFirst; row <= rowLast; ++row) order[pos++] = uint16_t(row * N + (s - row));
        } else {
            for (int row = rowLast; row >= rowFirst; --row) order[pos++] = uint16_t(row * N + (s - row));
        }
    }
    return order;
}

inline constexpr std::array<uint16_t, 16> kZigzag4 = makeZigzag<4>();
inline constexpr std::array<uint16_t, 64> kZigzag8 = makeZigzag<8>();
inline constexpr std::array<uint16_t, 256> kZigzag16 = makeZigzag<16>();

// Scan of a 4x4 block by its prediction slot: an intra mode, or
// LeastSquares (whose coefficients are coded in the zigzag, see coef_coding).
inline constexpr uint16_t kScan4ByMode[kLumaSlotCount][16] = {
    {0, 1, 2, 4, 5, 3, 6, 8, 9, 7, 10, 12, 13, 14, 11, 15},
    {0, 4, 8, 1, 5, 12, 9, 2, 6, 13, 10, 3, 7, 11, 14, 15},
    {0, 1, 4, 5, 8, 2, 9, 6, 12, 10, 3, 7, 13, 14, 11, 15},
    {0, 4, 1, 5, 8, 2, 9, 6, 10, 12, 3, 13, 7, 14, 11, 15},
    {0, 4, 1, 5, 8, 2, 9, 6, 10, 12, 3, 13, 7, 14, 11, 15},
    {0, 1, 4, 5, 2, 6, 8, 9, 3, 10, 7, 12, 13, 11, 14, 15},
    {0, 4, 1, 8, 5, 9, 2, 12, 6, 10, 3, 13, 7, 14, 11, 15},
    {0, 1, 4, 5, 2, 6, 8, 9, 3, 10, 7, 12, 13, 11, 14, 15},
    {0, 4, 1, 8, 5, 9, 2, 12, 6, 10, 3, 13, 7, 14, 11, 15},
    {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15},
};

// Every scan visits each of the 16 positions once (a slot left out would be
// all zeros).
constexpr bool scansArePermutations() {
    for (const auto& scan : kScan4ByMode) {
        bool seen[16] = {};
        for (uint16_t p : scan) {
            if (p >= 16 || seen[p]) return false;
            seen[p] = true;
        }
    }
    return true;
}
static_assert(scansArePermutations(), "a 4x4 scan for every prediction slot");

// Significance context of an 8x8 luma block at low quantisers, by scan
// position 0..62.
inline constexpr uint8_t kSigMap8[63] = {
    0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,   //
    4,  4,  4,  4,  3,  3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,   //
    7,  6,  11, 12, 13, 11, 6,  7,  8,  9,  14, 10, 9,  8,  6,  11,  //
    12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12,
};

// Last context of the 8x8 classes (luma and chroma), by scan position 0..62.
inline constexpr uint8_t kLastMap8[63] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  //
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  //
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,  //
    5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8,
};

// A luma 8x8 block uses per-position significance models above this lumaQp
// and the mapped contexts at or below it.
constexpr int kSigMapMaxQp = 40;

}  // namespace zavro
