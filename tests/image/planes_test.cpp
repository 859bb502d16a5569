/*
 * Checks preparePlanes, which turns a tightly packed planar image into one or four edge-padded
 * source buffers, and the two undo functions, which flip decoded planes back in place. Bit 0 of a
 * variant number mirrors top to bottom and bit 1 left to right; an orientation code is 4 * luma
 * variant + chroma variant. The tests compare against the unpadded Image, and reconstructionOf
 * carries prepared buffers over to the plane layout that the undo functions work on.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "api/codec_run.h"
#include "image/planes.h"

namespace zavro {
namespace {

// A planar image with random samples and its geometry.
struct Image {
    int width, height;
    bool fullChroma;
    // cw x ch is the visible chroma size, cs x cp the padded one, with cs also the row stride. A 5
    // x 2 image with halved chroma has 3 x 1 visible samples in an 8 x 8 plane.
    int paddedWidth, paddedHeight, cw, ch, cs, cp;
    std::vector<uint8_t> planar;

    Image(int w, int h, bool full, unsigned seed) : width(w), height(h), fullChroma(full) {
        paddedWidth = padTo16(w);
        paddedHeight = padTo16(h);
        cw = full ? w : (w + 1) / 2;
        ch = full ? h : (h + 1) / 2;
        cs = full ? paddedWidth : paddedWidth / 2;
        cp = full ? paddedHeight : paddedHeight / 2;
        // Only visible samples are stored, with no padding between rows or planes, so the strides
        // here are width and cw, not the padded ones.
        planar.resize(size_t(w) * h + 2 * size_t(cw) * ch);
        std::mt19937 random(seed);
        for (auto& v : planar) v = uint8_t(random());
    }
    size_t p() const { return size_t(paddedWidth) * paddedHeight; }
    // Visible sample of the image itself: plane 0 luma, 1 Cb, 2 Cr.
    uint8_t sample(int plane, int x, int y) const {
        if (plane == 0) return planar[size_t(y) * width + x];
        return planar[size_t(width) * height + size_t(plane - 1) * cw * ch + size_t(y) * cw + x];
    }
};

std::vector<std::vector<uint8_t>> prepare(const Image& image, bool variants) {
    const size_t count = variants ? 4 : 1;
    // Each buffer has room for three full planes, though halved chroma fills only half of that.
    // The non-zero fill lets a sample that preparePlanes failed to write show up as a mismatch.
    std::vector<std::vector<uint8_t>> buffers(count, std::vector<uint8_t>(3 * image.p(), 0xEE));
    std::array<uint8_t*, 4> pointers{};
    // The vectors are all built by now, so these addresses stay valid. The span passed below
    // covers just the first count entries and leaves the null ones out.
    for (size_t k = 0; k < count; ++k) pointers[k] = buffers[k].data();
    preparePlanes(image.planar.data(), image.width, image.height,
                  std::span<uint8_t* const>(pointers.data(), count), image.paddedWidth,
                  image.paddedHeight, variants, image.fullChroma);
    return buffers;
}

// Sample (x, y) of a plane of a source buffer.
uint8_t sourceAt(const Image& image, const std::vector<uint8_t>& buffer, int plane, int x, int y) {
    if (plane == 0) return buffer[size_t(y) * image.paddedWidth + x];
    // Cr follows Cb directly here: for 17 x 33 with halved chroma, P = 1536 and K = 384, so Cb
    // starts at 1536 and Cr at 1920.
    const size_t start = image.p() + size_t(plane - 1) * image.cs * image.cp;
    return buffer[start + size_t(y) * image.cs + x];
}

TEST(Planes, ThreeByTwoVariantsAndPadding) {
    Image image(3, 2, false, 0);
    const uint8_t a = 'a', b = 'b', c = 'c', d = 'd', e = 'e', f = 'f';
    // Replaces the six luma samples only; the chroma stays random and is not checked in this test.
    std::copy_n(std::array<uint8_t, 6>{a, b, c, d, e, f}.begin(), 6, image.planar.begin());
    const auto buffers = prepare(image, true);
    const std::array<std::array<uint8_t, 6>, 4> visible = {{
        {a, b, c, d, e, f},
        {d, e, f, a, b, c},
        {c, b, a, f, e, d},
        {f, e, d, c, b, a},
    }};
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(sourceAt(image, buffers[k], 0, x, y), visible[k][3 * y + x])
                    << "variant " << k;
    // Variant 0: row 0 continues with c; rows 2..15 repeat row 1 (d e f f ...).
    for (int x = 3; x < 16; ++x) EXPECT_EQ(sourceAt(image, buffers[0], 0, x, 0), c);
    // Includes the corner right of and below the image, which must repeat the bottom right sample
    // f.
    for (int y = 2; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(sourceAt(image, buffers[0], 0, x, y), x == 0 ? d : (x == 1 ? e : f));
}

// Every variant, every plane, every padded sample against the flip and
// edge-replication rules.
void checkVariants(const Image& image) {
    const auto buffers = prepare(image, true);
    for (int k = 0; k < 4; ++k) {
        for (int plane = 0; plane < 3; ++plane) {
            // Chroma is mirrored within its own visible size, which for odd dimensions is rounded
            // up.
            const int w = plane ? image.cw : image.width, h = plane ? image.ch : image.height;
            const int stride = plane ? image.cs : image.paddedWidth;
            const int rows = plane ? image.cp : image.paddedHeight;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < stride; ++x) {
                    // Clamping comes before mirroring because padding repeats the edge of the
                    // flipped image, not of the original. With w = 3 and variant 2, x = 10 clamps
                    // to 2 and mirrors to 0, so the right padding holds the original's leftmost
                    // sample.
                    int vx = std::min(x, w - 1), vy = std::min(y, h - 1);
                    if (k & 1) vy = h - 1 - vy;
                    if (k & 2) vx = w - 1 - vx;
                    ASSERT_EQ(sourceAt(image, buffers[k], plane, x, y), image.sample(plane, vx, vy))
                        << image.width << "x" << image.height << " full " << image.fullChroma
                        << " variant " << k << " plane " << plane << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(Planes, VariantsOfManySizes) {
    struct Size {
        int width, height;
    };
    unsigned seed = 1;
    for (const Size s : {Size{1, 1}, Size{3, 2}, Size{16, 16}, Size{32, 48}, Size{17, 33},
                         Size{5, 9}, Size{31, 1}})
        for (bool full : {false, true}) checkVariants(Image(s.width, s.height, full, seed++));
}

TEST(Planes, MultipleOfSixteenHasNoPadding) {
    Image image(32, 16, false, 9);
    const auto buffers = prepare(image, false);
    // Every byte of the three packed planes comes from the image, in order.
    const size_t used = image.p() + 2 * size_t(image.cs) * image.cp;
    // Here P = 512 and K = 128, so the first 768 bytes are compared; the rest of the 1536-byte
    // buffer is beyond the packed planes.
    EXPECT_TRUE(std::equal(buffers[0].begin(), buffers[0].begin() + used, image.planar.begin()));
}

TEST(Planes, OddWidthChromaFlipReversesVisibleSamples) {
    Image image(5, 2, false, 4);  // visible chroma 3 x 1
    const auto buffers = prepare(image, true);
    for (int x = 0; x < 3; ++x) {
        // Mirroring runs over the 3 visible columns, not the stride of 8, which would bring
        // padding into view.
        EXPECT_EQ(sourceAt(image, buffers[2], 1, x, 0), image.sample(1, 2 - x, 0));
        EXPECT_EQ(sourceAt(image, buffers[2], 2, x, 0), image.sample(2, 2 - x, 0));
    }
}

// Reconstruction planes (Cb at P, Cr at 2P) holding variant lumaVariant for
// luma and chromaVariant for chroma, as a decoder would reconstruct them.
DecodedPicture reconstructionOf(const Image& image, int lumaVariant, int chromaVariant) {
    DecodedPicture state;
    state.params.fullChroma = image.fullChroma;
    state.geometry = FrameGeometry::of(image.width, image.height, image.fullChroma);
    // The planes take their size from the geometry, so it has to be set before this call and
    // before the copies below.
    state.picture.allocate(state.geometry);
    const auto buffers = prepare(image, true);
    const size_t p = image.p(), k = size_t(image.cs) * image.cp;
    std::copy_n(buffers[lumaVariant].begin(), p, state.picture.luma.data);
    std::copy_n(buffers[chromaVariant].begin() + p, k, state.picture.cb.data);
    // Cr moves from P + K in the source buffer to its own place at 2P in the picture.
    std::copy_n(buffers[chromaVariant].begin() + p + k, k, state.picture.cr.data);
    // Luma variant 3 with chroma variant 1 gives 13. This only records the flips; the samples stay
    // flipped until the undo functions run.
    state.params.orientation = 4 * lumaVariant + chromaVariant;
    return state;
}

TEST(Planes, UndoingFlipsRestoresTheImage) {
    for (bool full : {false, true}) {
        // With halved chroma the visible chroma is 4 x 3, so its height is odd as well.
        const Image image(7, 5, full, full ? 21 : 22);  // odd height: middle row stays put
        for (int luma = 0; luma < 4; ++luma) {
            for (int chroma = 0; chroma < 4; ++chroma) {
                // Built anew for each pair, because the undo functions overwrite the planes.
                DecodedPicture state = reconstructionOf(image, luma, chroma);
                undoLumaFlips(state.picture, state.geometry, state.params);
                undoChromaFlips(state.picture, state.geometry, state.params);
                // Only visible samples are compared: the padding still repeats the edges of the
                // flipped image.
                for (int y = 0; y < image.height; ++y)
                    for (int x = 0; x < image.width; ++x)
                        ASSERT_EQ(state.picture.luma.data[y * state.geometry.paddedWidth + x], image.sample(0, x, y))
                            << "orientation " << state.params.orientation;
                for (int y = 0; y < image.ch; ++y)
                    for (int x = 0; x < image.cw; ++x) {
                        ASSERT_EQ(state.picture.cb.data[y * state.geometry.chromaWidth + x], image.sample(1, x, y));
                        ASSERT_EQ(state.picture.cr.data[y * state.geometry.chromaWidth + x], image.sample(2, x, y));
                    }
            }
        }
    }
}

TEST(Planes, OrientationCodesTouchOnlyTheirPlanesAndTheVisibleArea) {
    const Image image(6, 3, false, 30);
    struct Case {
        int code;
        bool lumaChanged, chromaChanged;
    };
    // Code 12 is luma 3 and chroma 0, 5 is 1 and 1, and 3 is luma 0 and chroma 3.
    for (const Case c : {Case{12, true, false}, Case{5, true, true}, Case{0, false, false},
                         Case{3, false, true}}) {
        // The planes start unflipped, so undoing a flip that never happened changes them and shows
        // which planes a code reaches.
        DecodedPicture state = reconstructionOf(image, 0, 0);
        const std::vector<uint8_t> before(state.picture.samples().begin(), state.picture.samples().end());
        state.params.orientation = c.code;
        undoLumaFlips(state.picture, state.geometry, state.params);
        undoChromaFlips(state.picture, state.geometry, state.params);
        const size_t p = state.geometry.planeSize();
        const bool lumaSame = std::equal(before.begin(), before.begin() + p, state.picture.samples().begin());
        // Runs from P to the end of the buffer and so covers Cb and Cr together.
        const bool chromaSame = std::equal(before.begin() + p, before.end(), state.picture.samples().begin() + p);
        EXPECT_EQ(!lumaSame, c.lumaChanged) << c.code;
        EXPECT_EQ(!chromaSame, c.chromaChanged) << c.code;
        // Padding is never touched: column 6.. of luma and 3.. of chroma.
        for (int y = 0; y < 16; ++y)
            for (int x = 6; x < 16; ++x) ASSERT_EQ(state.picture.luma.data[y * 16 + x], before[y * 16 + x]) << c.code;
        for (int y = 0; y < 8; ++y)
            for (int x = 3; x < 8; ++x) ASSERT_EQ(state.picture.cb.data[y * 8 + x], before[p + y * 8 + x]) << c.code;
    }
}

TEST(Planes, VerticalFlipOfOddHeightKeepsMiddleRow) {
    const Image image(4, 3, false, 40);
    DecodedPicture state = reconstructionOf(image, 0, 0);
    // Code 4 is luma variant 1, top to bottom only. Rows start at 0, 16 and 32, so the first and
    // last swap and the one at 16 stays.
    state.params.orientation = 4;
    undoLumaFlips(state.picture, state.geometry, state.params);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(state.picture.luma.data[16 + x], image.sample(0, x, 1));
        EXPECT_EQ(state.picture.luma.data[x], image.sample(0, x, 2));
        EXPECT_EQ(state.picture.luma.data[32 + x], image.sample(0, x, 0));
    }
}

TEST(Planes, EmptyImages) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
        for (bool full : {false, true}) {
            // With either side zero the chroma has no samples either, as (0 + 1) / 2 is 0. The
            // planar vector is then empty, its data() may be null, and there is no edge sample to
            // replicate.
            const Image image(w, h, full, 2);
            const auto buffers = prepare(image, true);
            EXPECT_EQ(buffers[0].size(), 3 * image.p());
            // Variant 3 for both asks for flips in both directions, so each mirroring loop meets a
            // zero width or height.
            DecodedPicture state = reconstructionOf(image, 3, 3);
            undoLumaFlips(state.picture, state.geometry, state.params);
            undoChromaFlips(state.picture, state.geometry, state.params);
        }
    }
}

}  // namespace
}  // namespace zavro
