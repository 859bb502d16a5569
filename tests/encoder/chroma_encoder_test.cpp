// The chroma encoder against the chroma decoder, the plain encode vectors,
// and the rules of its flat, quantiser and refinement decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/codec_run.h"
#include "app/compress_options.h"
#include "bitstream/qp_tables.h"
#include "chroma_fixture.h"
#include "encoder/chroma_encoder.h"
#include "encoder/coder_trial.h"
#include "encoder/luma_quantise.h"
#include "encoder/rd_candidate.h"
#include "predict/chroma_predict.h"
#include "predict/intra.h"
#include "predict/quant_tables.h"
#include "predict/transforms.h"
#include "syntax/coef_coding.h"
#include "syntax/syntax_elements.h"

namespace zavro {
namespace {

using testing::ChromaCoding;
using testing::ChromaSettings;
using testing::RgbImage;

const RgbImage& coffee() {
    static const RgbImage image = testing::loadPpm("samples/coffee.ppm");
    return image;
}

// The kinds of pass that code chroma: plain encode, orientation trial, and
// the final passes of -ov and -or.
struct PassForm {
    const char* name;
    std::vector<std::string> options;  // of the program
    bool trial;                        // the orientation trials of that run
    // What the form's pass is expected to code with.
    int optimized;
    int lowContrastWeight;
};
const PassForm kPassForms[] = {
    {"plain", {}, false, 0, 32000},
    {"trial", {"-ov"}, true, 0, 0},
    {"ov", {"-ov"}, false, 1, 32000},
    {"or", {"-or"}, false, 1, 0},
};

// The chroma pass of a form at a quality index, as the library's stages
// make it: the options resolved for an RGB input, then the final pass's
// parameters made of them, or the trials' made of those.
ChromaSettings chromaPassOf(const PassForm& form, bool fullChroma, int qualityIndex) {
    std::vector<std::string> options = form.options;
    options.push_back("-q");
    options.push_back(std::to_string(100 - qualityIndex));
    if (fullChroma) options.push_back("-ac");
    const auto resolved = testing::encoderSettingsFor(options, ZAVRO_RGB);
    EXPECT_TRUE(resolved.has_value());
    const EncoderSettings e = resolved.value_or(EncoderSettings{});
    const CodingParams final = codingParamsOf(e, false, e.fullChroma);
    const CodingParams params = form.trial ? trialParamsOf(final) : final;
    EXPECT_EQ(params.qualityIndex, qualityIndex);
    ChromaSettings settings;
    settings.fullChroma = params.fullChroma != 0;
    settings.chromaQp = params.chromaQp;
    settings.lowContrastWeight = params.lowContrastWeight;
    settings.optimized = params.optimized;
    settings.mseMode = params.mseMode;
    settings.orientationTrial = params.orientationTrial;
    return settings;
}

// Flat exactly where the rule allows it: a nonzero lowContrastWeight, not in
// the top row or left column, and no coded levels upper-left, above or left.
void expectFlatRule(const ChromaCoding& coding, int chromaWidth, int lowContrastWeight,
                    int& flatCount) {
    const int columns = chromaWidth / 8;
    const int rows = int(coding.records.size()) / columns;
    auto uncoded = [&](int bx, int by) {
        const ChromaBlockInfo& b = coding.records[size_t(by * columns + bx)];
        return b.codedCr == 0 && b.codedCb == 0;
    };
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            const bool flat = lowContrastWeight != 0 && bx > 0 && by > 0 &&
                              uncoded(bx - 1, by - 1) && uncoded(bx, by - 1) &&
                              uncoded(bx - 1, by);
            const ChromaBlockInfo& b = coding.records[size_t(by * columns + bx)];
            EXPECT_EQ(b.kind, flat ? KindFlat8 : KindIntra8) << "block " << bx << "," << by;
            if (flat) {
                EXPECT_EQ(b.mpm, 0);
            }
            flatCount += flat ? 1 : 0;
        }
    }
}

void expectSameRecords(const ChromaCoding& a, const ChromaCoding& b) {
    ASSERT_EQ(a.records.size(), b.records.size());
    for (size_t i = 0; i < a.records.size(); ++i) {
        const ChromaBlockInfo &x = a.records[i], &y = b.records[i];
        EXPECT_EQ(x.kind, y.kind) << i;
        EXPECT_EQ(x.codedCr, y.codedCr) << i;
        EXPECT_EQ(x.codedCb, y.codedCb) << i;
        EXPECT_EQ(x.mpm, y.mpm) << i;
        if (x.kind == KindIntra8) {
            EXPECT_EQ(x.mode, y.mode) << i;
        }
        if (x.kind == KindFlat8) {
            EXPECT_EQ(x.dcOffsetCr, y.dcOffsetCr) << i;
            EXPECT_EQ(x.dcOffsetCb, y.dcOffsetCb) << i;
        }
    }
}

// Encoder equals decoder, byte for byte, for every pass form, both chroma
// layouts and qualities 0..100 in steps of 10.
TEST(ChromaEncoder, DecoderReconstructsTheEncodersPlanes) {
    ASSERT_GT(coffee().width, 0);
    // Optimised passes run hundreds of trial codings per position: a smaller crop.
    const RgbImage plainCrop = testing::cropRgb(coffee(), 216, 88, 96, 80);
    const RgbImage optimisedCrop = testing::cropRgb(coffee(), 400, 184, 40, 32);
    for (const PassForm& form : kPassForms) {
        for (const bool fullChroma : {false, true}) {
            const RgbImage& image = form.optimized ? optimisedCrop : plainCrop;
            int flatCount = 0, crCbDiffer = 0;
            for (int qi = 0; qi <= 100; qi += 10) {
                SCOPED_TRACE(::testing::Message() << form.name << (fullChroma ? " 4:4:4" : " 4:2:0")
                                                  << " qualityIndex " << qi);
                const ChromaSettings settings = chromaPassOf(form, fullChroma, qi);
                EXPECT_EQ(settings.fullChroma, fullChroma);
                EXPECT_EQ(settings.optimized, form.optimized);
                EXPECT_EQ(settings.lowContrastWeight, form.lowContrastWeight);
                const ChromaCoding encoded = testing::encodeChromaOnly(image, settings);
                const ChromaCoding decoded =
                    testing::decodeChromaOnly(encoded.payload, image.width, image.height, settings);
                ASSERT_EQ(encoded.cr, decoded.cr);
                ASSERT_EQ(encoded.cb, decoded.cb);
                expectSameRecords(encoded, decoded);
                expectFlatRule(encoded, FrameGeometry::of(image.width, image.height, fullChroma).chromaWidth,
                               form.lowContrastWeight, flatCount);
                for (const ChromaBlockInfo& b : encoded.records)
                    crCbDiffer += b.kind == KindFlat8 && b.dcOffsetCr != b.dcOffsetCb;
            }
            if (form.lowContrastWeight != 0) {
                EXPECT_GT(flatCount, 0) << form.name;
                if (!form.optimized) {
                    EXPECT_GT(crCbDiffer, 0) << form.name;
                }
            } else {
                EXPECT_EQ(flatCount, 0) << form.name;
            }
        }
    }
}

// The chroma planes of the plain colour encode vectors. Chroma decisions of
// a plain pass count no coded bits, so they do not depend on the luma coded
// before them in the stream.
TEST(ChromaEncoder, MatchesThePlainEncodeVectors) {
    struct Case {
        const char* input;
        const char* recon;
        bool fullChroma;
        int chromaQp;
        int lowContrastWeight;
    };
    const Case cases[] = {
        {"cof48x32.ppm", "e04.recon", false, 54, 32000},        // no options
        {"cof48x32.ppm", "e05.recon", false, 80 - 30, 32000},   // -q 70 -qc 30
        {"cof48x32.ppm", "e06.recon", true, 45, 32000},         // -ac -q 55
        {"cof19x23.ppm", "e07.recon", false, 54, 2000 * 64},    // -plc 2000 -peq 90
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recon);
        const RgbImage image = testing::loadPpm(std::string("tests/vectors/encode/") + c.input);
        ASSERT_GT(image.width, 0);
        ChromaSettings settings;
        settings.fullChroma = c.fullChroma;
        settings.chromaQp = c.chromaQp;
        settings.lowContrastWeight = c.lowContrastWeight;
        const ChromaCoding encoded = testing::encodeChromaOnly(image, settings);

        const FrameGeometry geometry = FrameGeometry::of(image.width, image.height, c.fullChroma);
        std::FILE* in =
            std::fopen(testing::sourcePath(std::string("tests/vectors/encode/") + c.recon).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        const std::vector<uint8_t> recon = testing::fileBytes(in);
        std::fclose(in);
        const size_t p = geometry.planeSize(), k = geometry.chromaPlaneSize();
        ASSERT_EQ(recon.size(), p + 2 * k);
        EXPECT_EQ(encoded.cb, std::vector<uint8_t>(recon.begin() + long(p), recon.begin() + long(p + k)));
        EXPECT_EQ(encoded.cr, std::vector<uint8_t>(recon.begin() + long(p + k), recon.end()));
    }
}

// A 32 x 32 colour picture (16 x 16 chroma, four positions) whose position
// (8, 8) may be flat: its neighbours' records are all uncoded.
struct FlatFixture {
    testing::TestFrame frame{32, 32};
    CodingParams params;
    std::unique_ptr<CodingPass> pass = std::make_unique<CodingPass>();
    EncoderSearch search;

    explicit FlatFixture(const ChromaSettings& s) {
        params = testing::chromaParamsOf(s);
        search = formatSearch(params.optimized != 0);
        pass->models.resetAllModels();
        resetEncoder(pass->encoder);
    }
    // The encoder of this picture and pass, with these source blocks.
    ChromaEncoder encoder(const std::array<int32_t, 64>& sourceCr, const std::array<int32_t, 64>& sourceCb) {
        ChromaEncoder enc{frame.picture, frame.maps, params, search, *pass};
        std::copy(sourceCr.begin(), sourceCr.end(), enc.sourceCr);
        std::copy(sourceCb.begin(), sourceCb.end(), enc.sourceCb);
        return enc;
    }
    // Paints the row above and the column left of (8, 8) in both planes.
    void paintNeighbours(uint8_t cr, uint8_t cb) {
        const size_t stride = size_t(frame.geometry.chromaWidth);
        for (size_t i = 0; i < 8; ++i) {
            frame.picture.cr.data[7 * stride + 8 + i] = cr;
            frame.picture.cr.data[(8 + i) * stride + 7] = cr;
            frame.picture.cb.data[7 * stride + 8 + i] = cb;
            frame.picture.cb.data[(8 + i) * stride + 7] = cb;
        }
    }
};

std::array<int32_t, 64> constantBlock(int32_t v) {
    std::array<int32_t, 64> b;
    b.fill(v);
    return b;
}

// Each plane takes its own flat prediction by its own distortion; at a
// coarse qp a residual of 1 is quantised away, so DC - 1 and DC + 1 win.
TEST(ChromaEncoder, FlatChoicesArePerPlane) {
    struct Case {
        int32_t cr, cb;
        int qp;
        int choiceCr, choiceCb;
    };
    const Case cases[] = {
        {99, 51, 80, 1, 2},    // Cr below its DC, Cb above
        {101, 49, 80, 2, 1},   // the other way round
        {100, 49, 80, 0, 1},   // Cr on its DC
        {99, 51, 0, 0, 0},     // fine qp: DC reconstructs exactly, ties keep choice 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cr << " " << c.cb << " qp " << c.qp);
        ChromaSettings s;
        s.chromaQp = c.qp;
        FlatFixture f(s);
        f.paintNeighbours(100, 50);
        const auto sourceCr = constantBlock(c.cr), sourceCb = constantBlock(c.cb);
        ASSERT_TRUE(isFlatChromaBlock(f.frame.maps, f.params, 8, 8));
        predictFlatChroma(f.frame.picture.cr, f.frame.picture.cb, f.pass->pred, 8, 8);
        ChromaEncoder enc = f.encoder(sourceCr, sourceCb);
        const ChromaPair choice = chooseChromaDcOffsets(enc, 8, 8);
        EXPECT_EQ(choice.cr, c.choiceCr);
        EXPECT_EQ(choice.cb, c.choiceCb);

        // The whole position: kind 6 with these choices, mpm 0.
        encodeChromaBlock(enc, 8, 8);
        const ChromaBlockInfo& b = chromaBlockAt(f.frame.maps, 8, 8);
        EXPECT_EQ(b.kind, KindFlat8);
        EXPECT_EQ(b.dcOffsetCr, c.choiceCr);
        EXPECT_EQ(b.dcOffsetCb, c.choiceCb);
        EXPECT_EQ(b.mpm, 0);
    }
    // An mseMode pass and an orientation trial infer no flat position: the
    // same position is directional there.
    for (const bool trial : {false, true}) {
        ChromaSettings s;
        s.chromaQp = 80;
        s.lowContrastWeight = 0;
        s.mseMode = trial ? 0 : 1;
        s.orientationTrial = trial ? 1 : 0;
        FlatFixture f(s);
        f.paintNeighbours(100, 50);
        const auto sourceCr = constantBlock(99), sourceCb = constantBlock(51);
        ChromaEncoder enc = f.encoder(sourceCr, sourceCb);
        encodeChromaBlock(enc, 8, 8);
        EXPECT_EQ(chromaBlockAt(f.frame.maps, 8, 8).kind, KindIntra8) << (trial ? "trial" : "mseMode");
    }
}

// The plain integer quantiser, written out from its definition.
std::array<int32_t, 64> referenceLevels(const int32_t* source, const int32_t* prediction, int qp) {
    std::array<int32_t, 64> c;
    for (int i = 0; i < 64; ++i) c[size_t(i)] = source[i] - prediction[i];
    forward8x8(c.data());
    const int k = qp / 12, m = qp % 12;
    for (int i = 0; i < 64; ++i) {
        const int64_t a = std::abs(int64_t(c[size_t(i)]));
        const int32_t v = int32_t((a * quantScale8[m][classMap8[i]] + (int64_t(1) << (k + 16)) / 3) >> (k + 16));
        c[size_t(i)] = c[size_t(i)] < 0 ? -v : v;
    }
    return c;
}

struct ModelCopy {
    CoefChromaModels coef;
    std::array<BitModel, 4> codedCr, codedCb;
};
ModelCopy chromaModels(const ModelSet& models) {
    return {models.coefChromaModels, models.chromaCodedModelsCr, models.chromaCodedModelsCb};
}
bool sameModels(const ModelCopy& a, const ModelCopy& b) {
    auto same = [](const auto& x, const auto& y) {
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].total != y[i].total || x[i].ones != y[i].ones) return false;
        return true;
    };
    return same(a.coef.significance, b.coef.significance) && same(a.coef.last, b.coef.last) &&
           same(a.coef.firstMagnitude, b.coef.firstMagnitude) &&
           same(a.coef.continuation, b.coef.continuation) && same(a.codedCr, b.codedCr) &&
           same(a.codedCb, b.codedCb);
}

// The refinement's own cost of one plane's levels: reconstruction SSD plus
// (bits + 1) x weight.
double refinementCost(testing::TestFrame& frame, const CodingParams& params, CodingPass& pass, const int32_t* source,
                      const std::array<int32_t, 64>& levels, int mode, int x, int y, bool cr) {
    const auto view = std::span<const int32_t, 64>(levels.data(), 64);
    reconstructChroma(frame.picture, params, pass, x, y, cr ? mode : -1, cr ? -1 : mode, view, view);
    int64_t bits = 1;
    CoderTrial trial(writing(pass), ModelGroup::Chroma);
    if (anyNonzero(levels.data(), 64)) {
        codeCoefChroma(writing(pass), view);
        bits += trial.bits();
    }
    const uint8_t* plane = cr ? frame.picture.cr.data : frame.picture.cb.data;
    int32_t d = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int32_t e =
                source[8 * r + c] - plane[size_t(y + r) * size_t(frame.geometry.chromaWidth) + size_t(x + c)];
            d += e * e;
        }
    return rdCandidate(d, bits, chromaRefineWeight(params.chromaQp)).cost;
}

// Without refinement the levels are those of the plain quantiser; with it
// no plane's cost grows, the coder and models are untouched, and some levels
// do change.
TEST(ChromaEncoder, QuantiserAndRefinement) {
    const RgbImage image = testing::cropRgb(coffee(), 240, 96, 32, 32);
    int changed = 0;
    for (const int qp : {10, 30, 54, 80}) {
        SCOPED_TRACE(qp);
        ChromaSettings s;
        s.fullChroma = true;
        s.chromaQp = qp;
        s.optimized = 1;
        testing::TestFrame frame(image.width, image.height, s.fullChroma);
        const CodingParams params = testing::chromaParamsOf(s);
        const std::vector<uint8_t> source = testing::chromaSource(frame.geometry, s.fullChroma, image);
        auto passPtr = std::make_unique<CodingPass>();
        CodingPass& pass = *passPtr;
        pass.models.resetAllModels();
        resetEncoder(pass.encoder);
        // Some real coding first, so the registers and models are not fresh.
        for (int i = 0; i < 40; ++i)
            encodeBit(pass.encoder, i % 3 == 0, pass.models.coefChromaModels.significance[size_t(i)]);
        const uint8_t* cb = source.data() + frame.geometry.planeSize();
        const uint8_t* cr = cb + frame.geometry.chromaPlaneSize();
        const EncoderSearch search = formatSearch(params.optimized != 0);
        ChromaEncoder enc{frame.picture, frame.maps, params, search, pass};
        const int32_t* sourceCr = enc.sourceCr;
        const int32_t* sourceCb = enc.sourceCb;
        for (int y = 0; y < frame.geometry.chromaHeight; y += 8) {
            for (int x = 0; x < frame.geometry.chromaWidth; x += 8) {
                gatherChromaSource(cr, cb, size_t(frame.geometry.chromaWidth), x, y, enc.sourceCr, enc.sourceCb);
                predictChroma(frame.picture.cr, frame.picture.cb, pass.pred, x, y, AllModes);
                const int mode = chooseChromaMode(enc, x, y, true);
                ASSERT_TRUE(pass.pred.validChroma[mode]);

                quantiseChroma(enc, mode, mode, x, y, false);
                const auto plainCr = referenceLevels(sourceCr, pass.pred.predCr[mode], qp);
                const auto plainCb = referenceLevels(sourceCb, pass.pred.predCb[mode], qp);
                EXPECT_EQ(0, std::memcmp(plainCr.data(), pass.levels.levelsCr, sizeof plainCr));
                EXPECT_EQ(0, std::memcmp(plainCb.data(), pass.levels.levelsCb, sizeof plainCb));

                const int64_t bitsBefore = bitsWritten(pass.encoder);
                CoderSnapshot before, after;
                saveCoder(pass.encoder, before);
                const ModelCopy modelsBefore = chromaModels(pass.models);
                quantiseChroma(enc, mode, mode, x, y, true);
                saveCoder(pass.encoder, after);
                EXPECT_EQ(bitsWritten(pass.encoder), bitsBefore);
                EXPECT_TRUE(before.low == after.low && before.high == after.high &&
                            before.pending == after.pending && before.bitBuffer == after.bitBuffer &&
                            before.bitCount == after.bitCount && before.byteCount == after.byteCount);
                EXPECT_TRUE(sameModels(modelsBefore, chromaModels(pass.models)));

                std::array<int32_t, 64> refinedCr, refinedCb;
                std::memcpy(refinedCr.data(), pass.levels.levelsCr, sizeof refinedCr);
                std::memcpy(refinedCb.data(), pass.levels.levelsCb, sizeof refinedCb);
                changed += refinedCr != plainCr;
                changed += refinedCb != plainCb;
                EXPECT_LE(refinementCost(frame, params, pass, sourceCr, refinedCr, mode, x, y, true),
                          refinementCost(frame, params, pass, sourceCr, plainCr, mode, x, y, true));
                EXPECT_LE(refinementCost(frame, params, pass, sourceCb, refinedCb, mode, x, y, false),
                          refinementCost(frame, params, pass, sourceCb, plainCb, mode, x, y, false));
                // Leave the position as the encoder would, for the next predictions.
                quantiseChroma(enc, mode, mode, x, y, true);
            }
        }
    }
    EXPECT_GT(changed, 0);
}

// The refinement trials reconstruct one plane only, relying on
// reconstructChroma leaving a plane with an out-of-range mode alone.
TEST(ChromaEncoder, ReconstructionOfOnePlaneLeavesTheOtherAlone) {
    ChromaSettings s;
    s.chromaQp = 30;
    FlatFixture f(s);
    predictChroma(f.frame.picture.cr, f.frame.picture.cb, f.pass->pred, 0, 0, AllModes);
    std::array<int32_t, 64> levels{};
    levels[0] = 5;
    const auto view = std::span<const int32_t, 64>(levels.data(), 64);
    std::memset(f.frame.picture.cb.data, 7, f.frame.geometry.chromaPlaneSize());
    std::memset(f.frame.picture.cr.data, 7, f.frame.geometry.chromaPlaneSize());
    reconstructChroma(f.frame.picture, f.params, *f.pass, 0, 0, Dc, -1, view, view);
    EXPECT_NE(f.frame.picture.cr.data[0], 7);
    for (size_t i = 0; i < f.frame.geometry.chromaPlaneSize(); ++i) ASSERT_EQ(f.frame.picture.cb.data[i], 7) << i;
    reconstructChroma(f.frame.picture, f.params, *f.pass, 0, 0, -1, Dc, view, view);
    EXPECT_EQ(f.frame.picture.cb.data[0], f.frame.picture.cr.data[0]);
}

}  // namespace
}  // namespace zavro
