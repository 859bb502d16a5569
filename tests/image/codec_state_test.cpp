/*
 * Checks the sizes computeGeometry derives from the image size and chroma mode, and where
 * allocatePlanes then puts the three planes. Both work in place on one CodecState, so the inputs
 * are set first, the geometry is computed next and the allocation follows.
 */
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
    // A 17 x 33 image pads to 32 x 48. Halved chroma is then 16 x 24, six 8 x 8 blocks per plane;
    // full chroma is 32 x 48, 24 blocks.
    const GeometryCase cases[] = {
        {1, 1, 0, 16, 16, 8, 8, 1, 1},
        {17, 33, 0, 32, 48, 16, 24, 6, 6},
        {17, 33, 1, 32, 48, 32, 48, 6, 24},
        {640, 480, 0, 640, 480, 320, 240, 1200, 1200},
    };
    for (const auto& c : cases) {
        CodecState s;
        s.geometry.width = c.width;
        s.geometry.height = c.height;
        s.params.fullChroma = c.fullChroma;
        computeGeometry(s);
        EXPECT_EQ(s.geometry.paddedWidth, c.paddedWidth);
        EXPECT_EQ(s.geometry.paddedHeight, c.paddedHeight);
        EXPECT_EQ(s.geometry.chromaWidth, c.chromaWidth);
        EXPECT_EQ(s.geometry.chromaHeight, c.chromaHeight);
        // Fatal on failure, since the pointer differences below mean nothing without the planes.
        ASSERT_TRUE(allocatePlanes(s));
        EXPECT_EQ(s.geometry.macroblockCount(), c.macroblocks);
        EXPECT_EQ(s.geometry.chromaBlockCount(), c.chromaBlocks);
        EXPECT_EQ(size_t(s.picture.cb.data - s.picture.luma.data), s.geometry.planeSize());
        EXPECT_EQ(size_t(s.picture.cr.data - s.picture.luma.data), 2 * s.geometry.planeSize());
    }
}

TEST(CodecState, LayoutOf640x480) {
    CodecState s;
    s.geometry.width = 640;
    s.geometry.height = 480;
    computeGeometry(s);
    EXPECT_EQ(s.geometry.planeSize(), 307200u);
    EXPECT_EQ(s.geometry.chromaPlaneSize(), 76800u);
    // Cr in a packed source buffer starts at P + K, in the reconstruction at 2P.
    EXPECT_EQ(s.geometry.planeSize() + s.geometry.chromaPlaneSize(), 384000u);
    EXPECT_EQ(2 * s.geometry.planeSize(), 614400u);
}

}  // namespace
}  // namespace zavro
