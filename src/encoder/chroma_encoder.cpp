#include "encoder/chroma_encoder.h"

#include <algorithm>
#include <span>

#include "encoder/coder_trial.h"
#include "encoder/level_refinement.h"
#include "encoder/luma_quantise.h"
#include "encoder/rd_candidate.h"
#include "predict/chroma_predict.h"
#include "predict/intra.h"
#include "predict/quant_tables.h"
#include "predict/transforms.h"
#include "syntax/chroma_layer.h"
#include "encoder/bit_estimates.h"
#include "syntax/coef_coding.h"

namespace zavro {

namespace {

// A mode outside 0..8 makes reconstructChroma leave that plane alone, so a
// trial of one plane reconstructs only that plane.
constexpr int kSkipPlane = -1;

// Distortion bound of the flat-choice search: above any 8x8 block's SSD
// (64 x 255^2 = 4161600), so choice 0, always available, is always taken
// unless a later choice is strictly better.
constexpr int32_t kFlatSearchStart = 5000000;

using Levels = std::span<const int32_t, 64>;

Levels view(const int32_t* levels) { return Levels(levels, 64); }

// Sum of squared differences between a source block and the 8x8 block of a
// chroma plane at (x, y).
int32_t ssdPlane(const Plane& plane, const int32_t source[64], int x, int y) {
    return blockSsd<8>(plane.data, plane.stride, source, x, y);
}

// The uniform integer quantiser: residual against the prediction, forward
// integer 8x8 transform, level = sign(c) * ((|c| * quantScale8 + 2^(k+16)/3)
// >> (k + 16)).
void quantiseBlock(const int32_t source[64], const int32_t prediction[64], int qp,
                   int32_t levels[64]) {
    int32_t coef[64];
    for (int i = 0; i < 64; ++i) coef[i] = source[i] - prediction[i];
    forward8x8(coef);
    const int k = qp / 12, m = qp % 12;
    const int shift = k + 16;
    const int64_t offset = (int64_t(1) << shift) / 3;
    kernels().quantise(coef, kQuantScale8ByPosition[size_t(m)].data(), 64, offset, shift, levels);
}


}  // namespace

double chromaModeWeight(int qp, bool measuredRates) {
    return rateWeight(measuredRates ? 0.65 : 0.55, qp, 6.6);
}

double chromaRefineWeight(int qp) { return rateWeight(0.7, qp, 6.6); }

int32_t ssdChroma(const ChromaEncoder& enc, int x, int y) {
    return ssdPlane(enc.picture.cr, enc.sourceCr, x, y) + ssdPlane(enc.picture.cb, enc.sourceCb, x, y);
}

void refineLevelsChroma(ChromaEncoder& enc, int mode, int x, int y, ChromaPlane plane, int sweeps) {
    // The trials below reach the picture, the parameters and the pass
    // directly, not through the context.
    Picture& picture = enc.picture;
    const CodingParams& params = enc.params;
    CodingPass& pass = enc.pass;
    const bool cr = plane == ChromaPlane::Cr;
    int32_t* levels = cr ? pass.levels.levelsCr : pass.levels.levelsCb;
    const Plane& target = cr ? picture.cr : picture.cb;
    const int32_t* source = cr ? enc.sourceCr : enc.sourceCb;
    const int modeCr = cr ? mode : kSkipPlane;
    const int modeCb = cr ? kSkipPlane : mode;
    const double weight = enc.search.rateScale * chromaRefineWeight(clampQp(params.chromaQp));
    // The positions are visited from the last raster position to the first.
    refineBlock(pass.encoder, pass.models.coefChromaModels, classChroma(), levels, 64, [](int j) { return 63 - j; },
                weight,
                TrialReconstruction{[&] {
                                   reconstructChroma(picture, params, pass, x, y, modeCr, modeCb, view(levels),
                                                     view(levels));
                               },
                               [&] { return ssdPlane(target, source, x, y); }},
                sweeps);
}

void quantiseChroma(ChromaEncoder& enc, int modeCr, int modeCb, int x, int y, bool refine, bool final) {
    CodingPass& pass = enc.pass;
    const int qp = clampQp(enc.params.chromaQp);
    // Quantising one plane never reads the other plane's pixels, so both
    // reconstructions can follow both quantisations.
    quantiseBlock(enc.sourceCr, pass.pred.predCr[modeCr], qp, pass.levels.levelsCr);
    if (refine) refineLevelsChroma(enc, modeCr, x, y, ChromaPlane::Cr, sweepsOf(enc.search, final));
    quantiseBlock(enc.sourceCb, pass.pred.predCb[modeCb], qp, pass.levels.levelsCb);
    if (refine) refineLevelsChroma(enc, modeCb, x, y, ChromaPlane::Cb, sweepsOf(enc.search, final));
    reconstructChroma(enc.picture, enc.params, pass, x, y, modeCr, modeCb, view(pass.levels.levelsCr),
                      view(pass.levels.levelsCb));
}

namespace {

// One measured candidate of chooseChromaMode: both planes quantised (and
// refined) at (bx, by) of the encoder's planes, the coded flags (with the
// maps at the position (x, y)) and the levels coded from the coder's state
// and rewound.
RdCandidate measuredChromaCandidate(ChromaEncoder& enc, CoderTrial& trial, int mode, bool refined, int x, int y,
                                    int bx, int by, int predicted, double weight) {
    CodingPass& pass = enc.pass;
    const Writing out = writing(pass);
    const int32_t* levelsCr = pass.levels.levelsCr;
    const int32_t* levelsCb = pass.levels.levelsCb;
    quantiseChroma(enc, mode, mode, bx, by, refined);
    const bool codedCr = anyNonzero(levelsCr, 64), codedCb = anyNonzero(levelsCb, 64);
    codeChromaCodedFlags(enc.maps, out, x, y, codedCr, codedCb);
    if (codedCr) codeCoefChroma(out, view(levelsCr));
    if (codedCb) codeCoefChroma(out, view(levelsCb));
    const int64_t bits = (mode == predicted ? 1 : 4) + trial.bits();
    const RdCandidate candidate = rdCandidate(ssdChroma(enc, bx, by), bits, weight);
    trial.rewind();
    return candidate;
}

// Every valid mode's measured candidate, each on a slot of its own through
// the pool: its pass gets the mode's predictions, the coder's interval and
// the chroma models.
std::array<RdCandidate, kIntraModeCount> tryChromaModes(ChromaEncoder& enc, int x, int y, bool refine, int predicted,
                                                        double weight) {
    ChromaTrials& trials = *enc.trials;
    std::array<RdCandidate, kIntraModeCount> result{};
    std::array<int, kIntraModeCount> modes{};
    size_t count = 0;
    for (int i = 0; i < kIntraModeCount; ++i)
        if (enc.pass.pred.validChroma[i]) modes[count++] = i;
    parallelFor(trials.pool, count, [&](size_t k) {
        const int mode = modes[k];
        ChromaTrials::Slot& slot = trials.slots[size_t(mode)];
        CodingPass& pass = *slot.pass;
        pass.encoder.low = enc.pass.encoder.low;
        pass.encoder.high = enc.pass.encoder.high;
        pass.models.coefChromaModels = enc.pass.models.coefChromaModels;
        pass.models.chromaCodedModelsCr = enc.pass.models.chromaCodedModelsCr;
        pass.models.chromaCodedModelsCb = enc.pass.models.chromaCodedModelsCb;
        std::copy_n(enc.pass.pred.predCr[mode], 64, pass.pred.predCr[mode]);
        std::copy_n(enc.pass.pred.predCb[mode], 64, pass.pred.predCb[mode]);
        ChromaEncoder own{slot.picture, enc.maps, enc.params, enc.search, pass};
        std::copy_n(enc.sourceCr, 64, own.sourceCr);
        std::copy_n(enc.sourceCb, 64, own.sourceCb);
        CoderTrial trial(writing(pass), ModelGroup::Chroma);
        result[size_t(mode)] = measuredChromaCandidate(own, trial, mode, refine, x, y, 0, 0, predicted, weight);
    });
    return result;
}

}  // namespace

ChromaTrials::ChromaTrials(ThreadPool* p) : pool(p) {
    for (Slot& slot : slots) {
        slot.pass = std::make_unique<CodingPass>();
        slot.picture.cr = Plane{slot.cr, 8, 8, 8};
        slot.picture.cb = Plane{slot.cb, 8, 8, 8};
    }
}

int chooseChromaMode(ChromaEncoder& enc, int x, int y, bool refine) {
    CodingPass& pass = enc.pass;
    const int predicted = predictChromaMode(enc.maps, x, y);
    const int32_t* levelsCr = pass.levels.levelsCr;
    const int32_t* levelsCb = pass.levels.levelsCb;
    const double weight = chromaModeWeight(enc.params.chromaQp, enc.search.measuredRates);
    int bestMode = Dc;  // always available
    // The cheapest mode by candidate(mode, refined), of every mode or of
    // the leading ones refined.
    const auto choose = [&](const auto& candidate) {
        if (enc.search.refine4 == Refinement::Leading)
            chooseCheapestOfLeading(pass.pred.validChroma, kIntraModeCount, kLeadingCandidates, bestMode, candidate);
        else
            chooseCheapest(pass.pred.validChroma, kIntraModeCount, bestMode,
                           [&](int mode) { return candidate(mode, refine); });
    };
    if (enc.search.measuredRates && enc.trials && enc.search.refine4 != Refinement::Leading) {
        const auto tried = tryChromaModes(enc, x, y, refine, predicted, weight);
        choose([&](int mode, bool) { return tried[size_t(mode)]; });
    } else if (enc.search.measuredRates) {
        CoderTrial trial(writing(pass), ModelGroup::Chroma);
        choose([&](int mode, bool refined) {
            return measuredChromaCandidate(enc, trial, mode, refined, x, y, x, y, predicted, weight);
        });
    } else {
        choose([&](int mode, bool refined) {
            quantiseChroma(enc, mode, mode, x, y, refined);
            const int64_t bits = (mode == predicted ? 1 : 4) + estimateBits8x8(view(levelsCr)) +
                                 estimateBits8x8(view(levelsCb));
            return rdCandidate(ssdChroma(enc, x, y), bits, weight);
        });
    }
    return bestMode;
}

ChromaPair chooseChromaDcOffsets(ChromaEncoder& enc, int x, int y) {
    // validChroma 0..2 describe the Cr flat predictions, 3..5 the Cb ones.
    const int32_t* valid = enc.pass.pred.validChroma;
    ChromaPair choice;
    choice.cr = chooseLeastDistortion(valid, 3, kFlatSearchStart, [&](int i) {
        quantiseChroma(enc, i, 0, x, y, false);
        return ssdPlane(enc.picture.cr, enc.sourceCr, x, y);
    });
    choice.cb = chooseLeastDistortion(valid + 3, 3, kFlatSearchStart, [&](int i) {
        quantiseChroma(enc, 0, i, x, y, false);
        return ssdPlane(enc.picture.cb, enc.sourceCb, x, y);
    });
    return choice;
}

void encodeChromaBlock(ChromaEncoder& enc, int x, int y) {
    Picture& picture = enc.picture;
    CodingPass& pass = enc.pass;
    ChromaBlockInfo& record = chromaBlockAt(enc.maps, x, y);
    const bool refine = enc.search.refine4 != Refinement::None;
    // Flat where the decoder infers it.
    const bool flat = isFlatChromaBlock(enc.maps, enc.params, x, y);
    if (flat) {
        record.kind = KindFlat8;
        predictFlatChroma(picture.cr, picture.cb, pass.pred, x, y);
        const ChromaPair choice = chooseChromaDcOffsets(enc, x, y);
        quantiseChroma(enc, choice.cr, choice.cb, x, y, false);
        record.dcOffsetCr = uint8_t(choice.cr);
        record.dcOffsetCb = uint8_t(choice.cb);
    } else {
        record.kind = KindIntra8;
        predictChroma(picture.cr, picture.cb, pass.pred, x, y, AllModes);
        const int mode = chooseChromaMode(enc, x, y, enc.search.refine4 == Refinement::All);
        quantiseChroma(enc, mode, mode, x, y, refine, true);
        record.mode = uint8_t(mode);
    }
    writeChromaPosition(enc.maps, writing(pass), pass.levels, x, y, flat);
}

}  // namespace zavro
