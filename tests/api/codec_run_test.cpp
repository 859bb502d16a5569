#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/codec_run.h"
#include "image/codec_state.h"
#include "api/settings.h"
#include "app/compress_options.h"
#include "app/driver.h"
#include "app/pnm_planar.h"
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

}  // namespace
}  // namespace zavro
