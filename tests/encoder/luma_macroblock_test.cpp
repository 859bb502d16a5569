// The macroblock decision leaves no trace of its trials: after
// encodeMacroblock the coder holds exactly the final elements and levels,
// as if the decided records had been written once (writeMacroblock, the
// syntax the decoder reads); and the low-contrast block test.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "encoder/low_contrast.h"
#include "encoder/luma_fixture.h"
#include "encoder/luma_macroblock.h"
#include "syntax/luma_layer.h"

namespace zavro::testing {
namespace {

template <class T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool sameCoefModels(const auto& a, const auto& b) {
    return sameBytes(a.significance, b.significance) && sameBytes(a.last, b.last) &&
           sameBytes(a.firstMagnitude, b.firstMagnitude) && sameBytes(a.continuation, b.continuation);
}

// Every model of the two sets (not their save slots).
bool sameModels(const ModelSet& a, const ModelSet& b) {
    return sameBytes(a.splitFlagModels, b.splitFlagModels) && sameBytes(a.mb16ModeModels, b.mb16ModeModels) &&
           sameBytes(a.mb16CodedModels, b.mb16CodedModels) &&
           sameBytes(a.block8TypeModelsV0, b.block8TypeModelsV0) &&
           sameBytes(a.block8TypeModelsV4, b.block8TypeModelsV4) &&
           sameBytes(a.lumaDcOffsetModels, b.lumaDcOffsetModels) &&
           sameBytes(a.block8LsFlagModels, b.block8LsFlagModels) &&
           sameBytes(a.block8ModeModels, b.block8ModeModels) &&
           sameBytes(a.block8CodedModels, b.block8CodedModels) &&
           sameBytes(a.block4LsFlagModels, b.block4LsFlagModels) &&
           sameBytes(a.block4ModeModels, b.block4ModeModels) &&
           sameBytes(a.block4CodedModels, b.block4CodedModels) && sameCoefModels(a.coef16Models, b.coef16Models) &&
           sameCoefModels(a.coef8Models, b.coef8Models) && sameCoefModels(a.coef4Models, b.coef4Models) &&
           sameCoefModels(a.coef4LsModels, b.coef4LsModels);
}

struct NoTraceCase {
    const char* name;
    int x0, y0;  // 32x32 crop of samples/camera.pgm
    LumaSettings settings;
};

// The pass of these encoder settings through the library's stages: the
// pass that writes the stream, or an orientation trial.
LumaSettings settings(int qualityIndex, bool optimised, bool mse, bool trial = false) {
    EncoderSettings e;
    e.qualityIndex = qualityIndex;
    e.mseMode = mse;
    if (mse) e.lowContrastWeight = 0;
    e.orientationSearch = e.optimisedStream = optimised || trial;
    return lumaPassOf(e, trial);
}

// A case prints as its name, so that the test's name in ctest reads
// ".../plain  # GetParam() = plain", not the bytes of the struct.
void PrintTo(const NoTraceCase& c, std::ostream* os) { *os << c.name; }

class LumaNoTrace : public ::testing::TestWithParam<NoTraceCase> {};

TEST_P(LumaNoTrace, CoderHoldsExactlyTheFinalCoding) {
    const NoTraceCase& c = GetParam();
    const GreyImage image = crop(loadPgm("samples/camera.pgm"), c.x0, c.y0, 32, 32);
    TestFrame frame(image.width, image.height);
    const CodingParams params = paramsOf(c.settings);
    const auto sources = sourceVariants(frame.geometry, image, false);
    auto pass = std::make_unique<CodingPass>();
    initQuantMatrix(pass->quant, c.settings.qualityIndex);
    pass->models.resetAllModels();
    resetEncoder(pass->encoder);
    auto work = std::make_unique<LumaEncoderContext>();
    const EncoderSearch search = formatSearch(params.optimized != 0);
    LumaEncoder enc{frame.picture.luma, frame.maps, params, search, *pass, *work};
    auto replay = std::make_unique<CodingPass>();

    int32_t s4[256], s8[256], s16[256];
    for (int y = 0; y < frame.geometry.paddedHeight; y += 16) {
        for (int x = 0; x < frame.geometry.paddedWidth; x += 16) {
            replay->encoder = pass->encoder;
            replay->models = pass->models;
            const int64_t before = bitsWritten(pass->encoder);
            gatherMacroblockSource(sources[0].data(), size_t(frame.geometry.paddedWidth), x, y, s4, s8, s16);
            encodeMacroblock(enc, s4, s8, s16, x, y);
            writeMacroblock(frame.maps, params, writing(*replay), pass->levels, x, y);

            const ArithEncoder& coder = pass->encoder;
            const ArithEncoder& replayed = replay->encoder;
            EXPECT_GT(bitsWritten(coder), before);
            EXPECT_EQ(bitsWritten(coder), bitsWritten(replayed)) << c.name << " at " << x << "," << y;
            EXPECT_EQ(coder.low, replayed.low);
            EXPECT_EQ(coder.high, replayed.high);
            EXPECT_EQ(coder.bitBuffer, replayed.bitBuffer);
            EXPECT_TRUE(std::equal(coder.buffer.begin(), coder.buffer.begin() + std::ptrdiff_t(coder.byteCount),
                                   replayed.buffer.begin()));
            EXPECT_TRUE(sameModels(pass->models, replay->models)) << c.name << " at " << x << "," << y;
        }
    }
}

const NoTraceCase kNoTraceCases[] = {
    // Face and camera: every coded kind; hair against the sky: flat and
    // low-contrast blocks, and unsplit macroblocks where they exist.
    {"plain", 196, 126, settings(60, false, false)},
    {"plain_sky", 150, 56, settings(60, false, false)},
    {"trial", 150, 56, settings(60, false, false, true)},
    {"final_ov", 196, 126, settings(60, true, false)},
    {"final_or", 150, 56, settings(50, true, true)},
};

INSTANTIATE_TEST_SUITE_P(PassForms, LumaNoTrace, ::testing::ValuesIn(kNoTraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LumaNoTraceCases, PrintAsTheirNames) {
    for (const NoTraceCase& c : kNoTraceCases) EXPECT_EQ(::testing::PrintToString(c), c.name);
}

// --- low-contrast test ------------------------------------------------------

struct Block8 {
    int32_t s[64];
};

// n0 samples of v0, then n1 of v1, then the rest v2.
Block8 block(int n0, int v0, int n1, int v1, int v2) {
    Block8 b{};
    for (int i = 0; i < 64; ++i) b.s[i] = i < n0 ? v0 : (i < n0 + n1 ? v1 : v2);
    return b;
}

TEST(IsLowContrastBlock, EnergyAndGroupStep) {
    struct Case {
        const char* name;
        Block8 b;
        int32_t weight;
        int32_t edgePriority;
        int expected;
    };
    const Case cases[] = {
        // A flat block has no energy and no step.
        {"flat", block(64, 90, 0, 0, 0), 32000, 43, 1},
        {"flat, test off", block(64, 90, 0, 0, 0), 0, 43, 0},
        {"flat, -peq 100", block(64, 90, 0, 0, 0), 32000, 0, 0},
        // 32 x 100 and 32 x 120: energy 6400, groups 120 and 100.
        {"step 20, energy at the weight", block(32, 100, 0, 0, 120), 6400, 256, 0},
        {"step 20, energy below the weight", block(32, 100, 0, 0, 120), 6401, 256, 1},
        {"step 20 against priority 20", block(32, 100, 0, 0, 120), 32000, 20, 0},
        {"step 20 against priority 21", block(32, 100, 0, 0, 120), 32000, 21, 1},
        // 56 x 100, 4 x 110, 4 x 150: the mean 104 moves up to 100 + 35, so
        // the upper group is the four 150s and the step 150 - 101 = 49 (it
        // would be 130 - 100 = 30 at the plain mean).
        {"split moved up, priority 49", block(56, 100, 4, 110, 150), 32000, 49, 0},
        {"split moved up, priority 50", block(56, 100, 4, 110, 150), 32000, 50, 1},
        // The mirror: 56 x 150, 4 x 140, 4 x 100; the split moves down to
        // 150 - 35 = 115: groups 149 and 100.
        {"split moved down, priority 49", block(56, 150, 4, 140, 100), 32000, 49, 0},
        {"split moved down, priority 50", block(56, 150, 4, 140, 100), 32000, 50, 1},
        // A strong edge passes only with -peq 0.
        {"edge, -peq 0", block(32, 0, 0, 0, 30), 32000, 256, 1},
        {"edge, default", block(32, 0, 0, 0, 30), 32000, 29, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLowContrastBlock(c.b.s, c.weight, c.edgePriority), c.expected) << c.name;
}

}  // namespace
}  // namespace zavro::testing
