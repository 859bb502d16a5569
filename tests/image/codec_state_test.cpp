#include <gtest/gtest.h>

#include "image/codec_state.h"

namespace zavro {
namespace {

struct GeometryCase {
    int width, height, fullChroma;
    int paddedWidth, paddedHeight, chromaWidth, chromaHeight;
    size_t macroblocks, chromaBlocks;
};

TEST(CodecState, Geometry) {
    const GeometryCase cases[] = {
        {1, 1, 0, 16, 16, 8, 8, 1, 1},
        {17, 33, 0, 32, 48, 16, 24, 6, 6},
        {17, 33, 1, 32, 48, 32, 48, 6, 24},
        {640, 480, 0, 640, 480, 320, 240, 1200, 1200},
    };
    for (const auto& c : cases) {
        CodecState s;
        s.width = c.width;
        s.height = c.height;
        s.fullChroma = c.fullChroma;
        computeGeometry(s);
        EXPECT_EQ(s.paddedWidth, c.paddedWidth);
        EXPECT_EQ(s.paddedHeight, c.paddedHeight);
        EXPECT_EQ(s.chromaWidth, c.chromaWidth);
        EXPECT_EQ(s.chromaHeight, c.chromaHeight);
        ASSERT_TRUE(allocatePlanes(s));
        EXPECT_EQ(s.macroblockCount(), c.macroblocks);
        EXPECT_EQ(s.chromaBlockCount(), c.chromaBlocks);
        EXPECT_EQ(size_t(s.cbPlane - s.lumaPlane), s.planeSize());
        EXPECT_EQ(size_t(s.crPlane - s.lumaPlane), 2 * s.planeSize());
    }
}

TEST(CodecState, LayoutOf640x480) {
    CodecState s;
    s.width = 640;
    s.height = 480;
    computeGeometry(s);
    EXPECT_EQ(s.planeSize(), 307200u);
    EXPECT_EQ(s.chromaPlaneSize(), 76800u);
    // Cr in a packed source buffer starts at P + K, in the reconstruction at 2P.
    EXPECT_EQ(s.planeSize() + s.chromaPlaneSize(), 384000u);
    EXPECT_EQ(2 * s.planeSize(), 614400u);
}

}  // namespace
}  // namespace zavro
