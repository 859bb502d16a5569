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

int32_t ssdChroma(const Picture& picture, const int32_t sourceCr[64], const int32_t sourceCb[64], int x, int y) {
    return ssdPlane(picture.cr, sourceCr, x, y) + ssdPlane(picture.cb, sourceCb, x, y);
}

void refineLevelsChroma(Picture& picture, const CodingParams& params, CodingPass& pass, const int32_t source[64],
                        int qp, int mode, int x, int y, ChromaPlane plane) {
    const bool cr = plane == ChromaPlane::Cr;
    int32_t* levels = cr ? pass.levels.levelsCr : pass.levels.levelsCb;
    const Plane& target = cr ? picture.cr : picture.cb;
    const int modeCr = cr ? mode : kSkipPlane;
    const int modeCb = cr ? kSkipPlane : mode;
    const double weight = chromaRefineWeight(qp);
    // The positions are visited from the last raster position to the first.
    refineBlock(pass.encoder, pass.models.coefChromaModels, classChroma(), levels, 64, [](int j) { return 63 - j; },
                weight,
                TrialReconstruction{[&] {
                                   reconstructChroma(picture, params, pass, x, y, modeCr, modeCb, view(levels),
                                                     view(levels));
                               },
                               [&] { return ssdPlane(target, source, x, y); }});
}

void quantiseChroma(Picture& picture, const CodingParams& params, CodingPass& pass, const int32_t sourceCr[64],
                    const int32_t sourceCb[64], int qp, int modeCr, int modeCb, int x, int y, bool refine) {
    qp = clampQp(qp);
    // Quantising one plane never reads the other plane's pixels, so both
    // reconstructions can follow both quantisations.
    quantiseBlock(sourceCr, pass.pred.predCr[modeCr], qp, pass.levels.levelsCr);
    if (refine) refineLevelsChroma(picture, params, pass, sourceCr, qp, modeCr, x, y, ChromaPlane::Cr);
    quantiseBlock(sourceCb, pass.pred.predCb[modeCb], qp, pass.levels.levelsCb);
    if (refine) refineLevelsChroma(picture, params, pass, sourceCb, qp, modeCb, x, y, ChromaPlane::Cb);
    reconstructChroma(picture, params, pass, x, y, modeCr, modeCb, view(pass.levels.levelsCr),
                      view(pass.levels.levelsCb));
}

int chooseChromaMode(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search, CodingPass& pass,
                     const int32_t sourceCr[64], const int32_t sourceCb[64], int qp, int x, int y, bool refine) {
    const int predicted = predictChromaMode(maps, x, y);
    const int32_t* levelsCr = pass.levels.levelsCr;
    const int32_t* levelsCb = pass.levels.levelsCb;
    const double weight = chromaModeWeight(qp, search.measuredRates);
    int bestMode = Dc;  // always available
    if (search.measuredRates) {
        const Writing out = writing(pass);
        CoderTrial trial(out, ModelGroup::Chroma);
        chooseCheapest(pass.pred.validChroma, kIntraModeCount, bestMode, [&](int mode) {
            quantiseChroma(picture, params, pass, sourceCr, sourceCb, qp, mode, mode, x, y, refine);
            const bool codedCr = anyNonzero(levelsCr, 64), codedCb = anyNonzero(levelsCb, 64);
            codeChromaCodedFlags(maps, out, x, y, codedCr, codedCb);
            if (codedCr) codeCoefChroma(out, view(levelsCr));
            if (codedCb) codeCoefChroma(out, view(levelsCb));
            const int64_t bits = (mode == predicted ? 1 : 4) + trial.bits();
            const RdCandidate candidate = rdCandidate(ssdChroma(picture, sourceCr, sourceCb, x, y), bits, weight);
            trial.rewind();
            return candidate;
        });
    } else {
        chooseCheapest(pass.pred.validChroma, kIntraModeCount, bestMode, [&](int mode) {
            quantiseChroma(picture, params, pass, sourceCr, sourceCb, qp, mode, mode, x, y, refine);
            const int64_t bits = (mode == predicted ? 1 : 4) + estimateBits8x8(view(levelsCr)) +
                                 estimateBits8x8(view(levelsCb));
            return rdCandidate(ssdChroma(picture, sourceCr, sourceCb, x, y), bits, weight);
        });
    }
    return bestMode;
}

ChromaPair chooseChromaDcOffsets(Picture& picture, const CodingParams& params, CodingPass& pass,
                                 const int32_t sourceCr[64], const int32_t sourceCb[64], int qp, int x, int y) {
    // validChroma 0..2 describe the Cr flat predictions, 3..5 the Cb ones.
    const int32_t* valid = pass.pred.validChroma;
    ChromaPair choice;
    choice.cr = chooseLeastDistortion(valid, 3, kFlatSearchStart, [&](int i) {
        quantiseChroma(picture, params, pass, sourceCr, sourceCb, qp, i, 0, x, y, false);
        return ssdPlane(picture.cr, sourceCr, x, y);
    });
    choice.cb = chooseLeastDistortion(valid + 3, 3, kFlatSearchStart, [&](int i) {
        quantiseChroma(picture, params, pass, sourceCr, sourceCb, qp, 0, i, x, y, false);
        return ssdPlane(picture.cb, sourceCb, x, y);
    });
    return choice;
}

void encodeChromaBlock(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search, CodingPass& pass,
                       const int32_t sourceCr[64], const int32_t sourceCb[64], int x, int y) {
    ChromaBlockInfo& record = chromaBlockAt(maps, x, y);
    const int qp = params.chromaQp;
    const bool refine = search.refine4 != Refinement::None;
    // Flat where the decoder infers it.
    const bool flat = isFlatChromaBlock(maps, params, x, y);
    if (flat) {
        record.kind = KindFlat8;
        predictFlatChroma(picture.cr, picture.cb, pass.pred, x, y);
        const ChromaPair choice = chooseChromaDcOffsets(picture, params, pass, sourceCr, sourceCb, qp, x, y);
        quantiseChroma(picture, params, pass, sourceCr, sourceCb, qp, choice.cr, choice.cb, x, y, false);
        record.dcOffsetCr = uint8_t(choice.cr);
        record.dcOffsetCb = uint8_t(choice.cb);
    } else {
        record.kind = KindIntra8;
        predictChroma(picture.cr, picture.cb, pass.pred, x, y, AllModes);
        const int mode = chooseChromaMode(picture, maps, params, search, pass, sourceCr, sourceCb, qp, x, y,
                                          search.refine4 == Refinement::All);
        quantiseChroma(picture, params, pass, sourceCr, sourceCb, qp, mode, mode, x, y, refine);
        record.mode = uint8_t(mode);
    }
    writeChromaPosition(maps, writing(pass), pass.levels, x, y, flat);
}

}  // namespace zavro
