#include "encoder/luma_mode_choice.h"

#include <span>

#include "encoder/coder_trial.h"
#include "encoder/luma_quantise.h"
#include "encoder/rd_candidate.h"
#include "predict/intra.h"
#include "encoder/bit_estimates.h"
#include "syntax/coef_coding.h"
#include "syntax/syntax_elements.h"

namespace zavro {

namespace {

// Every distortion of an 8x8 block is below 64 * 255^2 < 5000000.
constexpr int32_t kFlatNoChoice = 5000000;

// Mode bits of a candidate: `hit` when it equals the predicted mode.
int64_t modeBits(int mode, int predicted, int hit, int miss) { return mode == predicted ? hit : miss; }

}  // namespace

int chooseMode16(LumaEncoder& enc, const int32_t source[256], int qp, int x, int y, bool refine) {
    ArithCoder& coder = enc.pass.coder;
    const int32_t* levels = enc.pass.levels.levels16;
    const double weight = rateWeight(0.8, qp, 6.0);
    const int p = predictLumaMode(enc.state, x, y);
    CoderTrial trial(coder, ModelGroup::Coef16);
    int mode = Dc;
    chooseCheapest(enc.pass.pred.valid16, kIntraModeCount, mode, [&](int i) {
        quantise16(enc, source, qp, i, x, y, refine);
        int64_t bits = modeBits(i, p, 2, 5);
        if (anyNonzero(levels, 256)) {
            encodeCoef16(coder, std::span<const int32_t, 256>(levels, 256));
            bits += trial.bits();
            trial.rewind();
        }
        return rdCandidate(ssd16(enc.state, source, x, y), bits, weight);
    });
    return mode;
}

ModeChoice chooseMode8(LumaEncoder& enc, const int32_t source[64], int qp, int x, int y,
                       bool weighted) {
    ArithCoder& coder = enc.pass.coder;
    const bool optimized = enc.state.optimized != 0;
    const int32_t* levels = enc.pass.levels.levels8[kScratchSlot8];
    const std::span<const int32_t, 64> levelSpan(levels, 64);
    double weight;
    if (optimized)
        weight = weighted ? rateWeight(0.51, qp, 6.8) : rateWeight(0.67, qp, 6.2);
    else
        weight = weighted ? rateWeight(0.2, qp, 7.2) : rateWeight(0.4, qp, 6.0);
    const int p = predictLumaMode(enc.state, x, y);

    // Only optimised passes code candidates; the trial costs nothing otherwise.
    CoderTrial trial(coder, optimized ? ModelGroup::Coef8 : ModelGroup::None);
    ModeChoice choice;
    const RdCandidate best = chooseCheapest(enc.pass.pred.valid8, kIntraModeCount, choice.mode, [&](int i) {
        quantise8(enc, source, qp, i, x, y, kScratchSlot8, {.weighted = weighted});
        int64_t bits;
        if (optimized) {
            bits = modeBits(i, p, 2, 5);
            if (anyNonzero(levels, 64)) {
                encodeCoef8(coder, levelSpan, enc.state.lumaQp);
                bits += trial.bits();
                trial.rewind();
            }
        } else {
            bits = modeBits(i, p, 1, 4) + estimateBits8x8(levelSpan);
        }
        return rdCandidate(ssd8(enc.state, source, x, y), bits, weight);
    });

    if (optimized && weighted) {
        quantise8(enc, source, qp, LeastSquares, x, y, kScratchSlot8, {.weighted = true});
        if (anyNonzero(levels, 64)) encodeCoef8(coder, levelSpan, enc.state.lumaQp);
        const RdCandidate ls = rdCandidate(ssd8(enc.state, source, x, y), trial.bits() + 1, weight);
        trial.rewind();
        choice.leastSquares = ls.cost < best.cost;
    }
    return choice;
}

int chooseDcOffset8(LumaEncoder& enc, const int32_t source[64], int qp, int x, int y) {
    return chooseLeastDistortion(enc.pass.pred.valid8, 3, kFlatNoChoice, [&](int i) {
        quantise8(enc, source, qp, i, x, y, kScratchSlot8, {.weighted = true});
        return ssd8(enc.state, source, x, y);
    });
}

ModeChoice chooseMode4(LumaEncoder& enc, const int32_t source[16], int qp, int x, int y) {
    ArithCoder& coder = enc.pass.coder;
    const bool optimized = enc.state.optimized != 0;
    const int32_t* levels = enc.pass.levels.levels4[kScratchSlot4];
    const std::span<const int32_t, 16> levelSpan(levels, 16);
    const double weight = optimized ? rateWeight(0.65, qp, 6.0) : rateWeight(0.375, qp, 5.7);
    const int p = predictLumaMode(enc.state, x, y);

    // Both 4x4 model groups still hold their state at macroblock entry, so
    // saving them again here changes no slot.
    CoderTrial trial(coder, optimized ? ModelGroup::Coef4 | ModelGroup::Coef4Ls : ModelGroup::None);
    ModeChoice choice;
    const RdCandidate best = chooseCheapest(enc.pass.pred.valid4, kIntraModeCount, choice.mode, [&](int i) {
        quantise4(enc, source, qp, i, x, y, kScratchSlot4, {.refine = optimized});
        int64_t bits;
        if (optimized) {
            bits = modeBits(i, p, 3, 6);
            if (anyNonzero(levels, 16)) {
                encodeCoef4(coder, i, levelSpan);
                bits += trial.bits();
                trial.rewind();
            }
        } else {
            bits = modeBits(i, p, 1, 4) + estimateBits4x4(i, levelSpan);
        }
        return rdCandidate(ssd4(enc.state, source, x, y), bits, weight);
    });

    if (optimized) {
        quantise4(enc, source, qp, LeastSquares, x, y, kScratchSlot4, {.refine = true, .leastSquares = true});
        if (anyNonzero(levels, 16)) encodeCoef4Ls(coder, levelSpan);
        const RdCandidate ls = rdCandidate(ssd4(enc.state, source, x, y), trial.bits() + 2, weight);
        trial.rewind();
        choice.leastSquares = ls.cost < best.cost;
    }
    return choice;
}

}  // namespace zavro
