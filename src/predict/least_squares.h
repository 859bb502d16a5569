// Least-squares prediction of luma 8x8 and 4x4 blocks: each pixel is a linear
// combination of the block's boundary pixels, with coefficients fitted afresh
// per pixel on displaced copies of the same configuration inside the
// reconstructed area (unweighted for 8x8, distance-weighted for 4x4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/block_maps.h"
#include "image/picture.h"
#include "predict/intra.h"
#include "predict/prediction_buffers.h"

namespace zavro {

// Fills pred8[LeastSquares] for the 8x8 block at (x, y) (multiples of 8).
// Validity flags are not touched.
void predictLs8(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y);
// Fills pred4[LeastSquares] for the 4x4 block at (x, y) (multiples of 4).
void predictLs4(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y);

// Solves the normal equations of A (count x n, row-major) against b by
// Gaussian elimination with partial pivoting; coef receives n values.
// When weighted, b is multiplied by w in place and the fit is A^T W A, A^T W b.
// Returns false when a pivot magnitude is <= 1e-10. n must be 1..19.
// This is the plain form; the predictors use faster equivalents.
bool solveLeastSquares(const double* a, double* b, const double* w, double* coef, int count,
                       int n, bool weighted);

// The bytes a pass's least-squares workspace holds once made (the predictors
// make it at the first fit): the object and its arrays.
size_t lsWorkspaceBytes();

}  // namespace zavro
