#include "encoder/luma_macroblock.h"

#include <algorithm>
#include <span>

#include "encoder/coder_trial.h"
#include "encoder/low_contrast.h"
#include "encoder/luma_mode_choice.h"
#include "encoder/luma_quantise.h"
#include "encoder/rd_candidate.h"
#include "predict/intra.h"
#include "predict/least_squares.h"
#include "encoder/bit_estimates.h"
#include "encoder/block_rate.h"
#include "syntax/coef_coding.h"
#include "syntax/luma_layer.h"
#include "syntax/syntax_elements.h"

namespace zavro {

namespace {

// Positions of the blocks of a macroblock at (x, y).
int block8X(int x, int q) { return x + 8 * (q & 1); }
int block8Y(int y, int q) { return y + 8 * (q >> 1); }
int block4X(int x, int b) { return x + 4 * (b & 3); }
int block4Y(int y, int b) { return y + 4 * (b >> 2); }

std::span<const int32_t, 64> span64(const int32_t* levels) { return std::span<const int32_t, 64>(levels, 64); }
std::span<const int32_t, 16> span16(const int32_t* levels) { return std::span<const int32_t, 16>(levels, 16); }

void copyFromPlane(const Plane& luma, int x, int y, int size, uint8_t* out) {
    for (int r = 0; r < size; ++r) std::copy_n(&luma.at(x, y + r), size, out + size * r);
}

void copyToPlane(Plane& luma, int x, int y, int size, const uint8_t* in) {
    for (int r = 0; r < size; ++r) std::copy_n(in + size * r, size, &luma.at(x, y + r));
}

void setBit(uint8_t& mask, int bit) { mask = uint8_t(mask | (1u << bit)); }
void setBit(uint16_t& mask, int bit) { mask = uint16_t(mask | (1u << bit)); }
bool hasBit(unsigned mask, int bit) { return ((mask >> bit) & 1u) != 0; }

// Everything the split trial of one macroblock shares.
struct SplitTrial {
    LumaEncoder& enc;
    MacroblockInfo& mb;
    CoderTrial& snapshot;  // taken at the start of the split trial
    const int32_t* source4x4;
    const int32_t* source8x8;
    int x;
    int y;
    double lambda;
};

// Kind 6: the flat prediction with the smallest distortion.
void decideFlatBlock(SplitTrial& t, int q, int qx, int qy) {
    LumaEncoder& enc = t.enc;
    const int32_t* s8 = t.source8x8 + 64 * q;
    t.mb.blockKind[q] = KindFlat8;
    predictFlat8(enc.luma, enc.pass.pred, qx, qy);
    const int choice = chooseDcOffset8(enc, s8, enc.params.lumaQp, qx, qy);
    t.mb.dcOffset[q] = int8_t(choice);
    quantise8(enc, s8, enc.params.lumaQp, choice, qx, qy, q, {.weighted = true});
    if (anyNonzero(enc.pass.levels.levels8[q], 64)) setBit(t.mb.codedMask8, q);
    markReconstructed(enc.maps.reconMap, qx, qy, 8);
}

// Kind 5: a directional mode or least squares, weighted quantisation; the
// mode choice weighs bits with qualityIndex.
void decideLowContrastBlock(SplitTrial& t, int q, int qx, int qy) {
    LumaEncoder& enc = t.enc;
    const int32_t* s8 = t.source8x8 + 64 * q;
    t.mb.blockKind[q] = KindLowContrast8;
    predictIntra8(enc.luma, enc.maps.reconMap, enc.pass.pred, qx, qy, AllModes);
    if (enc.search.leastSquares8) predictLs8(enc.luma, enc.maps.reconMap, enc.pass.pred, qx, qy);
    const ModeChoice choice = chooseMode8(enc, s8, enc.params.qualityIndex, qx, qy, true);
    int mode = choice.mode;
    if (choice.leastSquares) {
        setBit(t.mb.lsMask8, q);
        mode = LeastSquares;
    }
    t.mb.mode8[q] = int8_t(mode);
    quantise8(enc, s8, enc.params.lumaQp, mode, qx, qy, q, {.weighted = true});
    if (anyNonzero(enc.pass.levels.levels8[q], 64)) setBit(t.mb.codedMask8, q);
    markReconstructed(enc.maps.reconMap, qx, qy, 8);
}

// The bits of an 8x8 block's levels coded from the pass's coder state
// (the coder and the models stay as they are); 0 when every level is zero.
int64_t bits8(const CodingPass& pass, const int32_t* levels, int qp) {
    return blockBits(pass.encoder, pass.models.coef8Models, class8(qp), levels);
}

// The least-squares 8x8 candidate on `at` (bx, by in its plane), its
// prediction in at's pass, its levels in levels8[slot]; its bits always
// measured (one candidate).
RdCandidate leastSquaresCandidate8(LumaEncoder& at, const int32_t* s8, int bx, int by, int slot, double lambda) {
    const int qp = at.params.lumaQp;
    quantise8(at, s8, qp, LeastSquares, bx, by, slot,
              {.lsCandidate = true, .refine = at.search.refine8 != Refinement::None, .final = true});
    return rdCandidate(ssd8(at.luma, s8, bx, by), bits8(at.pass, at.pass.levels.levels8[slot], qp) + 1, lambda);
}

// The directional 8x8 candidate of the block at (qx, qy) on `at` (bx, by in
// its plane), its predictions in at's pass, its levels in levels8[slot].
RdCandidate intraCandidate8(LumaEncoder& at, const int32_t* s8, int qx, int qy, int bx, int by, int slot,
                            double lambda, int& mode) {
    const int qp = at.params.lumaQp;
    mode = chooseMode8(at, s8, qp, qx, qy, false).mode;
    if (takeChosenTrial8(at, mode, qx, qy, bx, by, slot))
        polishLevels8(at, s8, qp, mode, bx, by, slot);
    else
        quantise8(at, s8, qp, mode, bx, by, slot, {.refine = at.search.refine8 != Refinement::None, .final = true});
    const int32_t* levels = at.pass.levels.levels8[slot];
    const int p8 = predictLumaMode(at.maps, qx, qy);
    const int32_t distortion = ssd8(at.luma, s8, bx, by);
    if (at.search.measuredRates) return rdCandidate(distortion, (mode == p8 ? 2 : 5) + bits8(at.pass, levels, qp), lambda);
    return rdCandidate(distortion, (mode == p8 ? 1 : 4) + estimateBits8x8(span64(levels)), lambda);
}

// Four 4x4 blocks of 8x8 block q, each with its own mode or least squares,
// decided in the plane and marked in the ReconMap; their bits coded and
// rewound.
RdCandidate fourCandidate(SplitTrial& t, int q, int qx, int qy) {
    LumaEncoder& enc = t.enc;
    const Writing out = writing(enc.pass);
    MacroblockInfo& mb = t.mb;
    const EncoderSearch& search = enc.search;
    const bool measured = search.measuredRates;
    const bool refine4 = search.refine4 != Refinement::None;
    const int qp = enc.params.lumaQp;
    mb.blockKind[q] = Kind4x4;
    for (int j = 0; j < 4; ++j) {
        const int b = block4InBlock8(q, j);
        const int bx = block4X(t.x, b), by = block4Y(t.y, b);
        const int32_t* s4 = t.source4x4 + 16 * b;
        predictIntra4(enc.luma, enc.maps.reconMap, enc.pass.pred, bx, by, AllModes);
        // With mode trials, the directional trials run beside the
        // least-squares fit in a block of their own: the fit reads the
        // plane around the block, the trials write only their block.
        RdCandidate directional;
        int mode = Dc;
        if (ModeTrials* trials = enc.trials) {
            LumaEncoder at{trials->block4, enc.maps, enc.params, enc.search, enc.pass, enc.work, trials};
            parallelFor(trials->pool, 2, [&](size_t task) {
                if (task == 0) {
                    if (search.leastSquares4) predictLs4(enc.luma, enc.maps.reconMap, enc.pass.pred, bx, by);
                } else {
                    directional = chooseDirectional4(at, s4, qp, bx, by, 0, 0, mode);
                }
            });
        } else {
            if (search.leastSquares4) predictLs4(enc.luma, enc.maps.reconMap, enc.pass.pred, bx, by);
            directional = chooseDirectional4(enc, s4, qp, bx, by, bx, by, mode);
        }
        const ModeChoice choice = chooseMode4(enc, s4, qp, bx, by, directional, mode);
        if (choice.leastSquares) {
            setBit(mb.lsMask4, b);
            mb.mode4[b] = LeastSquares;
            quantise4(enc, s4, qp, LeastSquares, bx, by, b, {.refine = refine4, .leastSquares = true, .final = true});
        } else {
            mb.mode4[b] = int8_t(choice.mode);
            quantise4(enc, s4, qp, choice.mode, bx, by, b, {.refine = refine4, .final = true});
        }
        markReconstructed(enc.maps.reconMap, bx, by, 4);
    }
    int64_t bits = 0;
    for (int j = 0; j < 4; ++j) {
        const int b = block4InBlock8(q, j);
        const int bx = block4X(t.x, b), by = block4Y(t.y, b);
        const int m4 = mb.mode4[b];
        const bool ls = hasBit(mb.lsMask4, b);
        const bool predicted = m4 == predictLumaMode(enc.maps, bx, by);
        if (measured) {
            bits += ls ? 2 : (predicted ? 3 : 6);
            const int32_t* levels4 = enc.pass.levels.levels4[b];
            if (anyNonzero(levels4, 16)) codeCoef4Either(out, ls, m4, span16(levels4));
        } else {
            bits += (predicted ? 2 : 5) + estimateBits4x4(m4, span16(enc.pass.levels.levels4[b]));
        }
    }
    if (measured) bits += t.snapshot.bits();
    const RdCandidate four = rdCandidate(ssd8(enc.luma, t.source8x8 + 64 * q, qx, qy), bits, t.lambda);
    if (measured) t.snapshot.rewind();
    return four;
}

// A slot's pass as the encoder's is for the 8x8 candidates: the coder's
// interval, the 8x8 models and the quantiser tables.
void copyCoderState8(const CodingPass& from, CodingPass& to) {
    to.encoder.low = from.encoder.low;
    to.encoder.high = from.encoder.high;
    to.models.coef8Models = from.models.coef8Models;
    to.quant = from.quant;
}

// Kinds 4, 3 and 2; the winner's pixels end in the plane and its levels in
// levels8[q] (kinds 4, 3) or levels4 (kind 2). With mode trials the
// least-squares and the directional candidates are decided on slots of
// their own beside the four 4x4 blocks (on the pool, or in this order
// without one): their predictions are made first, and they read the coder
// and the models only through copies, which the 4x4 trials code into and
// rewind.
void decideCodedBlock(SplitTrial& t, int q, int qx, int qy) {
    LumaEncoder& enc = t.enc;
    LumaEncoderContext& work = enc.work;
    MacroblockInfo& mb = t.mb;
    const bool leastSquares8 = enc.search.leastSquares8;
    const int32_t* s8 = t.source8x8 + 64 * q;
    int32_t* levels8 = enc.pass.levels.levels8[q];

    RdCandidate leastSquares, intra, four;
    int mode = Dc;
    const uint8_t* reconLs8 = work.reconLs8;
    const uint8_t* reconIntra8 = work.reconIntra8;
    const int32_t* levelsLs8 = work.levelsLs8;
    if (ModeTrials* trials = enc.trials) {
        ModeTrials::Slot& ls = trials->leastSquares8;
        ModeTrials::Slot& directional = trials->intra8;
        if (leastSquares8) copyCoderState8(enc.pass, *ls.pass);
        predictIntra8(enc.luma, enc.maps.reconMap, directional.pass->pred, qx, qy, AllModes);
        copyCoderState8(enc.pass, *directional.pass);
        LumaEncoder lsAt{ls.block, enc.maps, enc.params, enc.search, *ls.pass, ls.work, trials};
        LumaEncoder intraAt{directional.block, enc.maps, enc.params, enc.search, *directional.pass, directional.work,
                            trials};
        // The directional candidate beside the 8x8 fit, then the fit's
        // candidate beside the four 4x4 blocks: the fit reads the ReconMap
        // around the block, which the 4x4 blocks mark as they go.
        parallelFor(trials->pool, 2, [&](size_t task) {
            if (task == 1) {
                intra = intraCandidate8(intraAt, s8, qx, qy, 0, 0, q, t.lambda, mode);
                return;
            }
            if (leastSquares8) {
                predictLs8(enc.luma, enc.maps.reconMap, enc.pass.pred, qx, qy);
                std::copy_n(enc.pass.pred.pred8[LeastSquares], 64, ls.pass->pred.pred8[LeastSquares]);
            }
            parallelFor(trials->pool, 2, [&](size_t part) {
                if (part == 0) {
                    if (leastSquares8) leastSquares = leastSquaresCandidate8(lsAt, s8, 0, 0, q, t.lambda);
                } else {
                    four = fourCandidate(t, q, qx, qy);
                }
            });
        });
        reconLs8 = ls.pixels;
        levelsLs8 = ls.pass->levels.levels8[q];
        reconIntra8 = directional.pixels;
        std::copy_n(directional.pass->levels.levels8[q], 64, levels8);
    } else {
        if (leastSquares8) {
            mb.blockKind[q] = KindLs8;
            predictLs8(enc.luma, enc.maps.reconMap, enc.pass.pred, qx, qy);
            leastSquares = leastSquaresCandidate8(enc, s8, qx, qy, q, t.lambda);
            copyFromPlane(enc.luma, qx, qy, 8, work.reconLs8);
            std::copy_n(levels8, 64, work.levelsLs8);
        }
        mb.blockKind[q] = KindIntra8;
        predictIntra8(enc.luma, enc.maps.reconMap, enc.pass.pred, qx, qy, AllModes);
        intra = intraCandidate8(enc, s8, qx, qy, qx, qy, q, t.lambda, mode);
        copyFromPlane(enc.luma, qx, qy, 8, work.reconIntra8);
        four = fourCandidate(t, q, qx, qy);
    }
    mb.mode8[q] = int8_t(mode);

    // Equal costs prefer kind 2 over kind 3, and both over kind 4.
    if (leastSquares.cost < intra.cost && leastSquares.cost < four.cost) {
        mb.blockKind[q] = KindLs8;
        copyToPlane(enc.luma, qx, qy, 8, reconLs8);
        std::copy_n(levelsLs8, 64, levels8);
    } else if (four.cost > intra.cost) {
        mb.blockKind[q] = KindIntra8;
        copyToPlane(enc.luma, qx, qy, 8, reconIntra8);
    } else {
        mb.blockKind[q] = Kind4x4;
    }
}

// The unsplit candidate of the macroblock at (x, y) of the maps, decided on
// `at`: the encoder itself (bx, by = x, y), or the unsplit slot of its mode
// trials (bx, by = 0, 0). Its 16x16 predictions are in at's pass; it leaves
// its levels in at.pass.levels16 and its pixels in at.luma at (bx, by), and
// reads the coder's interval and the 16x16 models of at's pass, writing
// neither. Its bits: the mode estimate (2 when it equals the predicted mode,
// else 5) plus the bits of coding levels16 there.
struct Unsplit {
    int mode = Dc;
    RdCandidate cost;
};

Unsplit decideUnsplit(LumaEncoder& at, const int32_t source16[256], int x, int y, int bx, int by, double lambda) {
    Unsplit u;
    const int qp = at.params.lumaQp;
    const bool modes16 = at.params.mseMode && at.search.modes16;
    if (modes16) u.mode = chooseMode16(at, source16, qp, x, y, at.search.refine16 == Refinement::All);
    if (modes16 && takeChosenTrial16(at, u.mode, x, y, bx, by))
        polishLevels16(at, source16, qp, u.mode, bx, by);
    else
        quantise16(at, source16, qp, u.mode, bx, by, at.search.refine16 != Refinement::None, true);
    const int32_t* levels = at.pass.levels.levels16;
    const int64_t bits = (u.mode == predictLumaMode(at.maps, x, y) ? 2 : 5) +
                         blockBits(at.pass.encoder, at.pass.models.coef16Models, class16(), levels);
    u.cost = rdCandidate(ssd16(at.luma, source16, bx, by), bits, lambda);
    return u;
}

// The four 8x8 blocks, decided in raster order; each leaves its winner in
// the plane and marked in the ReconMap before the next one is predicted.
void decideSplit(LumaEncoder& enc, MacroblockInfo& mb, const int32_t source4x4[256], const int32_t source8x8[256],
                 int x, int y, double lambda) {
    CoderTrial snapshot(writing(enc.pass), ModelGroup::Coef4 | ModelGroup::Coef4Ls | ModelGroup::Coef8);
    mb.codedMask8 = 0;
    mb.lsMask4 = 0;
    mb.lsMask8 = 0;
    SplitTrial trial{enc, mb, snapshot, source4x4, source8x8, x, y, lambda};
    for (int q = 0; q < 4; ++q) {
        const int qx = block8X(x, q), qy = block8Y(y, q);
        if (isFlatLumaBlock(enc.maps, qx, qy))
            decideFlatBlock(trial, q, qx, qy);
        else if (isLowContrastBlock(source8x8 + 64 * q, enc.params.lowContrastWeight, enc.params.edgePriority))
            decideLowContrastBlock(trial, q, qx, qy);
        else
            decideCodedBlock(trial, q, qx, qy);
    }
}

}  // namespace

int64_t rateSplit(LumaEncoder& enc, int x, int y, const MacroblockInfo& mb, int qp) {
    const Writing out = writing(enc.pass);
    CoderTrial trial(out, ModelGroup::Coef4 | ModelGroup::Coef8 | ModelGroup::Coef4Ls);
    int64_t bits = 6;
    for (int q = 0; q < 4; ++q) {
        const int qx = block8X(x, q), qy = block8Y(y, q);
        const int32_t* levels8 = enc.pass.levels.levels8[q];
        const int kind = mb.blockKind[q];
        if (kind == KindLs8 || kind == KindIntra8) {
            if (kind == KindLs8)
                bits += 1;
            else
                bits += mb.mode8[q] == predictLumaMode(enc.maps, qx, qy) ? 2 : 5;
            if (anyNonzero(levels8, 64)) codeCoef8(out, span64(levels8), qp);
            continue;
        }
        for (int j = 0; j < 4; ++j) {
            const int b = block4InBlock8(q, j);
            const bool ls = hasBit(mb.lsMask4, b);
            if (ls)
                bits += 2;
            else
                bits += mb.mode4[b] == predictLumaMode(enc.maps, block4X(x, b), block4Y(y, b)) ? 3 : 6;
            const int32_t* levels4 = enc.pass.levels.levels4[b];
            if (anyNonzero(levels4, 16)) codeCoef4Either(out, ls, mb.mode4[b], span16(levels4));
        }
    }
    return bits + trial.bits();
}

void encodeMacroblock(LumaEncoder& enc, const int32_t source4x4[256], const int32_t source8x8[256],
                      const int32_t source16[256], int x, int y) {
    const double lambda = rateWeight(0.5, enc.params.lumaQp, 6.0);
    MacroblockInfo& mb = macroblockAt(enc.maps, x, y);
    const bool modes16 = enc.params.mseMode && enc.search.modes16;

    // The whole macroblock as one 16x16 block (only without low-contrast
    // detail); mode 2 unless the pass minimises the MSE and its search
    // tries the 16x16 modes. With mode trials it is decided on their
    // unsplit slot beside the split trial (on the pool, or first without
    // one): it reads the plane and the maps only around the macroblock,
    // which the split trial does not write, and its pass holds copies of
    // what it reads of the encoder's.
    Unsplit whole;
    bool wholeOnSlot = false;
    if (hasSplitFlag(enc.params)) {
        if (enc.trials) {
            ModeTrials::Slot& slot = enc.trials->unsplit;
            CodingPass& own = *slot.pass;
            own.encoder.low = enc.pass.encoder.low;
            own.encoder.high = enc.pass.encoder.high;
            own.models.coef16Models = enc.pass.models.coef16Models;
            own.quant = enc.pass.quant;
            predictIntra16(enc.luma, enc.maps.reconMap, own.pred, x, y, modes16 ? AllModes : Dc);
            LumaEncoder at{slot.block, enc.maps, enc.params, enc.search, own, slot.work, enc.trials};
            wholeOnSlot = true;
            mb.split = 1;
            parallelFor(enc.trials->pool, 2, [&](size_t task) {
                if (task == 0)
                    whole = decideUnsplit(at, source16, x, y, 0, 0, lambda);
                else
                    decideSplit(enc, mb, source4x4, source8x8, x, y, lambda);
            });
        } else {
            mb.split = 0;
            predictIntra16(enc.luma, enc.maps.reconMap, enc.pass.pred, x, y, modes16 ? AllModes : Dc);
            whole = decideUnsplit(enc, source16, x, y, x, y, lambda);
            copyFromPlane(enc.luma, x, y, 16, enc.work.recon16);
            mb.split = 1;
            decideSplit(enc, mb, source4x4, source8x8, x, y, lambda);
        }
        mb.mode16 = int8_t(whole.mode);
    } else {
        mb.split = 1;
        decideSplit(enc, mb, source4x4, source8x8, x, y, lambda);
    }

    RdCandidate split;
    split.cost = 0;
    if (hasSplitFlag(enc.params))
        split = rdCandidate(ssd16(enc.luma, source16, x, y), rateSplit(enc, x, y, mb, enc.params.lumaQp), lambda);

    if (split.cost > whole.cost.cost) {
        // Equal costs keep the split.
        mb.split = 0;
        if (wholeOnSlot) {
            const ModeTrials::Slot& slot = enc.trials->unsplit;
            copyToPlane(enc.luma, x, y, 16, slot.pixels);
            std::copy_n(slot.pass->levels.levels16, 256, enc.pass.levels.levels16);
        } else {
            copyToPlane(enc.luma, x, y, 16, enc.work.recon16);
        }
    }
    writeMacroblock(enc.maps, enc.params, writing(enc.pass), enc.pass.levels, x, y);
}

}  // namespace zavro
