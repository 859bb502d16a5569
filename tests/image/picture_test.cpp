/*
 * Checks that FrameGeometry::of gives the expected padded sizes, that a Picture and BlockMaps
 * allocated from it match them, and that a copied Picture points into a buffer of its own. The
 * geometry comes first, as both allocations take their sizes from it.
 */
#include <gtest/gtest.h>

#include "image/block_maps.h"
#include "image/picture.h"

namespace zavro {
namespace {

struct GeometryCase {
    int width, height, fullChroma;
    int paddedWidth, paddedHeight, chromaWidth, chromaHeight;
    size_t macroblocks, chromaBlocks;
};

TEST(Picture, Geometry) {
    const GeometryCase cases[] = {
        {1, 1, 0, 16, 16, 8, 8, 1, 1},
        {17, 33, 0, 32, 48, 16, 24, 6, 6},
        {17, 33, 1, 32, 48, 32, 48, 6, 24},
        {640, 480, 0, 640, 480, 320, 240, 1200, 1200},
    };
    for (const auto& c : cases) {
        const FrameGeometry g = FrameGeometry::of(c.width, c.height, c.fullChroma != 0);
        EXPECT_EQ(g.paddedWidth, c.paddedWidth);
        EXPECT_EQ(g.paddedHeight, c.paddedHeight);
        EXPECT_EQ(g.chromaWidth, c.chromaWidth);
        EXPECT_EQ(g.chromaHeight, c.chromaHeight);
        EXPECT_EQ(g.macroblockCount(), c.macroblocks);
        EXPECT_EQ(g.chromaBlockCount(), c.chromaBlocks);
        Picture picture;
        picture.allocate(g);
        EXPECT_EQ(size_t(picture.cb.data - picture.luma.data), g.planeSize());
        EXPECT_EQ(size_t(picture.cr.data - picture.luma.data), 2 * g.planeSize());
        // Chroma rows are packed at the chroma width although the planes start a full luma plane
        // apart: at 17 x 33 with halved chroma, Cb fills 16 x 24 = 384 of the 1536 samples before
        // Cr.
        EXPECT_EQ(picture.cb.stride, size_t(c.chromaWidth));
        BlockMaps maps;
        maps.allocate(g);
        EXPECT_EQ(maps.macroblocks.size(), c.macroblocks);
        EXPECT_EQ(maps.chromaBlocks.size(), c.chromaBlocks);
        // One flag per padded luma sample, so 256 even for a 1 x 1 image.
        EXPECT_EQ(maps.reconMap.flags().size(), g.planeSize());
    }
}

TEST(Picture, LayoutOf640x480) {
    const FrameGeometry g = FrameGeometry::of(640, 480, false);
    EXPECT_EQ(g.planeSize(), 307200u);
    EXPECT_EQ(g.chromaPlaneSize(), 76800u);
    // Cr in a packed source buffer starts at P + K, in the reconstruction at 2P.
    EXPECT_EQ(g.planeSize() + g.chromaPlaneSize(), 384000u);
    EXPECT_EQ(2 * g.planeSize(), 614400u);
}

TEST(Picture, ACopyHasItsOwnBuffer) {
    Picture picture;
    picture.allocate(FrameGeometry::of(20, 18, false));
    picture.cb.at(3, 4) = 7;
    const Picture copy = picture;
    picture.cb.at(3, 4) = 9;
    EXPECT_EQ(copy.cb.at(3, 4), 7);
    // This distance would also hold for pointers still aimed at the source's buffer; the sample
    // check above and the pointer check below rule that out.
    EXPECT_EQ(size_t(copy.cr.data - copy.luma.data), 2 * copy.luma.size());
    EXPECT_NE(copy.luma.data, picture.luma.data);
}

}  // namespace
}  // namespace zavro
