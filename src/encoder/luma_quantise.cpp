/*
 * Turns the difference between a luma block and its prediction into levels, and the levels back
 * into pixels of the plane. A quantiser transforms the residual, writes the levels into the pass,
 * may hand them to the matching refinement, and reconstructs last, because the 8x8 and 4x4 trials
 * overwrite the plane. Refinement gives refineBlock a coder, models, a visiting order, a rate
 * weight and a way to measure distortion: pixels rebuilt in the plane for 8x8 and 4x4, a private
 * block with an incrementally updated inverse transform for 16x16. Predictions and quantiser
 * tables are read from the pass and must be filled beforehand.
 */
#include "encoder/luma_quantise.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "encoder/level_refinement.h"
#include "encoder/rd_candidate.h"
#include "predict/float_dct.h"
#include "predict/intra.h"
#include "predict/quant_tables.h"
#include "kernels/transform_matrix.h"
#include "predict/transforms.h"
#include "syntax/coef_coding.h"
#include "syntax/luma_layer.h"
#include "syntax/scan_tables.h"

namespace zavro {

namespace {

// The 16x16 trials cover the first 165 scan positions only.
constexpr int kRefinedScanPositions16 = 165;

// The decoder's own reconstructions, so that encoder and decoder cannot
// drift apart.
void reconstructBlock16(LumaEncoder& enc, int x, int y, int mode, const int32_t levels[256]) {
    reconstruct16(enc.luma, enc.params, enc.pass, x, y, mode, std::span<const int32_t, 256>(levels, 256));
}

void reconstructBlock8(LumaEncoder& enc, int x, int y, int mode, const int32_t levels[64],
                       bool weighted) {
    reconstruct8(enc.luma, enc.params, enc.pass, x, y, mode, std::span<const int32_t, 64>(levels, 64), weighted);
}

void reconstructBlock4(LumaEncoder& enc, int x, int y, int mode, const int32_t levels[16]) {
    reconstruct4(enc.luma, enc.params, enc.pass, x, y, mode, std::span<const int32_t, 16>(levels, 16));
}

// Level of a floating-point coefficient: the sign of c, magnitude
// floor((|c| + offset) / step).
int32_t quantiseFloat(double c, double offset, double step) {
    // With an offset of a third of the step, a magnitude rounds up only from two thirds of the way
    // to the next level: for step 12, |c| = 19 gives floor(23 / 12) = 1 and |c| = 20 gives
    // floor(24 / 12) = 2. The sign is applied afterwards, so the rounding is symmetric about zero.
    const int32_t magnitude = int32_t(std::floor((std::fabs(c) + offset) / step));
    return c < 0 ? -magnitude : magnitude;
}

}  // namespace

int32_t ssd16(const Plane& luma, const int32_t source[256], int x, int y) {
    return blockSsd<16>(luma.data, luma.stride, source, x, y);
}

int32_t ssd8(const Plane& luma, const int32_t source[64], int x, int y) {
    return blockSsd<8>(luma.data, luma.stride, source, x, y);
}

int32_t ssd4(const Plane& luma, const int32_t source[16], int x, int y) {
    return blockSsd<4>(luma.data, luma.stride, source, x, y);
}

// --- level trials ------------------------------------------------------------

int sweepsOf(const EncoderSearch& search, bool final) { return final ? search.finalSweeps : 1; }

namespace {

// Distortions of 16x16 trials from the base's inverse transform, exact while
// it is linear (luma_layer.h): a trial adds its level's change times one
// basis block, then the residual is added to the prediction in a block of
// its own, as reconstruct16 adds it in the plane, and measured. Levels past
// the limit take the whole transform.
class Distortion16 {
public:
    Distortion16(const int32_t* prediction, const int32_t* source, int64_t step)
        : prediction_(prediction), source_(source), step_(step) {}

    // Copies the levels, so that later trials work from this base and not from the caller's array.
    // The full transform runs here, which is right for any sum of magnitudes and gives the
    // shortcuts below their starting point.
    int32_t setBase(const int32_t* levels) {
        std::copy_n(levels, 256, levels_);
        sum_ = 0;
        for (int i = 0; i < 256; ++i) sum_ += magnitude(levels[i]);
        inverseLevels16(std::span<const int32_t, 256>(levels_, 256), base_);
        return measure(base_);
    }

    // Distortion of the base with the level at raster position p replaced by value; the base
    // itself is the same afterwards.
    int32_t with(int p, int32_t value) {
        const int32_t old = levels_[p];
        // Both sums have to be within the limit: past it base_ is no longer a linear sum of basis
        // blocks, so adding to it would be wrong even where the trial alone would fit. Changing a
        // level from 3 to 4 adds the basis block of p once.
        if (sum_ <= kLevelSumLimit16 && sum_ - magnitude(old) + magnitude(value) <= kLevelSumLimit16) {
            addBasis(base_, p, int64_t(value) - old, trial_);
        } else {
            // The full transform reads levels_, so the trial value is put in for the call and the
            // old one restored at once; otherwise the next trial would start from the wrong base.
            levels_[p] = value;
            inverseLevels16(std::span<const int32_t, 256>(levels_, 256), trial_);
            levels_[p] = old;
        }
        return measure(trial_);
    }

    // Makes a change part of the base: levels already holds the new value at p, and old is the
    // value it replaced. levels_, sum_ and base_ must move together, since the next trial relies
    // on all three.
    void change(const int32_t* levels, int p, int32_t old) {
        const int64_t sum = sum_ - magnitude(old) + magnitude(levels[p]);
        if (sum_ <= kLevelSumLimit16 && sum <= kLevelSumLimit16) {
            addBasis(base_, p, int64_t(levels[p]) - old, base_);
            levels_[p] = levels[p];
            sum_ = sum;
        } else {
            // Past the limit the base is rebuilt from scratch, which also refreshes sum_; the
            // distortion that setBase returns is not needed here.
            setBase(levels);
        }
    }

private:
    // Widened before negating, so that the most negative 32-bit level does not overflow.
    static int64_t magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

    // to = from plus delta times the basis block of raster position p.
    static void addBasis(const int32_t* from, int p, int64_t delta, int32_t* to) {
        // The basis block is built from two rows of the transform matrix, one for the vertical and
        // one for the horizontal frequency: p = 35 takes rows 2 and 3. from and to may be the same
        // block, as they are in change.
        kernels().addBasis16(from, matrix16[size_t(p / 16)].data(), matrix16[size_t(p % 16)].data(), delta, to);
    }

    int32_t measure(const int32_t* block) {
        // base_ and trial_ are inverse transforms of bare levels; the step is applied only here.
        // That is why a trial can add a plain level difference without scaling it.
        kernels().dequantAdd16(pixels_, 16, prediction_, block, step_);
        return kernels().ssd16(pixels_, 16, source_);
    }

    const int32_t* prediction_;
    const int32_t* source_;
    int64_t step_;
    int64_t sum_ = 0;
    int32_t levels_[256] = {};  // the base's levels
    int32_t base_[256] = {};    // their inverse transform
    int32_t trial_[256] = {};
    uint8_t pixels_[256] = {};
};

}  // namespace

void refineLevels16(LumaEncoder& enc, const int32_t source[256], int qp, int mode, int sweeps) {
    int32_t* levels = enc.pass.levels.levels16;
    const CodingPass& pass = enc.pass;
    // Visits scan positions 164 down to 0, so the highest frequencies are tried first; levels
    // beyond them stay as quantised. Nothing is written to the plane, so the caller has to
    // reconstruct afterwards.
    refineBlock(pass.encoder, pass.models.coef16Models, class16(), levels, kRefinedScanPositions16,
                [](int j) { return int(kZigzag16[kRefinedScanPositions16 - 1 - j]); }, enc.search.rateScale * rateWeight(0.65, qp, 6.0),
                Distortion16(enc.pass.pred.pred16[mode], source, dequantStep16(enc.params)), sweeps);
}

void refineLevels8(LumaEncoder& enc, const int32_t source[64], int qp, int mode, int x, int y,
                   int slot, bool lsCandidate, int sweeps) {
    // The reconstruction below reads through this same pointer, so each trial sees the levels as
    // they stand in the slot at that moment. The least-squares candidate shares the models and
    // class of the directional modes and differs only in its rate weight.
    int32_t* levels = enc.pass.levels.levels8[slot];
    const CodingPass& pass = enc.pass;
    // The trial reconstruction is the floating-point one with the step of
    // lumaQp, which every uniform call passes as qp.
    refineBlock(pass.encoder, pass.models.coef8Models, class8(qp), levels, 64, [](int j) { return 63 - j; },
                enc.search.rateScale * (lsCandidate ? rateWeight(0.6, qp, 6.2) : rateWeight(0.67, qp, 6.2)),
                TrialReconstruction{[&] { reconstructBlock8(enc, x, y, mode, levels, false); },
                               [&] { return ssd8(enc.luma, source, x, y); }},
                sweeps);
}

void refineLevels4(LumaEncoder& enc, const int32_t source[16], int qp, int mode, int x, int y,
                   int slot, int sweeps) {
    int32_t* levels = enc.pass.levels.levels4[slot];
    const CodingPass& pass = enc.pass;
    // The class depends on the prediction mode, unlike that of the least-squares variant below,
    // which has one class and models of its own.
    refineBlock(pass.encoder, pass.models.coef4Models, class4(mode), levels, 16, [](int j) { return 15 - j; },
                enc.search.rateScale * rateWeight(0.57, qp, 6.0),
                TrialReconstruction{[&] { reconstructBlock4(enc, x, y, mode, levels); },
                               [&] { return ssd4(enc.luma, source, x, y); }},
                sweeps);
}

void refineLevels4Ls(LumaEncoder& enc, const int32_t source[16], int qp, int x, int y, int slot, int sweeps) {
    int32_t* levels = enc.pass.levels.levels4[slot];
    const CodingPass& pass = enc.pass;
    refineBlock(pass.encoder, pass.models.coef4LsModels, class4Ls(), levels, 16, [](int j) { return 15 - j; },
                enc.search.rateScale * rateWeight(0.5, qp, 6.0),
                TrialReconstruction{[&] { reconstructBlock4(enc, x, y, LeastSquares, levels); },
                               [&] { return ssd4(enc.luma, source, x, y); }},
                sweeps);
}

void polishLevels16(LumaEncoder& enc, const int32_t source[256], int qp, int mode, int x, int y) {
    if (enc.search.finalSweeps <= 1) return;
    // The mode trial already made one sweep, so finalSweeps = 3 leaves two. With one sweep or
    // fewer the function returns early and leaves both levels and plane untouched.
    refineLevels16(enc, source, qp, mode, enc.search.finalSweeps - 1);
    reconstructBlock16(enc, x, y, mode, enc.pass.levels.levels16);
}

void polishLevels8(LumaEncoder& enc, const int32_t source[64], int qp, int mode, int x, int y, int slot) {
    if (enc.search.finalSweeps <= 1) return;
    refineLevels8(enc, source, qp, mode, x, y, slot, false, enc.search.finalSweeps - 1);
    // The sweeps leave their last trial in the plane, which need not be the levels kept, so the
    // block is rebuilt from the slot.
    reconstructBlock8(enc, x, y, mode, enc.pass.levels.levels8[slot], false);
}

// --- quantisers --------------------------------------------------------------

void quantise16(LumaEncoder& enc, const int32_t source[256], int qp, int mode, int x, int y,
                bool refine, bool final) {
    const int32_t* prediction = enc.pass.pred.pred16[mode];
    double coef[256];
    for (int i = 0; i < 256; ++i) coef[i] = double(source[i] - prediction[i]);
    fdct16(coef);
    const double step = quantStep(qp);
    int32_t* levels = enc.pass.levels.levels16;
    for (int i = 0; i < 256; ++i) levels[i] = quantiseFloat(coef[i], step / 3, step);
    if (refine) refineLevels16(enc, source, qp, mode, sweepsOf(enc.search, final));
    reconstructBlock16(enc, x, y, mode, levels);
}

void quantise8(LumaEncoder& enc, const int32_t source[64], int qp, int mode, int x, int y,
               int slot, Quantise8Form form) {
    const bool lsCandidate = form.lsCandidate, weighted = form.weighted;
    // The floating-point quantiser is the optimised stream's: its 8x8
    // reconstruction is the floating-point one.
    const int32_t* prediction = enc.pass.pred.pred8[mode];
    const int32_t* matrix = enc.pass.quant.quantMatrix;
    int32_t* levels = enc.pass.levels.levels8[slot];
    if (enc.params.optimized) {
        double coef[64];
        for (int i = 0; i < 64; ++i) coef[i] = double(source[i] - prediction[i]);
        fdct8(coef);
        if (weighted) {
            // matrix[i] / 2 is an integer division: an entry of 17 gives an offset of 8, so a
            // magnitude of 8 becomes level 0 and 9 becomes level 1.
            for (int i = 0; i < 64; ++i)
                levels[i] = quantiseFloat(coef[i], double(matrix[i] / 2), double(matrix[i]));
        } else {
            const double step = quantStep(qp);
            for (int i = 0; i < 64; ++i) levels[i] = quantiseFloat(coef[i], step / 3, step);
        }
    } else {
        int32_t coef[64];
        for (int i = 0; i < 64; ++i) coef[i] = source[i] - prediction[i];
        forward8x8(coef);
        if (weighted) {
            // Row 8 of the multipliers (step factor 1.0) with a shift of 16,
            // whatever qp is, then the matrix entry with half-entry rounding.
            int32_t scaled[64];
            kernels().quantise(coef, kQuantScale8ByPosition[8].data(), 64, 0, 16, scaled);
            kernels().divideRounded(scaled, matrix, 64, levels);
        } else {
            // Each 12 steps of qp add one bit to the shift, and the remainder picks the row of
            // multipliers. For qp = 30, k = 2 and m = 6: the shift is 18 and the offset 262144 / 3
            // = 87381, a third of one level.
            const int k = qp / 12, m = qp % 12;
            const int64_t offset = (int64_t(1) << (k + 16)) / 3;
            kernels().quantise(coef, kQuantScale8ByPosition[size_t(m)].data(), 64, offset, k + 16, levels);
        }
    }
    // A weighted form ignores refine, because the level trials reconstruct with the uniform step
    // and would measure the wrong pixels.
    if (form.refine && !weighted) refineLevels8(enc, source, qp, mode, x, y, slot, lsCandidate, sweepsOf(enc.search, form.final));
    reconstructBlock8(enc, x, y, mode, levels, weighted);
}

void quantise4(LumaEncoder& enc, const int32_t source[16], int qp, int mode, int x, int y,
               int slot, Quantise4Form form) {
    const bool refine = form.refine, leastSquares = form.leastSquares;
    const int32_t* prediction = enc.pass.pred.pred4[mode];
    int32_t coef[16];
    for (int i = 0; i < 16; ++i) coef[i] = source[i] - prediction[i];
    forward4x4(coef);
    const int k = qp / 12, m = qp % 12;
    // The same split of qp as for 8x8 blocks with one bit less of shift: qp = 30 gives a shift of
    // 17 and an offset of 131072 / 3 = 43690.
    const int64_t offset = (int64_t(1) << (k + 15)) / 3;
    int32_t* levels = enc.pass.levels.levels4[slot];
    kernels().quantise(coef, kQuantScale4ByPosition[size_t(m)].data(), 16, offset, k + 15, levels);
    if (refine) {
        if (leastSquares)
            refineLevels4Ls(enc, source, qp, x, y, slot, sweepsOf(enc.search, form.final));
        else
            refineLevels4(enc, source, qp, mode, x, y, slot, sweepsOf(enc.search, form.final));
    }
    // Needed after refinement too, since the plane then holds the last trial and not necessarily
    // the levels kept.
    reconstructBlock4(enc, x, y, mode, levels);
}

}  // namespace zavro
