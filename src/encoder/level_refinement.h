// Pieces shared by the luma and chroma quantisers of the encoder: the
// squared error of a block against its plane, the integer dead-zone
// quantiser, and the level-by-level trial refinement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bitstream/arith_coder.h"
#include "encoder/block_rate.h"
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

// Distortions of the trials by reconstructing the whole block: reconstruct()
// reads the levels (which hold the trial's), measure() the plane.
template <class Reconstruct, class Measure>
struct TrialReconstruction {
    Reconstruct reconstruct;
    Measure measure;
    int32_t setBase(const int32_t*) {
        reconstruct();
        return measure();
    }
    int32_t with(int, int32_t) {
        reconstruct();
        return measure();
    }
    void change(const int32_t*, int, int32_t) {}
};
template <class Reconstruct, class Measure>
TrialReconstruction(Reconstruct, Measure) -> TrialReconstruction<Reconstruct, Measure>;

// The trial procedure shared by every block size. For visit j the level at
// position(j) is tried as L, L + 1 and L - 1, each costed D + (bits + 1) *
// weight, where bits are those of coding the block (none when every level is
// zero) from the coder's state with the class's models, and D comes from
// distortion. Every block is costed as if it were coded whole, but the bits
// come from BlockRate, which codes only where a trial parts from the levels
// so far, and L's cost is the one the previous visit chose (the same levels,
// so the same cost), so the coder and the models are never touched. The
// visits are made `sweeps` times over, or until a sweep changes nothing.
//
// A trial whose cost is at least L's, known from its distortion and the bits
// it shares with L before any of its own, can win neither here nor against
// the other trial (L + 1 wins only when cheaper than L, L - 1 only when
// cheaper than both), so its own bits are not counted.
//
// Distortion gives setBase(levels), with(p, value) (levels[p] holds value
// then) and change(levels, p, old) after the levels so far changed at p; the
// plane holds whatever its trials left there.
template <size_t C, class Position, class Distortion>
void refineBlock(const ArithEncoder& coder, const CoefModelSet<C>& models, const CoefClass& cls, int32_t* levels,
                 int visits, Position position, double weight, Distortion&& distortion, int sweeps = 1) {
    BlockRate<C> rate(models, cls, coder.low, coder.high);
    RdCandidate current = rdCandidate(distortion.setBase(levels), rate.setBase(levels) + 1, weight);
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        bool changed = false;
        for (int j = 0; j < visits; ++j) {
            const int p = position(j);
            const int32_t level = levels[p];
            RdCandidate tried[3];
            tried[0] = current;
            for (int t = 1; t < 3; ++t) {
                const int32_t value = t == 1 ? level + 1 : level - 1;
                levels[p] = value;
                const int32_t d = distortion.with(p, value);
                // A trial that costs at least L's, whatever its bits past those
                // it shares with the levels so far, changes no decision below:
                // it is left at no candidate's cost.
                if (rdCandidate(d, rate.sharedBits(p, value) + 1, weight).cost >= current.cost) continue;
                tried[t] = rdCandidate(d, rate.with(p, value) + 1, weight);
            }
            int chosen = 0;
            if (tried[2].cost < tried[0].cost && tried[2].cost < tried[1].cost)
                chosen = 2;
            else if (tried[0].cost > tried[1].cost)
                chosen = 1;
            levels[p] = chosen == 0 ? level : chosen == 1 ? level + 1 : level - 1;
            if (chosen != 0) {
                changed = true;
                current = tried[chosen];
                rate.setBase(levels);
                distortion.change(levels, p, level);
            }
        }
        if (!changed) break;
    }
}

}  // namespace zavro
