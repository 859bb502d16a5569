// Shared piece of the integer reconstructions: bounding of coefficient
// blocks before the 32-bit inverse transforms (the dequantise-add that
// follows is a kernel, kernels/kernel_table.h).
#pragma once

#include "image/pixel.h"

#include <cstdint>
#include <cstdlib>

namespace zavro::detail {

// A coefficient block whose absolute sum stays within the limit cannot
// overflow the 32-bit inverse transform it feeds. The limits sit far above
// anything quantised image data produces; only the levels of a damaged stream
// can pass them. Such a block has every coefficient clamped to
// +-(limit / count), which keeps the transform defined and the result a
// deterministic (damaged) picture.
inline void boundCoefficients(const int64_t* in, int32_t* out, int count, int64_t limit) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += in[i] < 0 ? -in[i] : in[i];
    const int64_t cap = sum <= limit ? limit : limit / count;
    for (int i = 0; i < count; ++i) {
        const int64_t v = in[i] > cap ? cap : (in[i] < -cap ? -cap : in[i]);
        out[i] = int32_t(v);
    }
}

}  // namespace zavro::detail
