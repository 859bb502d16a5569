// Streams that end early: the block layers decode what the data holds, stop
// at the block during which the coder runs past the end of its data and
// conceal that block and every later one (DC prediction, no residual); the
// costliest crafted payload decodes exactly and within the stated number of
// decisions per byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bitstream/stream_header.h"
#include "syntax/chroma_layer.h"
#include "image/block_maps.h"
#include "image/picture.h"
#include "syntax/crafted_stream.h"
#include "syntax/luma_layer.h"

namespace zavro {
namespace {

using testing::CraftedStream;
using testing::craftMaximalMagnitudes;

// The 9 header bytes of a plain "ZA" stream at quality index 60, chroma QP
// 54, as the crafted streams have.
std::string plainHeader(int width, int height, bool grey) {
    StreamHeader h;
    h.streamVariant = kVariantZA;
    h.grayscale = grey ? 1 : 0;
    h.qualityIndex = 60;
    h.chromaQp = 54;
    h.width = width;
    h.height = height;
    const StreamHeaderBytes bytes = headerBytes(h);
    return std::string(bytes.begin(), bytes.end());
}

// A decoder of the stream as the library starts one: the header read into
// the parameters and the geometry, the planes allocated, the coder started
// on the payload after the header.
struct Decoder {
    CodingParams params;
    FrameGeometry geometry;
    Picture picture;
    BlockMaps maps;
    std::unique_ptr<CodingPass> pass = std::make_unique<CodingPass>();
    std::string bytes;
    ByteSource input;

    Decoder(const std::string& header, const std::string& payload) {
        bytes = header + payload;
        input = ByteSource(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_TRUE(readStreamHeader(input, params, geometry));
        picture.allocate(geometry);
        maps.allocate(geometry);
        initQuantMatrix(pass->quant, params.qualityIndex);
        pass->models.resetAllModels();
        startDecoder(pass->decoder, &input);
    }
    uint8_t luma(int x, int y) const {
        return picture.luma.data[size_t(y) * size_t(geometry.paddedWidth) + size_t(x)];
    }
};

TEST(CraftedPayload, DecodesExactlyAtTheWorkBound) {
    const int macroblocks = 3;
    const CraftedStream crafted = craftMaximalMagnitudes(16 * macroblocks, 16, macroblocks);
    ASSERT_FALSE(crafted.payload.empty());
    EXPECT_EQ(crafted.header, plainHeader(16 * macroblocks, 16, true));
    Decoder d(crafted.header, crafted.payload);
    EXPECT_EQ(decodeLumaPlane(d.picture, d.maps, d.params, *d.pass), size_t(macroblocks));
    EXPECT_FALSE(pastEndOfData(d.pass->decoder));
    // The last macroblock's levels, as crafted.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(std::abs(d.pass->levels.levels16[i]), 16383) << i;

    // The decisions per byte of the payload: within what the coder allows,
    // and close to it (the models halve at 100, so a run pays at best
    // log2(99/50) bits for 49 decisions, about 398 decisions per byte).
    const double decisions = double(macroblocks) * double(testing::kCraftedLevelDecisions);
    const double perByte = decisions / double(crafted.payload.size());
    EXPECT_LE(perByte, 8 * testing::kMaxDecisionsPerBit);
    EXPECT_GE(perByte, 380.0);
}

TEST(Concealment, StartsAtTheMacroblockWhereTheDataEnds) {
    // Three crafted macroblocks of a picture of 8 x 3: the fourth is cut off.
    const CraftedStream crafted = craftMaximalMagnitudes(128, 48, 3);
    Decoder d(crafted.header, crafted.payload);
    EXPECT_EQ(decodeLumaPlane(d.picture, d.maps, d.params, *d.pass), 3u);
    EXPECT_TRUE(pastEndOfData(d.pass->decoder));
    const int32_t perRow = d.geometry.paddedWidth / 16;
    for (int mb = 3; mb < 24; ++mb) {
        SCOPED_TRACE(mb);
        const int x0 = 16 * (mb % perRow), y0 = 16 * (mb / perRow);
        const MacroblockInfo& info = d.maps.macroblocks[mb];
        EXPECT_EQ(info.split, 0);
        EXPECT_EQ(info.mode16, Dc);
        EXPECT_EQ(info.coded16, 0);
        // Flat: the DC prediction without residual.
        for (int y = y0; y < y0 + 16; ++y)
            for (int x = x0; x < x0 + 16; ++x) ASSERT_EQ(d.luma(x, y), d.luma(x0, y0));
        for (int y = y0; y < y0 + 16; ++y)
            for (int x = x0; x < x0 + 16; ++x) EXPECT_EQ(d.maps.reconMap.flags()[size_t(y) * 128 + size_t(x)], 1);
    }
}

TEST(Concealment, NoDataGivesMidGreyEverywhere) {
    // Nothing after the header: no block has data; colour planes included.
    for (bool grey : {true, false}) {
        Decoder d(plainHeader(40, 24, grey), "");
        EXPECT_EQ(decodeLumaPlane(d.picture, d.maps, d.params, *d.pass), 0u);
        if (!grey) {
            EXPECT_EQ(decodeChromaPlanes(d.picture, d.maps, d.params, *d.pass), 0u);
        }
        for (size_t i = 0; i < d.geometry.planeSize(); ++i) ASSERT_EQ(d.picture.luma.data[i], 128) << i;
        if (!grey) {
            for (size_t i = 0; i < d.geometry.chromaPlaneSize(); ++i) {
                ASSERT_EQ(d.picture.cb.data[i], 128) << i;
                ASSERT_EQ(d.picture.cr.data[i], 128) << i;
            }
            for (size_t i = 0; i < d.geometry.chromaBlockCount(); ++i) {
                EXPECT_EQ(d.maps.chromaBlocks[i].kind, KindIntra8);
                EXPECT_EQ(d.maps.chromaBlocks[i].codedCr + d.maps.chromaBlocks[i].codedCb, 0);
            }
        }
    }
}

}  // namespace
}  // namespace zavro
