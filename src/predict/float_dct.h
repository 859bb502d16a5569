// Orthonormal two-dimensional DCT-II in double precision for 16x16 and 8x8
// blocks (raster order, in place), and the floating-point reconstruction of
// an 8x8 luma block of an optimised stream. Every sum starts at 0 and adds its
// terms in index order, rounded to double after each addition.
#pragma once

#include <cstdint>

#include "image/picture.h"
#include "kernels/kernel_table.h"
#include "kernels/plain_kernels.h"
#include "predict/float_tables.h"
#include "predict/prediction_buffers.h"
#include "predict/quant_tables.h"

namespace zavro {

// The basis rows: row k is the k-th orthonormal basis function.
struct DctBases {
    double basis16[16][16];
    double basis8[8][8];
    // transposedN[n][k] = basisN[k][n], for the loops over outputs.
    double transposed16[16][16];
    double transposed8[8][8];
};

namespace detail {
constexpr DctBases makeDctBases() {
    DctBases b{};
    for (int k = 0; k < 16; ++k)
        for (int n = 0; n < 16; ++n) b.basis16[k][n] = b.transposed16[n][k] = kDctBasis16[k][n];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n) b.basis8[k][n] = b.transposed8[n][k] = kDctBasis8[k][n];
    return b;
}
}  // namespace detail

// The bases: the exact tables of float_tables.h and their transposes.
inline constexpr DctBases kDctBases = detail::makeDctBases();
inline const DctBases& dctBases() { return kDctBases; }

// The transforms run the floatTransform kernels of the codec's table.
// B * X * B^T.
inline void fdct16(double block[256]) {
    kernels().floatTransform16(block, &kDctBases.transposed16[0][0], &kDctBases.basis16[0][0]);
}
// B^T * X * B.
inline void idct16(double block[256]) {
    kernels().floatTransform16(block, &kDctBases.basis16[0][0], &kDctBases.transposed16[0][0]);
}
inline void fdct8(double block[64]) {
    kernels().floatTransform8(block, &kDctBases.transposed8[0][0], &kDctBases.basis8[0][0]);
}
inline void idct8(double block[64]) {
    kernels().floatTransform8(block, &kDctBases.basis8[0][0], &kDctBases.transposed8[0][0]);
}

// One pixel of the floating-point reconstruction: v = prediction + value + 0.5
// is 0 below 0, 255 above 255, and truncated otherwise.
using plain::floatPixel;

// Reconstructs the 8x8 luma block at (x, y) from pred8[mode] (mode 0..9) and
// levels scaled by quantStep(lumaQp), or by quantMatrix when weighted; writes
// the clamped pixels into the luma plane. A mode outside 0..9 writes nothing.
void reconstruct8Float(const Plane& luma, int lumaQp, const PredictionBuffers& buffers, const QuantTables& tables,
                       int x, int y, int mode, const int32_t levels[64], bool weighted);

}  // namespace zavro
