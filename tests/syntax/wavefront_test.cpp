// The decoder's wavefront: reading the whole luma syntax first (or that from
// the first least-squares block on) and then reconstructing the macroblock
// rows side by side, or reconstructing them (and the chroma) behind the
// reading row by row, gives the reconstruction of the raster decode, on pools of several sizes and in the tightest order
// the row lag allows (which finds a lag too short for a read of the
// least-squares windows or of the above-right prediction deterministically).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "bitstream/stream_header.h"
#include "image/block_maps.h"
#include "image/picture.h"
#include "image/thread_pool.h"
#include "syntax/chroma_layer.h"
#include "syntax/coding_pass.h"
#include "syntax/luma_layer.h"
#include "api/synthetic_stream.h"
#include "vectors/vector_list.h"
#include "zavro/zavro.h"

namespace zavro {
namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

using LumaDecode = std::function<size_t(Picture&, BlockMaps&, const CodingParams&, CodingPass&)>;
using ChromaDecode = LumaDecode;

// The reconstruction planes (luma, Cb, Cr) of a stream, the luma plane
// decoded by `decodeLuma`, the chroma planes by `decodeChroma`, and the
// number of macroblocks (plus, with `chromaDecoded`, of chroma positions)
// they decoded.
std::vector<uint8_t> reconstruction(const std::vector<uint8_t>& bytes, const LumaDecode& decodeLuma,
                                    size_t& decoded, const ChromaDecode& decodeChroma = decodeChromaPlanes,
                                    size_t* chromaDecoded = nullptr) {
    ByteSource in(bytes);
    CodingParams params;
    FrameGeometry geometry;
    EXPECT_TRUE(readStreamHeader(in, params, geometry));
    Picture picture;
    BlockMaps maps;
    picture.allocate(geometry);
    maps.allocate(geometry);
    auto pass = std::make_unique<CodingPass>();
    initQuantMatrix(pass->quant, params.qualityIndex);
    pass->models.resetAllModels();
    startDecoder(pass->decoder, &in);
    decoded = decodeLuma(picture, maps, params, *pass);
    const size_t chroma = params.grayscale ? 0 : decodeChroma(picture, maps, params, *pass);
    if (chromaDecoded) *chromaDecoded = chroma;
    return {picture.samples().begin(), picture.samples().end()};
}

// A stream of the w x h crop at (x0, y0) of a sample.
// Pixels (x, y) where flat(x, y) are set to 128.
std::vector<uint8_t> encodedCrop(const std::string& sample, int x0, int y0, int w, int h,
                                 zavro_optimise optimise, const std::function<bool(int, int)>& flat = {}) {
    std::FILE* in = std::fopen((std::string(ZAVRO_SOURCE_DIR) + "/samples/" + sample).c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (!in) return {};
    const PnmImage image = readPnm(in);
    std::fclose(in);
    const size_t channels = image.colour ? 3 : 1;
    std::vector<uint8_t> pixels;
    for (int r = 0; r < h; ++r) {
        const uint8_t* row = image.samples.data() + (size_t(y0 + r) * size_t(image.width) + size_t(x0)) * channels;
        pixels.insert(pixels.end(), row, row + size_t(w) * channels);
    }
    if (flat)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (flat(x, y)) std::fill_n(pixels.begin() + ptrdiff_t((size_t(y) * size_t(w) + size_t(x)) * channels), channels, uint8_t{128});
    zavro_image input{};
    input.width = w;
    input.height = h;
    input.format = image.colour ? ZAVRO_RGB : ZAVRO_GREY;
    input.planes[0] = pixels.data();
    input.strides[0] = size_t(w) * channels;
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.optimise = optimise;
    return testing::encodedThroughApi(input, settings);
}

void expectSameEverywhere(const std::vector<uint8_t>& stream) {
    size_t rasterDecoded = 0, rasterChroma = 0;
    const auto raster = reconstruction(stream, decodeLumaPlane, rasterDecoded, decodeChromaPlanes, &rasterChroma);
    size_t decoded = 0;
    EXPECT_TRUE(reconstruction(stream, decodeLumaPlaneInWavefrontOrder, decoded) == raster) << "wavefront order";
    EXPECT_EQ(decoded, rasterDecoded);
    for (int threads : {2, 3, 8}) {
        ThreadPool pool(threads);
        // The lanes small pictures get, and as many as the rows allow.
        for (size_t pixelsPerLane : {kDecodePixelsPerLane, size_t(1)}) {
            const LumaDecode onPool = [&](Picture& picture, BlockMaps& maps, const CodingParams& params,
                                          CodingPass& p) {
                return decodeLumaPlaneOnPool(picture, maps, params, p, pool, {}, pixelsPerLane);
            };
            EXPECT_TRUE(reconstruction(stream, onPool, decoded) == raster)
                << threads << " threads, " << pixelsPerLane << " pixels per lane";
            EXPECT_EQ(decoded, rasterDecoded);
            const LumaDecode fromLeastSquares = [&](Picture& picture, BlockMaps& maps, const CodingParams& params,
                                                    CodingPass& p) {
                return decodeLumaPlaneOnPoolFromLeastSquares(picture, maps, params, p, pool, {}, pixelsPerLane);
            };
            EXPECT_TRUE(reconstruction(stream, fromLeastSquares, decoded) == raster)
                << "from the first least-squares block, " << threads << " threads, " << pixelsPerLane
                << " pixels per lane";
            EXPECT_EQ(decoded, rasterDecoded);
            const LumaDecode behindSyntax = [&](Picture& picture, BlockMaps& maps, const CodingParams& params,
                                                CodingPass& p) {
                return decodeLumaPlaneBehindSyntax(picture, maps, params, p, pool, {}, {}, {}, pixelsPerLane);
            };
            // The chroma read on one task and reconstructed behind it on another.
            const ChromaDecode chromaBehind = [&](Picture& picture, BlockMaps& maps, const CodingParams& params,
                                                  CodingPass& p) {
                ChromaBehindSyntax rows(picture, maps, params, p);
                size_t chroma = 0;
                pool.parallelFor(2, [&](size_t task) {
                    if (task == 0)
                        chroma = rows.read(p);
                    else
                        rows.reconstruct();
                });
                return chroma;
            };
            size_t chroma = 0;
            EXPECT_TRUE(reconstruction(stream, behindSyntax, decoded, chromaBehind, &chroma) == raster)
                << "behind the syntax, " << threads << " threads, " << pixelsPerLane << " pixels per lane";
            EXPECT_EQ(decoded, rasterDecoded);
            EXPECT_EQ(chroma, rasterChroma);
        }
    }
}

TEST(Wavefront, DecodeVectors) {
    for (const vectors::DecodeVector& v : vectors::kDecodeVectors) {
        SCOPED_TRACE(v.stream);
        expectSameEverywhere(readBytes(std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/decode/" + v.stream));
    }
}

TEST(Wavefront, OptimisedStreamsOfManyMacroblocks) {
    // Textured crops coded mostly by least squares, 20 and 16 macroblocks
    // wide.
    SCOPED_TRACE("camera -ov");
    expectSameEverywhere(encodedCrop("camera.pgm", 96, 352, 320, 80, ZAVRO_OPTIMISE_VISUAL));
    SCOPED_TRACE("coffee -or");
    expectSameEverywhere(encodedCrop("coffee.ppm", 150, 150, 256, 48, ZAVRO_OPTIMISE_MSE));
}

TEST(Wavefront, PlainStreamsWithLeastSquaresBlocks) {
    // An optimised stream read as a plain one: flat above and to the left,
    // its least-squares blocks start in the middle of its fourth row.
    std::vector<uint8_t> stream = encodedCrop("camera.pgm", 96, 352, 160, 96, ZAVRO_OPTIMISE_MSE,
                                              [](int x, int y) { return y < 48 || (y < 64 && x < 60); });
    ASSERT_GT(stream.size(), 3u);
    stream[2] = uint8_t(stream[2] & ~32);  // the optimised flag
    expectSameEverywhere(stream);
}

TEST(Wavefront, DamagedOptimisedStreams) {
    // Blocks that ask for modes their position cannot form (no row above, no
    // column to the left): the residual goes onto whatever the prediction
    // slot held, which in the raster decode is the last block of the pass
    // that formed that mode.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ZAVRO_SOURCE_DIR) + "/tests/syntax/damaged")) {
        if (entry.path().extension() != ".zavro") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // Twelve decodes on pools: a wrong reconstruction depends on how the
        // rows are scheduled (Threads.DamagedOptimisedStreamsDecodeTheSameAtEveryThreadCount
        // repeats whole decodes).
        expectSameEverywhere(readBytes(entry.path().string()));
        ++count;
    }
    EXPECT_GE(count, 8u);
}

TEST(Wavefront, DamagedPlainStreams) {
    // Plain streams with one bit flipped past the header, each the same on
    // every pool: some of them read prediction slots their position cannot
    // form, as the damaged optimised streams do.
    const std::vector<uint8_t> stream = encodedCrop("coffee.ppm", 150, 150, 160, 64, ZAVRO_OPTIMISE_NONE);
    ASSERT_GT(stream.size(), 200u);
    for (size_t bit = 8 * 8 + 5; bit < 8 * stream.size(); bit += 8 * stream.size() / 24 + 3) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        std::vector<uint8_t> damaged = stream;
        damaged[bit / 8] = uint8_t(damaged[bit / 8] ^ (1u << (bit % 8)));
        expectSameEverywhere(damaged);
    }
}

}  // namespace
}  // namespace zavro
