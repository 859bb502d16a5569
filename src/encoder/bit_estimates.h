// The table-driven bit estimates of the non-optimising encoder: what a block
// of levels would roughly cost, without coding it.
#pragma once

#include <cstdint>
#include <span>

namespace zavro {

// Estimated bits of a 4x4 block over the scan of its prediction slot
// (an intra mode or LeastSquares).
int estimateBits4x4(int mode, std::span<const int32_t, 16> levels);
// Estimated bits of an 8x8 block: four zigzag groups of 16 costed as 4x4 blocks.
int estimateBits8x8(std::span<const int32_t, 64> levels);

}  // namespace zavro
