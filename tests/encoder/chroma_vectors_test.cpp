// The colour conversion vectors of the encoder, as whole final passes: the
// header, the luma plane and the chroma planes coded with the picture, the
// maps, the parameters and the sources the library's stages make of the options must
// give the vector's stream and reconstruction byte for byte. For -ov and -or streams the orientation variants are taken from the
// vector's header (the orientation search itself belongs to the driver);
// their chroma decisions measure real bits, after the real luma coding.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/codec_run.h"
#include "app/options.h"
#include "bitstream/arith_coder.h"
#include "chroma_fixture.h"
#include "encoder/chroma_plane.h"
#include "encoder/luma_plane.h"
#include "app/image_files.h"
#include "app/pnm_planar.h"
#include "image/planes.h"
#include "predict/quant_tables.h"
#include "app/compress_options.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

EncoderSettings settingsFor(const std::vector<std::string>& options) {
    const auto settings = testing::encoderSettingsFor(options, ZAVRO_RGB);
    EXPECT_TRUE(settings.has_value());
    return settings.value_or(EncoderSettings{});
}

TEST(ChromaEncodeVectors, ColourStreamsAndReconstructionsMatch) {
    const std::string dir = "tests/vectors/encode/";
    int checked = 0;
    for (const vectors::EncodeVector& v : vectors::kEncodeVectors) {
        const std::string input = v.input;
        if (input.substr(input.size() - 4) != ".ppm") continue;
        SCOPED_TRACE(v.stream);
        const EncoderSettings c = settingsFor(v.options);
        std::FILE* in = std::fopen(testing::sourcePath(dir + input).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        const PlanarImage image = testing::readPnmImage(in, c.fullChroma);
        std::fclose(in);
        const std::vector<uint8_t> stream = testing::sourceFileBytes(dir + v.stream);
        const std::vector<uint8_t> recon = testing::sourceFileBytes(dir + v.recon);
        ASSERT_GE(stream.size(), 9u);

        // The parameters, the picture, the maps and the source buffers
        // through the library's own stages, as a compression makes them.
        const CodingParams params = codingParamsOf(c, image.grayscale, image.fullChroma);
        const FrameGeometry geometry = FrameGeometry::of(image.width, image.height, image.fullChroma);
        Picture picture;
        BlockMaps maps;
        allocateFrame(geometry, picture, maps);
        const auto sources = prepareSources(geometry, image, c.orientationSearch);
        const size_t lumaVariant = (stream[2] >> 2) & 3, chromaVariant = stream[2] & 3;
        if (!c.orientationSearch) {
            EXPECT_EQ(stream[2], 0);
        }

        auto pass = std::make_unique<CodingPass>();
        initQuantMatrix(pass->quant, params.qualityIndex);
        pass->models.resetAllModels();
        resetEncoder(pass->encoder);
        ByteSink out;
        out.write(stream.data(), 9);
        encodeLumaPlane(picture, maps, params, c.search, *pass, sources[lumaVariant].data(), &out);
        encodeChromaPlanes(picture, maps, params, c.search, *pass, sources[chromaVariant].data(),
                           &out);
        finishEncoder(pass->encoder, &out);
        const std::vector<uint8_t> coded = out.bytes;

        EXPECT_TRUE(coded == stream) << "stream of " << coded.size() << " bytes, expected "
                                     << stream.size();
        const size_t p = geometry.planeSize(), k = geometry.chromaPlaneSize();
        ASSERT_EQ(recon.size(), p + 2 * k);
        EXPECT_TRUE(std::equal(picture.luma.data, picture.luma.data + p, recon.begin())) << "luma";
        EXPECT_TRUE(std::equal(picture.cb.data, picture.cb.data + k, recon.begin() + long(p))) << "Cb";
        EXPECT_TRUE(std::equal(picture.cr.data, picture.cr.data + k, recon.begin() + long(p + k))) << "Cr";
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

}  // namespace
}  // namespace zavro
