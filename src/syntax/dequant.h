// Shared piece of the integer reconstructions: bounding of coefficient
// blocks before the 32-bit inverse transforms (the dequantise-add that
// follows is a kernel, kernels/kernel_table.h).
#pragma once

#include "image/pixel.h"
#include "kernels/plain_kernels.h"

#include <cstdint>
#include <cstdlib>

namespace zavro::detail {

// A coefficient block whose absolute sum passes the limit has every
// coefficient clamped to +-(limit / count) (kernels/plain_kernels.h); the
// 8x8 and 4x4 blocks are dequantised and bounded by the dequantise kernel.
using plain::boundCoefficients;

}  // namespace zavro::detail
