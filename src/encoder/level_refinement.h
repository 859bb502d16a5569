// Pieces shared by the luma and chroma quantisers of the encoder: the
// squared error of a block against its plane, the integer dead-zone
// quantiser, and the level-by-level trial refinement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bitstream/arith_coder.h"
#include "encoder/coder_trial.h"
#include "encoder/rd_candidate.h"
#include "kernels/kernel_table.h"
#include "predict/quant_tables.h"
#include "syntax/coef_coding.h"

namespace zavro {

// Sum of squared differences between an N x N source block (raster order)
// and the block at (x, y) of a plane with the given row stride.
// N is 4, 8 or 16 (the ssd kernels).
template <int N>
int32_t blockSsd(const uint8_t* plane, size_t stride, const int32_t* source, int x, int y) {
    const uint8_t* at = plane + size_t(y) * stride + size_t(x);
    if constexpr (N == 16)
        return kernels().ssd16(at, ptrdiff_t(stride), source);
    else if constexpr (N == 8)
        return kernels().ssd8(at, ptrdiff_t(stride), source);
    else
        return kernels().ssd4(at, ptrdiff_t(stride), source);
}

// The integer quantiser is the quantise kernel (kernels/kernel_table.h), with
// the multipliers by position of quant_tables.h.

// The trial procedure shared by every block size. For visit j the level at
// position(j) is tried as L, L + 1 and L - 1; each trial reconstructs the
// block, codes it when it has a nonzero level and costs
// D + (bits + 1) * weight; the coder and the model group are rewound after
// every trial.
template <class Position, class Reconstruct, class Code, class Distortion>
void refineBlock(Writing out, ModelGroup group, int32_t* levels, int count, int visits,
                 Position position, double weight, Reconstruct reconstruct, Code code,
                 Distortion distortion) {
    CoderTrial trial(out, group);
    // Steps after trials 0, 1, 2: L -> L + 1 -> L - 1 -> L.
    constexpr int32_t kStep[3] = {+1, -2, +1};
    for (int j = 0; j < visits; ++j) {
        const int p = position(j);
        RdCandidate tried[3];
        for (int t = 0; t < 3; ++t) {
            reconstruct();
            int64_t bits = 1;
            if (anyNonzero(levels, count)) {
                code();
                bits = trial.bits() + 1;
            }
            tried[t] = rdCandidate(distortion(), bits, weight);
            trial.rewind();
            levels[p] += kStep[t];
        }
        if (tried[2].cost < tried[0].cost && tried[2].cost < tried[1].cost)
            levels[p] -= 1;
        else if (tried[0].cost > tried[1].cost)
            levels[p] += 1;
    }
}

}  // namespace zavro
