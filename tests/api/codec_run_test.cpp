#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/codec_run.h"
#include "api/memory_budget.h"
#include "image/codec_state.h"
#include "api/settings.h"
#include "app/compress_options.h"
#include "app/driver.h"
#include "app/pnm_planar.h"
#include "image/codec_error.h"
#include "image/intra_modes.h"
#include "image/test_files.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

using testing::fileWith;

std::string vectorPath(const std::string& name) {
    return std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/encode/" + name;
}

// The encoder's final values for the program's options and an input.
EncoderSettings resolvedFor(const CompressSettings& options, zavro_pixel_format format) {
    EncoderSettings resolved;
    EXPECT_EQ(resolveEncoderSettings(encodeSettingsFor(options), format, resolved), ZAVRO_OK);
    return resolved;
}

// The options of every encode vector, through the library's settings, give
// the header its stream starts with.
TEST(CodecRun, EncodeVectorHeadersFollowFromTheOptions) {
    for (const auto& v : vectors::kEncodeVectors) {
        const auto parsed = testing::compressSettingsFor(v.options);
        ASSERT_TRUE(parsed.has_value()) << v.stream;
        const CompressSettings& options = *parsed;

        const std::string stream = testing::readFile(vectorPath(v.stream));
        ASSERT_GE(stream.size(), 9u);
        auto input = fileWith(testing::readFile(vectorPath(v.input)));
        const CompressInput read = readCompressInput(options, input.get());
        const EncoderSettings settings = resolvedFor(options, read.view.format);
        const PlanarImage image =
            options.rawInput ? testing::rawToPlanar(read.raw) : testing::pnmToPlanar(read.pnm, settings.fullChroma);
        CodecState state = compressStateFor(settings, image);
        int orientation = 0;
        if (settings.orientationSearch) {
            setFinalPassParameters(state, settings);
            orientation = stream[2] & 15;  // the choice of the orientation search
        } else {
            setFinalPassParameters(state, settings);
        }
        const StreamHeaderBytes header = headerBytes(streamHeaderOf(state.params, state.geometry, orientation));
        EXPECT_EQ(std::string(header.begin(), header.end()), stream.substr(0, 9)) << v.stream;
    }
}

TEST(CodecRun, PassParameters) {
    EncoderSettings s;  // defaults
    const PlanarImage image{640, 480, false, false, {}};
    CodecState state = compressStateFor(s, image);
    EXPECT_EQ(state.params.streamVariant, 4);
    EXPECT_EQ(state.geometry.paddedWidth, 640);
    EXPECT_EQ(state.geometry.chromaWidth, 320);
    setFinalPassParameters(state, s);
    EXPECT_EQ(state.params.lumaQp, 64);
    EXPECT_EQ(state.params.chromaQp, 54);
    EXPECT_EQ(state.params.lowContrastWeight, 32000);
    EXPECT_EQ(state.params.edgePriority, 43);
    const StreamHeaderBytes expected = {0x5A, 0x45, 0x00, 0x3C, 0x36, 0x02, 0x80, 0x01, 0xE0};
    EXPECT_EQ(headerBytes(streamHeaderOf(state.params, state.geometry, 0)), expected);

    // -or: variant 0; the trials and the final pass code luma with qualityIndex.
    s.orientationSearch = s.optimisedStream = true;
    s.search = kFullSearch;
    s.mseMode = true;
    s.lowContrastWeight = 0;
    s.chromaQp = 62;
    state = compressStateFor(s, image);
    EXPECT_EQ(state.params.streamVariant, 0);
    setTrialParameters(state, s);
    EXPECT_EQ(state.params.lumaQp, 60);
    EXPECT_EQ(state.params.optimized, 0);
    EXPECT_EQ(state.params.mseMode, 0);
    EXPECT_EQ(state.params.lowContrastWeight, 0);
    setFinalPassParameters(state, s);
    EXPECT_EQ(state.params.lumaQp, 60);
    EXPECT_EQ(state.params.optimized, 1);
    EXPECT_EQ(state.params.mseMode, 1);
    EXPECT_EQ(headerBytes(streamHeaderOf(state.params, state.geometry, 9))[0], 0x5A);
    EXPECT_EQ(headerBytes(streamHeaderOf(state.params, state.geometry, 9))[1], 0x41);
    EXPECT_EQ(headerBytes(streamHeaderOf(state.params, state.geometry, 9))[2], 0x39);

    // -ov: trials as above, the final pass with the table value and weight.
    s.mseMode = false;
    s.lowContrastWeight = 32000;
    s.chromaQp = 54;
    state = compressStateFor(s, image);
    setTrialParameters(state, s);
    EXPECT_EQ(state.params.lumaQp, 60);
    EXPECT_EQ(state.params.lowContrastWeight, 0);
    setFinalPassParameters(state, s);
    EXPECT_EQ(state.params.lumaQp, 64);
    EXPECT_EQ(state.params.lowContrastWeight, 32000);
    EXPECT_EQ(headerBytes(streamHeaderOf(state.params, state.geometry, 0))[2], 0x20);
}

TEST(CodecRun, SourcesArePaddedVariants) {
    EncoderSettings s;
    auto file = fileWith("P5 3 2 255\nabcdef");
    const PlanarImage image = testing::readPnmImage(file.get(), false);
    const CodecState state = compressStateFor(s, image);
    const auto one = prepareSources(state, image, false);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].size(), 3u * 256);
    EXPECT_EQ(one[0][0], 'a');
    EXPECT_EQ(one[0][15], 'c');
    EXPECT_EQ(one[0][255], 'f');
    const auto four = prepareSources(state, image, true);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3][0], 'f');
    EXPECT_EQ(four[1][0], 'd');
    EXPECT_EQ(four[2][0], 'c');
}

// Fewer orientation trials side by side, as a tight budget asks for, give
// the stream of one thread and of all four at once.
TEST(CodecRun, OrientationTrialsSideBySideGiveTheSameStream) {
    for (const bool colour : {true, false}) {
        PlanarImage image;
        image.width = 40;
        image.height = 16;
        image.grayscale = !colour;
        image.samples.resize(image.lumaSize() + 2 * image.chromaSize());
        for (size_t i = 0; i < image.samples.size(); ++i)
            image.samples[i] = uint8_t((i * 7) ^ (i / 40 * 13) ^ (i % 5 * 40));
        {
            const bool mse = !colour;
            EncoderSettings settings;
            settings.orientationSearch = settings.optimisedStream = true;
            settings.mseMode = mse;
            settings.lowContrastWeight = mse ? 0 : 32000;
            RunControl control;
            control.threads = 1;
            ByteSink one;
            compressPicture(image, settings, control, one);
            for (int side = 1; side <= 4; ++side) {
                control.threads = 4;
                control.trialsSideBySide = side;
                ByteSink sink;
                compressPicture(image, settings, control, sink);
                EXPECT_EQ(sink.bytes, one.bytes) << colour << mse << " " << side;
            }
        }
    }
}

// The need of an optimised compression on several threads counts the state
// copies of the trials run side by side, and the budget runs fewer of them
// rather than refusing the run.
TEST(CodecRun, BudgetSetsTheTrialsSideBySide) {
    EncoderSettings optimised;
    optimised.orientationSearch = optimised.optimisedStream = true;
    const int w = 1024, h = 768;
    const InputLayout rgb = InputLayout::Rgb;
    const uint64_t p = 1024 * 768;
    const uint64_t copy = 4 * p + (p / 256) * sizeof(MacroblockInfo) + (p / 4 / 64) * sizeof(ChromaBlockInfo);
    std::vector<uint64_t> need;
    for (int side = 1; side <= 4; ++side) need.push_back(compressMemoryNeed(optimised, w, h, rgb, 4, side));
    for (int side = 2; side <= 4; ++side)
        EXPECT_EQ(need[size_t(side - 1)] - need[0],
                  uint64_t(side - 1) * copy + uint64_t(side) * kPassWorkBytes -
                      uint64_t(kIntraModeCount) * kModeTrialBytes);
    EXPECT_GT(need[0], compressMemoryNeed(optimised, w, h, rgb, 1, 1));  // the mode trials
    for (int side = 1; side <= 4; ++side) {
        EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, need[size_t(side - 1)]), side);
        EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, need[size_t(side - 1)] + copy - 1),
                  side);
    }
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, 0), 4);    // no budget known
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 2, 0), 2);    // two threads
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 15, 0), 4);   // four trials
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, need[0] - 1), 1);
    EXPECT_EQ(requireCompressMemory(optimised, w, h, rgb, 4, need[1]), 2);
    EXPECT_THROW(requireCompressMemory(optimised, w, h, rgb, 4, need[0] - 1), CodecError);
    EncoderSettings plain;
    EXPECT_EQ(compressMemoryNeed(plain, w, h, rgb, 4, 4), compressMemoryNeed(plain, w, h, rgb));
}

}  // namespace
}  // namespace zavro
