#include "encoder/luma_mode_choice.h"

#include <algorithm>
#include <array>
#include <span>

#include "encoder/block_rate.h"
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

// Runs trial(encoder, mode, x, y) for every valid mode and returns the
// candidates in mode order (the modes not tried keep the cost of no
// candidate). On the slots (onSlots, which needs enc.trials) every mode runs
// on a slot of its own, at (0, 0) of its one-block plane, through the pool
// (in order without one): its pass gets the mode's prediction, the quantiser
// tables, the coder's interval and the models of the block class, which the
// trial only reads; it reads the maps and the parameters and writes neither.
// Otherwise each runs in order on the encoder itself, at (x, y).
template <int N, typename Trial>
std::array<RdCandidate, kIntraModeCount> tryModes(LumaEncoder& enc, bool onSlots, const int32_t* valid, int x, int y,
                                                  const Trial& trial) {
    std::array<RdCandidate, kIntraModeCount> result{};
    if (!onSlots) {
        for (int i = 0; i < kIntraModeCount; ++i)
            if (valid[i]) result[size_t(i)] = trial(enc, i, x, y);
        return result;
    }
    ModeTrials& trials = *enc.trials;
    auto& slots = N == 16 ? trials.slots16 : trials.slots8;
    std::array<int, kIntraModeCount> modes{};
    size_t count = 0;
    for (int i = 0; i < kIntraModeCount; ++i)
        if (valid[i]) modes[count++] = i;
    parallelFor(trials.pool, count, [&](size_t k) {
        const int mode = modes[k];
        ModeTrials::Slot& slot = slots[size_t(mode)];
        CodingPass& pass = *slot.pass;
        pass.encoder.low = enc.pass.encoder.low;
        pass.encoder.high = enc.pass.encoder.high;
        pass.quant = enc.pass.quant;
        if constexpr (N == 16) {
            pass.models.coef16Models = enc.pass.models.coef16Models;
            std::copy_n(enc.pass.pred.pred16[mode], 256, pass.pred.pred16[mode]);
        } else {
            pass.models.coef8Models = enc.pass.models.coef8Models;
            std::copy_n(enc.pass.pred.pred8[mode], 64, pass.pred.pred8[mode]);
        }
        slot.block = Plane{slot.pixels, size_t(N), N, N};
        LumaEncoder own{slot.block, enc.maps, enc.params, enc.search, pass, slot.work};
        result[size_t(mode)] = trial(own, mode, 0, 0);
    });
    return result;
}

// The bits of coding a block's levels from the pass's coder state, counted
// (the coder and the models stay as they are); 0 when every level is zero.
int64_t bits16(const CodingPass& pass, const int32_t* levels) {
    return blockBits(pass.encoder, pass.models.coef16Models, class16(), levels);
}
int64_t bits8(const CodingPass& pass, const int32_t* levels, int lumaQp) {
    return blockBits(pass.encoder, pass.models.coef8Models, class8(lumaQp), levels);
}

}  // namespace

int chooseMode16(LumaEncoder& enc, const int32_t source[256], int qp, int x, int y, bool refine) {
    const double weight = rateWeight(0.8, qp, 6.0);
    const int p = predictLumaMode(enc.maps, x, y);
    if (enc.trials) enc.trials->chosen16 = {};
    const auto tried = tryModes<16>(enc, enc.trials != nullptr, enc.pass.pred.valid16, x, y,
                                    [&](LumaEncoder& at, int i, int bx, int by) {
                                        quantise16(at, source, qp, i, bx, by, refine);
                                        const int64_t bits = modeBits(i, p, 2, 5) + bits16(at.pass, at.pass.levels.levels16);
                                        return rdCandidate(ssd16(at.luma, source, bx, by), bits, weight);
                                    });
    int mode = Dc;
    const RdCandidate best =
        chooseCheapest(enc.pass.pred.valid16, kIntraModeCount, mode, [&](int i) { return tried[size_t(i)]; });
    // The winner's trial is its final quantisation unless only the winner
    // is refined.
    if (enc.trials && best.cost < kNoCandidateCost && enc.search.refine16 != Refinement::Winner)
        enc.trials->chosen16 = {16, mode, x, y};
    return mode;
}

ModeChoice chooseMode8(LumaEncoder& enc, const int32_t source[64], int qp, int x, int y,
                       bool weighted) {
    const bool measured = enc.search.measuredRates;
    // Directional blocks refine the levels of every trial when asked to.
    const bool refine = !weighted && enc.search.refine8 == Refinement::All;
    const int lumaQp = enc.params.lumaQp;
    double weight;
    if (measured)
        weight = weighted ? rateWeight(0.51, qp, 6.8) : rateWeight(0.67, qp, 6.2);
    else
        weight = weighted ? rateWeight(0.2, qp, 7.2) : rateWeight(0.4, qp, 6.0);
    const int p = predictLumaMode(enc.maps, x, y);

    ModeChoice choice;
    if (enc.trials) enc.trials->chosen8 = {};
    // Directional blocks of a pass that measures rates try their modes on
    // the slots.
    const bool onSlots = enc.trials != nullptr && measured && !weighted;
    const auto tried =
        tryModes<8>(enc, onSlots, enc.pass.pred.valid8, x, y, [&](LumaEncoder& at, int i, int bx, int by) {
            quantise8(at, source, qp, i, bx, by, kScratchSlot8, {.weighted = weighted, .refine = refine});
            const int32_t* levels = at.pass.levels.levels8[kScratchSlot8];
            const int64_t bits = measured ? modeBits(i, p, 2, 5) + bits8(at.pass, levels, lumaQp)
                                          : modeBits(i, p, 1, 4) +
                                                estimateBits8x8(std::span<const int32_t, 64>(levels, 64));
            return rdCandidate(ssd8(at.luma, source, bx, by), bits, weight);
        });
    const RdCandidate best =
        chooseCheapest(enc.pass.pred.valid8, kIntraModeCount, choice.mode, [&](int i) { return tried[size_t(i)]; });
    if (onSlots) {
        // The winner's trial is its final quantisation unless only the
        // winner is refined.
        if (best.cost < kNoCandidateCost && enc.search.refine8 != Refinement::Winner)
            enc.trials->chosen8 = {8, choice.mode, x, y};
        return choice;
    }

    if (enc.search.leastSquares8 && weighted) {
        quantise8(enc, source, qp, LeastSquares, x, y, kScratchSlot8, {.weighted = true});
        const int64_t bits = bits8(enc.pass, enc.pass.levels.levels8[kScratchSlot8], lumaQp) + 1;
        const RdCandidate ls = rdCandidate(ssd8(enc.luma, source, x, y), bits, weight);
        choice.leastSquares = ls.cost < best.cost;
    }
    return choice;
}

int chooseDcOffset8(LumaEncoder& enc, const int32_t source[64], int qp, int x, int y) {
    return chooseLeastDistortion(enc.pass.pred.valid8, 3, kFlatNoChoice, [&](int i) {
        quantise8(enc, source, qp, i, x, y, kScratchSlot8, {.weighted = true});
        return ssd8(enc.luma, source, x, y);
    });
}

namespace {

double weight4(const LumaEncoder& enc, int qp) {
    return enc.search.modeScale4 * (enc.search.measuredRates ? rateWeight(0.65, qp, 6.0) : rateWeight(0.375, qp, 5.7));
}

}  // namespace

RdCandidate chooseDirectional4(LumaEncoder& enc, const int32_t source[16], int qp, int x, int y, int bx, int by,
                               int& mode) {
    const Writing out = writing(enc.pass);
    const bool measured = enc.search.measuredRates;
    const bool refine = enc.search.refine4 == Refinement::All;
    const int32_t* levels = enc.pass.levels.levels4[kScratchSlot4];
    const std::span<const int32_t, 16> levelSpan(levels, 16);
    const double weight = weight4(enc, qp);
    const int p = predictLumaMode(enc.maps, x, y);

    // The 4x4 model group still holds its state at macroblock entry, so
    // saving it again here changes no slot.
    CoderTrial trial(out, measured ? ModelGroup::Coef4 : ModelGroup::None);
    const auto candidate = [&](int i, bool refined) {
        quantise4(enc, source, qp, i, bx, by, kScratchSlot4, {.refine = refined});
        int64_t bits;
        if (measured) {
            bits = modeBits(i, p, 3, 6);
            if (anyNonzero(levels, 16)) {
                codeCoef4(out, i, levelSpan);
                bits += trial.bits();
                trial.rewind();
            }
        } else {
            bits = modeBits(i, p, 1, 4) + estimateBits4x4(i, levelSpan);
        }
        return rdCandidate(ssd4(enc.luma, source, bx, by), bits, weight);
    };
    const int32_t* valid = enc.pass.pred.valid4;
    if (enc.search.refine4 == Refinement::Leading)
        return chooseCheapestOfLeading(valid, kIntraModeCount, kLeadingCandidates, mode, candidate);
    return chooseCheapest(valid, kIntraModeCount, mode, [&](int i) { return candidate(i, refine); });
}

ModeChoice chooseMode4(LumaEncoder& enc, const int32_t source[16], int qp, int x, int y, RdCandidate best, int mode) {
    ModeChoice choice;
    choice.mode = mode;
    if (enc.search.leastSquares4) {
        const Writing out = writing(enc.pass);
        const int32_t* levels = enc.pass.levels.levels4[kScratchSlot4];
        // The least-squares model group still holds its state at
        // macroblock entry, so saving it again here changes no slot.
        CoderTrial trial(out, ModelGroup::Coef4Ls);
        quantise4(enc, source, qp, LeastSquares, x, y, kScratchSlot4,
                  {.refine = enc.search.refine4 != Refinement::None, .leastSquares = true});
        if (anyNonzero(levels, 16)) codeCoef4Ls(out, std::span<const int32_t, 16>(levels, 16));
        const RdCandidate ls = rdCandidate(ssd4(enc.luma, source, x, y), trial.bits() + 2, weight4(enc, qp));
        trial.rewind();
        choice.leastSquares = ls.cost < best.cost;
    }
    return choice;
}

ModeTrials::ModeTrials(ThreadPool* threads) : pool(threads) {
    for (Slot& slot : slots8) slot.pass = std::make_unique<CodingPass>();
    for (Slot& slot : slots16) slot.pass = std::make_unique<CodingPass>();
    unsplit.pass = std::make_unique<CodingPass>();
    unsplit.block = Plane{unsplit.pixels, 16, 16, 16};
    for (Slot* slot : {&leastSquares8, &intra8}) {
        slot->pass = std::make_unique<CodingPass>();
        slot->block = Plane{slot->pixels, 8, 8, 8};
    }
}

namespace {

// The chosen trial of an N x N block, if it is the one asked for; clears it.
ModeTrials::Slot* chosenSlot(LumaEncoder& enc, int n, int mode, int x, int y) {
    if (!enc.trials) return nullptr;
    ModeTrials::Chosen& last = n == 16 ? enc.trials->chosen16 : enc.trials->chosen8;
    const ModeTrials::Chosen chosen = last;
    last = {};
    if (chosen.size != n || chosen.mode != mode || chosen.x != x || chosen.y != y) return nullptr;
    if (mode < 0 || mode >= kIntraModeCount) return nullptr;
    return &(n == 16 ? enc.trials->slots16 : enc.trials->slots8)[size_t(mode)];
}

void copyBlockToPlane(Plane& luma, const uint8_t* pixels, int n, int x, int y) {
    for (int r = 0; r < n; ++r) std::copy_n(pixels + n * r, n, &luma.at(x, y + r));
}

}  // namespace

bool takeChosenTrial16(LumaEncoder& enc, int mode, int x, int y, int bx, int by) {
    ModeTrials::Slot* slot = chosenSlot(enc, 16, mode, x, y);
    if (!slot) return false;
    std::copy_n(slot->pass->levels.levels16, 256, enc.pass.levels.levels16);
    copyBlockToPlane(enc.luma, slot->pixels, 16, bx, by);
    return true;
}

bool takeChosenTrial8(LumaEncoder& enc, int mode, int x, int y, int bx, int by, int slot) {
    ModeTrials::Slot* trial = chosenSlot(enc, 8, mode, x, y);
    if (!trial) return false;
    std::copy_n(trial->pass->levels.levels8[kScratchSlot8], 64, enc.pass.levels.levels8[slot]);
    copyBlockToPlane(enc.luma, trial->pixels, 8, bx, by);
    return true;
}

}  // namespace zavro
