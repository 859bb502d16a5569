// Exact integer transforms: 4x4 and 8x8 pairs and the inverse 16x16.
// Blocks are int32 arrays in raster order, transformed in place; every
// separable transform runs over the rows first, then over the columns.
// Scaling is left to the dequantisation multipliers and output shifts of the
// callers: inverse4x4 yields residual * 64, inverse8x8 residual * 256 and
// inverse16x16 about 65536 times the orthonormal inverse DCT of its levels.
#pragma once

#include <cstdint>

#include "kernels/kernel_table.h"
#include "kernels/transform_matrix.h"

namespace zavro {

// The transforms are kernels (kernels/kernel_table.h); these run the
// codec's chosen forms.
// Residual to coefficients.
inline void forward4x4(int32_t block[16]) { kernels().forward4x4(block); }
// Coefficients to residual * 64.
inline void inverse4x4(int32_t block[16]) { kernels().inverse4x4(block); }
// Residual to coefficients.
inline void forward8x8(int32_t block[64]) { kernels().forward8x8(block); }
// Coefficients to residual * 256.
inline void inverse8x8(int32_t block[64]) { kernels().inverse8x8(block); }
// Levels to M^T * X * M with M = matrix16, no rounding inside.
inline void inverse16x16(int32_t block[256]) { kernels().inverse16x16(block); }

}  // namespace zavro
