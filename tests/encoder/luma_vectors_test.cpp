// The greyscale conformance vectors of the encoder: the luma plane coded with
// the parameters the library's stages make of the options must give the
// vector's stream and reconstruction byte for byte. For -ov and -or streams the final pass is
// checked: the luma orientation is taken from the vector's header (the
// orientation search itself belongs to the driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/pnm_planar.h"
#include "api/codec_run.h"
#include "encoder/luma_fixture.h"
#include "app/compress_options.h"
#include "vectors/vector_list.h"

namespace zavro::testing {
namespace {

// The parameters and the search of the pass that writes the stream of a
// compression with these options, through the library's own stages: the
// settings resolved for the input, then the parameters of the pass that
// writes the stream made of them.
struct StreamPass {
    CodingParams params;
    EncoderSearch search;
};

StreamPass streamPassFor(const std::vector<std::string>& options, zavro_pixel_format format) {
    const auto settings = encoderSettingsFor(options, format);
    EXPECT_TRUE(settings.has_value());
    const EncoderSettings c = settings.value_or(EncoderSettings{});
    return {codingParamsOf(c, format == ZAVRO_GREY, c.fullChroma), c.search};
}

TEST(LumaEncodeVectors, GreyscaleStreamsAndReconstructionsMatch) {
    const std::string dir = "tests/vectors/encode/";
    int checked = 0;
    for (const vectors::EncodeVector& v : vectors::kEncodeVectors) {
        const std::string input = v.input;
        if (input.substr(input.size() - 4) != ".pgm") continue;
        SCOPED_TRACE(v.stream);
        const GreyImage image = loadPgm(dir + input);
        ASSERT_GT(image.width, 0);
        const std::vector<uint8_t> stream = sourceFileBytes(dir + v.stream);
        const std::vector<uint8_t> recon = sourceFileBytes(dir + v.recon);
        ASSERT_GE(stream.size(), 9u);

        const StreamPass pass = streamPassFor(v.options, ZAVRO_GREY);
        const int lumaVariant = (stream[2] >> 2) & 3;
        if (!pass.params.optimized) {
            EXPECT_EQ(stream[2], 0);
        }
        const LumaCoding coded = encodeLuma(image, pass.params, lumaVariant, stream.data(), pass.search);
        EXPECT_TRUE(coded.payload == stream) << "stream of " << coded.payload.size() << " bytes, expected "
                                             << stream.size();
        EXPECT_TRUE(coded.recon == recon);
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

// The luma plane of a PPM, as the compressor converts it.
GreyImage loadLuma(const std::string& relative, bool fullChroma) {
    std::FILE* in = std::fopen(sourcePath(relative).c_str(), "rb");
    if (!in) return {};
    const PlanarImage planar = testing::readPnmImage(in, fullChroma);
    std::fclose(in);
    GreyImage image{planar.width, planar.height, {}};
    image.samples.assign(planar.samples.begin(), planar.samples.begin() + std::ptrdiff_t(planar.lumaSize()));
    return image;
}

// Colour streams code luma first: the luma reconstruction must match the
// vector's, and the luma payload must be a prefix of its stream up to the
// last few bytes, where the luma-only stream is terminated instead of going
// on into chroma.
TEST(LumaEncodeVectors, LumaOfColourStreamsMatches) {
    const std::string dir = "tests/vectors/encode/";
    int checked = 0;
    for (const vectors::EncodeVector& v : vectors::kEncodeVectors) {
        const std::string input = v.input;
        if (input.substr(input.size() - 4) != ".ppm") continue;
        SCOPED_TRACE(v.stream);
        bool fullChroma = false;
        for (const std::string& o : v.options) fullChroma |= o == "-ac";
        const GreyImage image = loadLuma(dir + input, fullChroma);
        ASSERT_GT(image.width, 0);
        const std::vector<uint8_t> stream = sourceFileBytes(dir + v.stream);
        const std::vector<uint8_t> recon = sourceFileBytes(dir + v.recon);
        ASSERT_GE(stream.size(), 9u);

        const StreamPass pass = streamPassFor(v.options, ZAVRO_RGB);
        const LumaCoding coded = encodeLuma(image, pass.params, (stream[2] >> 2) & 3, stream.data(), pass.search);
        ASSERT_GE(recon.size(), coded.recon.size());
        EXPECT_TRUE(std::equal(coded.recon.begin(), coded.recon.end(), recon.begin()));
        const size_t prefix = coded.payload.size() - 4;
        ASSERT_GT(stream.size(), prefix);
        EXPECT_TRUE(std::equal(coded.payload.begin(), coded.payload.begin() + std::ptrdiff_t(prefix), stream.begin()));
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

}  // namespace
}  // namespace zavro::testing
