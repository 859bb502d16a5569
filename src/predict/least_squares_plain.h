// Plain forms of the least-squares predictors: every training position
// gathered into a double design matrix and fitted with solveLeastSquares,
// exactly as defined, allocating per pixel. They are slow; tests and the
// benchmark hold the fast predictors to them bit for bit.
#pragma once

#include <cstdint>

#include "image/block_maps.h"
#include "image/picture.h"

namespace zavro {

void predictLs8Plain(const Plane& luma, const ReconMap& map, int x, int y, int32_t out[64]);
void predictLs4Plain(const Plane& luma, const ReconMap& map, int x, int y, int32_t out[16]);

}  // namespace zavro
