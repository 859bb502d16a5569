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

// Kinds 4, 3 and 2, tried in this order; the winner's pixels end in the
// plane and its levels in levels8[q] (kinds 4, 3) or levels4 (kind 2).
void decideCodedBlock(SplitTrial& t, int q, int qx, int qy) {
    LumaEncoder& enc = t.enc;
    const Writing out = writing(enc.pass);
    LumaEncoderContext& work = enc.work;
    MacroblockInfo& mb = t.mb;
    const EncoderSearch& search = enc.search;
    const bool measured = search.measuredRates;
    const bool refine8 = search.refine8 != Refinement::None, refine4 = search.refine4 != Refinement::None;
    const int qp = enc.params.lumaQp;
    const int32_t* s8 = t.source8x8 + 64 * q;
    int32_t* levels8 = enc.pass.levels.levels8[q];

    // Least-squares 8x8, its bits always measured (one candidate).
    RdCandidate leastSquares;
    if (search.leastSquares8) {
        mb.blockKind[q] = KindLs8;
        predictLs8(enc.luma, enc.maps.reconMap, enc.pass.pred, qx, qy);
        quantise8(enc, s8, qp, LeastSquares, qx, qy, q, {.lsCandidate = true, .refine = refine8});
        copyFromPlane(enc.luma, qx, qy, 8, work.reconLs8);
        std::copy_n(levels8, 64, work.levelsLs8);
        if (anyNonzero(levels8, 64)) codeCoef8(out, span64(levels8), qp);
        leastSquares = rdCandidate(ssd8(enc.luma, s8, qx, qy), t.snapshot.bits() + 1, t.lambda);
        t.snapshot.rewind();
    }

    // Directional 8x8.
    mb.blockKind[q] = KindIntra8;
    predictIntra8(enc.luma, enc.maps.reconMap, enc.pass.pred, qx, qy, AllModes);
    const int mode = chooseMode8(enc, s8, qp, qx, qy, false).mode;
    if (!takeChosenTrial8(enc, mode, qx, qy, q)) quantise8(enc, s8, qp, mode, qx, qy, q, {.refine = refine8});
    mb.mode8[q] = int8_t(mode);
    copyFromPlane(enc.luma, qx, qy, 8, work.reconIntra8);
    const int p8 = predictLumaMode(enc.maps, qx, qy);
    RdCandidate intra;
    if (measured) {
        if (anyNonzero(levels8, 64)) codeCoef8(out, span64(levels8), qp);
        intra = rdCandidate(ssd8(enc.luma, s8, qx, qy), (mode == p8 ? 2 : 5) + t.snapshot.bits(), t.lambda);
        t.snapshot.rewind();
    } else {
        intra =
            rdCandidate(ssd8(enc.luma, s8, qx, qy), (mode == p8 ? 1 : 4) + estimateBits8x8(span64(levels8)), t.lambda);
    }

    // Four 4x4 blocks, each with its own mode or least squares.
    mb.blockKind[q] = Kind4x4;
    for (int j = 0; j < 4; ++j) {
        const int b = block4InBlock8(q, j);
        const int bx = block4X(t.x, b), by = block4Y(t.y, b);
        const int32_t* s4 = t.source4x4 + 16 * b;
        predictIntra4(enc.luma, enc.maps.reconMap, enc.pass.pred, bx, by, AllModes);
        if (search.leastSquares4) predictLs4(enc.luma, enc.maps.reconMap, enc.pass.pred, bx, by);
        const ModeChoice choice = chooseMode4(enc, s4, qp, bx, by);
        if (choice.leastSquares) {
            setBit(mb.lsMask4, b);
            mb.mode4[b] = LeastSquares;
            quantise4(enc, s4, qp, LeastSquares, bx, by, b, {.refine = refine4, .leastSquares = true});
        } else {
            mb.mode4[b] = int8_t(choice.mode);
            quantise4(enc, s4, qp, choice.mode, bx, by, b, {.refine = refine4});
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
    const RdCandidate four = rdCandidate(ssd8(enc.luma, s8, qx, qy), bits, t.lambda);
    if (measured) t.snapshot.rewind();

    // Equal costs prefer kind 2 over kind 3, and both over kind 4.
    if (leastSquares.cost < intra.cost && leastSquares.cost < four.cost) {
        mb.blockKind[q] = KindLs8;
        copyToPlane(enc.luma, qx, qy, 8, work.reconLs8);
        std::copy_n(work.levelsLs8, 64, levels8);
    } else if (four.cost > intra.cost) {
        mb.blockKind[q] = KindIntra8;
        copyToPlane(enc.luma, qx, qy, 8, work.reconIntra8);
    }
}

}  // namespace

int64_t rate16(LumaEncoder& enc, int x, int y, const MacroblockInfo& mb) {
    const Writing out = writing(enc.pass);
    CoderTrial trial(out, ModelGroup::Coef16);
    int64_t bits = mb.mode16 == predictLumaMode(enc.maps, x, y) ? 2 : 5;
    if (anyNonzero(enc.pass.levels.levels16, 256)) {
        codeCoef16(out, std::span<const int32_t, 256>(enc.pass.levels.levels16, 256));
        bits += trial.bits();
    }
    return bits;
}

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
    const Writing out = writing(enc.pass);
    LumaEncoderContext& work = enc.work;
    const double lambda = rateWeight(0.5, enc.params.lumaQp, 6.0);
    MacroblockInfo& mb = macroblockAt(enc.maps, x, y);

    // The whole macroblock as one 16x16 block (only without low-contrast
    // detail); mode 2 unless the pass minimises the MSE and its search
    // tries the 16x16 modes.
    RdCandidate whole;
    if (hasSplitFlag(enc.params)) {
        mb.split = 0;
        int mode = Dc;
        const bool modes16 = enc.params.mseMode && enc.search.modes16;
        if (modes16) {
            predictIntra16(enc.luma, enc.maps.reconMap, enc.pass.pred, x, y, AllModes);
            mode = chooseMode16(enc, source16, enc.params.lumaQp, x, y, enc.search.refine16 == Refinement::All);
        } else {
            predictIntra16(enc.luma, enc.maps.reconMap, enc.pass.pred, x, y, Dc);
        }
        mb.mode16 = int8_t(mode);
        if (!(modes16 && takeChosenTrial16(enc, mode, x, y)))
            quantise16(enc, source16, enc.params.lumaQp, mode, x, y, enc.search.refine16 != Refinement::None);
        copyFromPlane(enc.luma, x, y, 16, work.recon16);
        whole = rdCandidate(ssd16(enc.luma, source16, x, y), rate16(enc, x, y, mb), lambda);
    }

    // Four 8x8 blocks, decided in raster order; each leaves its winner in
    // the plane and marked in the ReconMap before the next one is predicted.
    mb.split = 1;
    {
        CoderTrial snapshot(out, ModelGroup::Coef4 | ModelGroup::Coef4Ls | ModelGroup::Coef8);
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

    RdCandidate split;
    split.cost = 0;
    if (hasSplitFlag(enc.params))
        split = rdCandidate(ssd16(enc.luma, source16, x, y), rateSplit(enc, x, y, mb, enc.params.lumaQp), lambda);

    if (split.cost > whole.cost) {
        // Equal costs keep the split.
        mb.split = 0;
        copyToPlane(enc.luma, x, y, 16, work.recon16);
    }
    writeMacroblock(enc.maps, enc.params, writing(enc.pass), enc.pass.levels, x, y);
}

}  // namespace zavro
