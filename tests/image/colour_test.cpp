#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "image/colour.h"
#include "image/thread_pool.h"

namespace zavro {
namespace {

struct Ycc {
    int y, cb, cr;
    bool operator==(const Ycc&) const = default;
};
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// One pixel through rgbToYcc444.
Ycc forward(Rgb c) {
    const uint8_t rgb[3] = {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
    uint8_t planar[3];
    rgbToYcc444(rgb, planar, 1, 1);
    return {planar[0], planar[1], planar[2]};
}

// One pixel through yccToRgb444 (padded 16 x 16 planes).
Rgb backward(Ycc c) {
    std::vector<uint8_t> planes(3 * 256, 0);
    planes[0] = uint8_t(c.y);
    planes[256] = uint8_t(c.cb);
    planes[512] = uint8_t(c.cr);
    uint8_t rgb[3];
    yccToRgb444(planes.data(), rgb, 16, 16, 1, 1);
    return {rgb[0], rgb[1], rgb[2]};
}

TEST(Colour, TablesPinned) {
    constexpr ColourTables t = buildColourTables();
    static_assert(t.rToY[255] == 4996725);
    static_assert(t.bToY[0] == 32768);
    static_assert(t.halfC[255] == 16744448);
    static_assert(t.crToR[0] == -179 && t.crToR[128] == 0 && t.crToR[255] == 178);
    static_assert(t.cbToB[0] == -227 && t.cbToB[255] == 225);
    static_assert(t.crToG[0] == 5990656 && t.cbToG[255] == -2831590);
    static_assert(t.rangeLimit[0] == 0 && t.rangeLimit[255] == 0 && t.rangeLimit[256] == 0);
    static_assert(t.rangeLimit[356] == 100 && t.rangeLimit[511] == 255 && t.rangeLimit[767] == 255);
    EXPECT_EQ(kColourTables.gToCb[2], -43418);
}

TEST(Colour, PrimariesAndGreysBothWays) {
    struct Case {
        Rgb in;
        Ycc ycc;
        Rgb back;
    };
    const Case cases[] = {
        {{255, 0, 0}, {76, 85, 255}, {254, 0, 0}},
        {{0, 255, 0}, {150, 44, 21}, {0, 255, 1}},
        {{0, 0, 255}, {29, 255, 107}, {0, 0, 254}},
        {{255, 255, 255}, {255, 128, 128}, {255, 255, 255}},
        {{0, 0, 0}, {0, 128, 128}, {0, 0, 0}},
        {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(forward(c.in), c.ycc) << c.in.r << "," << c.in.g << "," << c.in.b;
        EXPECT_EQ(backward(c.ycc), c.back) << c.in.r << "," << c.in.g << "," << c.in.b;
    }
}

// Chroma terms from the coefficients themselves, not from the tables.
int64_t cbTerm(const uint8_t* p) { return -11059 * p[0] - 21709 * p[1] + 32768 * p[2] + 8388608; }
int64_t crTerm(const uint8_t* p) { return 32768 * p[0] - 27439 * p[1] - 5329 * p[2] + 8388608; }

TEST(Colour, ChromaAveragingOverPartialBlocks) {
    // 3 x 3: one 2x2 block, one 1x2 block (last column), one 2x1 block (last
    // row), one single pixel.
    std::mt19937 random(3);
    std::array<uint8_t, 27> rgb;
    for (auto& v : rgb) v = uint8_t(random());
    std::array<uint8_t, 9 + 8> planar{};
    rgbToYcc420(rgb.data(), planar.data(), 3, 3);

    auto at = [&](int x, int y) { return rgb.data() + 3 * (3 * y + x); };
    struct Block {
        int x, y, columns, rows;
    };
    const Block blocks[4] = {{0, 0, 2, 2}, {2, 0, 1, 2}, {0, 2, 2, 1}, {2, 2, 1, 1}};
    for (int b = 0; b < 4; ++b) {
        int64_t cb = 0, cr = 0;
        const int count = blocks[b].columns * blocks[b].rows;
        for (int r = 0; r < blocks[b].rows; ++r)
            for (int c = 0; c < blocks[b].columns; ++c) {
                cb += cbTerm(at(blocks[b].x + c, blocks[b].y + r));
                cr += crTerm(at(blocks[b].x + c, blocks[b].y + r));
            }
        const int64_t divisor = 65536 * count;
        EXPECT_EQ(planar[9 + b], (cb + divisor / 2 - 1) / divisor) << "block " << b;
        EXPECT_EQ(planar[13 + b], (cr + divisor / 2 - 1) / divisor) << "block " << b;
    }
    // Luma is the same as at full resolution.
    std::array<uint8_t, 27> full{};
    rgbToYcc444(rgb.data(), full.data(), 3, 3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(planar[i], full[i]);
}

TEST(Colour, UniformBlockKeepsFullResolutionChroma) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 50; ++trial) {
        const uint8_t r = uint8_t(random()), g = uint8_t(random()), b = uint8_t(random());
        const uint8_t rgb[12] = {r, g, b, r, g, b, r, g, b, r, g, b};
        uint8_t planar[6];
        rgbToYcc420(rgb, planar, 2, 2);
        const Ycc one = forward({r, g, b});
        EXPECT_EQ(planar[4], one.cb);
        EXPECT_EQ(planar[5], one.cr);
    }
}

// The upsampled chroma sample at output column x, row j, written as one
// weighted sum: 9/16 nearest, 3/16 each for the two next, 1/16 diagonal,
// edges replicated, +8 on even and +7 on odd output columns.
int referenceUpsample(const uint8_t* plane, size_t stride, size_t width, size_t height, size_t x,
                      size_t j) {
    const size_t we = (width + 1) & ~size_t{1}, he = (height + 1) & ~size_t{1};
    const size_t columns = we / 2;
    const size_t nearRow = j / 2;
    const size_t farRow = (j == 0 || j == he - 1) ? nearRow : ((j & 1) ? nearRow + 1 : nearRow - 1);
    const size_t nearCol = x / 2;
    size_t farCol;
    if (x & 1)
        farCol = (nearCol + 1 < columns || columns == 1) ? nearCol + 1 : nearCol;
    else
        farCol = nearCol == 0 ? 0 : nearCol - 1;
    auto s = [&](size_t r, size_t c) { return int(plane[r * stride + c]); };
    const int sum = 9 * s(nearRow, nearCol) + 3 * s(nearRow, farCol) + 3 * s(farRow, nearCol) +
                    s(farRow, farCol);
    return (sum + ((x & 1) ? 7 : 8)) >> 4;
}

TEST(Colour, TriangularUpsamplingMatchesWeightedSum) {
    struct Size {
        size_t width, height;
    };
    std::mt19937 random(11);
    for (const Size size : {Size{1, 1}, Size{1, 5}, Size{2, 2}, Size{3, 3}, Size{4, 1}, Size{5, 7},
                            Size{16, 16}, Size{33, 18}, Size{70, 97}}) {
        const size_t pw = (size.width + 15) & ~size_t{15}, ph = (size.height + 15) & ~size_t{15};
        const size_t p = pw * ph;
        std::vector<uint8_t> planes(3 * p);
        for (auto& v : planes) v = uint8_t(random());
        // A flat grey luma makes R - Y a function of Cr alone, so every output
        // pixel shows the upsampled Cr through crToR, and B through Cb.
        std::fill(planes.begin(), planes.begin() + p, uint8_t{128});
        std::vector<uint8_t> rgb(3 * size.width * size.height);
        yccToRgb420(planes.data(), rgb.data(), pw, ph, size.width, size.height);
        std::vector<uint8_t> full(3 * p, 128);
        for (size_t j = 0; j < size.height; ++j) {
            for (size_t x = 0; x < size.width; ++x) {
                full[p + j * pw + x] = uint8_t(
                    referenceUpsample(planes.data() + p, pw / 2, size.width, size.height, x, j));
                full[2 * p + j * pw + x] = uint8_t(
                    referenceUpsample(planes.data() + 2 * p, pw / 2, size.width, size.height, x, j));
            }
        }
        std::vector<uint8_t> expected(rgb.size());
        yccToRgb444(full.data(), expected.data(), pw, ph, size.width, size.height);
        EXPECT_EQ(rgb, expected) << size.width << "x" << size.height;
        // Bands of rows on a pool: the same pixels.
        ThreadPool pool(3);
        std::vector<uint8_t> banded(rgb.size());
        yccToRgb420(planes.data(), banded.data(), pw, ph, size.width, size.height, &pool);
        EXPECT_EQ(banded, rgb) << size.width << "x" << size.height << " on a pool";
        yccToRgb444(full.data(), banded.data(), pw, ph, size.width, size.height, &pool);
        EXPECT_EQ(banded, expected) << size.width << "x" << size.height << " 4:4:4 on a pool";
    }
}

TEST(Colour, OnePixelWideImageUsesItsOwnRows) {
    // 1 x 4: chroma rows 0 and 1 hold 0 and 160 in column 0 (80 in the
    // padding column 1, which only invisible output columns read).
    const size_t pw = 16, ph = 16, p = pw * ph;
    std::vector<uint8_t> planes(3 * p, 128);
    for (size_t plane : {p, 2 * p}) {
        planes[plane + 0] = 0;
        planes[plane + 1] = 80;
        planes[plane + 8] = 160;
        planes[plane + 9] = 80;
    }
    uint8_t rgb[12];
    yccToRgb420(planes.data(), rgb, pw, ph, 1, 4);
    // Row 0: near row 0 only: v0 = 0 → (4 * 0 + 8) >> 4 = 0.
    // Row 1: near 0, far 1: v0 = 160 → 40. Row 2: near 1, far 0: v0 = 480 → 120.
    // Row 3 (last): near 1 only: v0 = 640 → 160.
    const int expectedCr[4] = {0, 40, 120, 160};
    for (int row = 0; row < 4; ++row) {
        const Rgb one = backward({128, expectedCr[row], expectedCr[row]});
        EXPECT_EQ(rgb[3 * row], one.r) << row;
        EXPECT_EQ(rgb[3 * row + 2], one.b) << row;
    }
}

}  // namespace
}  // namespace zavro
