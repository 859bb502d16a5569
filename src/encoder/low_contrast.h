// The low-contrast test that sends an 8x8 luma block to the weighted kind.
#pragma once

#include <cstdint>

namespace zavro {

// 1 when the 64 source samples (raster order) have little energy around
// their mean (below lowContrastWeight) and the step between their upper and
// lower groups is below edgePriority; else 0. A weight of 0 switches the test
// off; an edgePriority of 256 lets every quiet block through, 0 none.
int isLowContrastBlock(const int32_t* source8x8, int32_t lowContrastWeight, int32_t edgePriority);

}  // namespace zavro
