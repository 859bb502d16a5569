#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "filter/deblock.h"
#include "filter/filter_tables.h"
#include "image/test_frame.h"
#include "image/thread_pool.h"

namespace zavro {
namespace {

using testing::TestFrame;

CodingParams qpParams(int lumaQp, int chromaQp) {
    CodingParams params;
    params.lumaQp = lumaQp;
    params.chromaQp = chromaQp;
    return params;
}

void fillRandom(uint8_t* p, size_t n, uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(d(rng));
}

TEST(DeblockTables, ListedEntries) {
    auto lumaRow = [](int h) { return h - kLumaDeblockFirstH; };
    // h, B1, B2, C0, T
    const int rows[][5] = {{22, 13, 0, 1, 0},  {28, 41, 0, 1, 0},   {29, 44, 1, 1, 0},  {31, 47, 4, 1, 0},
                           {32, 37, 1, 2, 0},  {34, 49, 1, 2, 0},   {35, 61, 3, 2, 1},  {36, 53, 6, 2, 1},
                           {40, 65, 9, 3, 1},  {41, 256, 9, 4, 1},  {43, 256, 9, 5, 1}, {46, 256, 12, 7, 1},
                           {47, 256, 13, 8, 2}, {49, 256, 17, 10, 2}, {50, 256, 20, 13, 2}};
    for (const auto& r : rows) {
        EXPECT_EQ(lumaInnerBound[lumaRow(r[0])], r[1]) << r[0];
        EXPECT_EQ(lumaOuterBound[lumaRow(r[0])], r[2]) << r[0];
        EXPECT_EQ(lumaEdgeClip[lumaRow(r[0])], r[3]) << r[0];
        EXPECT_EQ(lumaSideClip[lumaRow(r[0])], r[4]) << r[0];
    }
    for (int h = 41; h <= 50; ++h) EXPECT_EQ(lumaInnerBound[lumaRow(h)], 256);
    for (int h = 22; h <= 28; ++h) EXPECT_EQ(lumaOuterBound[lumaRow(h)], 0);
    for (int h = 22; h <= 34; ++h) EXPECT_EQ(lumaSideClip[lumaRow(h)], 0);

    // h, A, K
    const int chroma[][3] = {{18, 0, 1},  {22, 0, 1},  {23, 8, 1},  {24, 8, 1},  {25, 11, 1}, {27, 11, 2},
                             {29, 11, 2}, {30, 11, 3}, {33, 11, 4}, {35, 11, 5}, {36, 15, 6}, {37, 15, 7},
                             {38, 19, 8}, {39, 19, 8}, {40, 22, 9}};
    for (const auto& r : chroma) {
        EXPECT_EQ(chromaRampBound[r[0] - kChromaDeblockFirstH], r[1]) << r[0];
        EXPECT_EQ(chromaEdgeClip[r[0] - kChromaDeblockFirstH], r[2]) << r[0];
    }
    // B by h, and through chromaQp: below 56, 56..67, 68..75, 76 and above.
    EXPECT_EQ(chromaFlatBound(27), 1);
    EXPECT_EQ(chromaFlatBound(28), 2);
    EXPECT_EQ(chromaFlatBound(33), 2);
    EXPECT_EQ(chromaFlatBound(34), 3);
    EXPECT_EQ(chromaFlatBound(37), 3);
    EXPECT_EQ(chromaFlatBound(38), 4);
    EXPECT_EQ(chromaFlatBound(55 >> 1), 1);
    EXPECT_EQ(chromaFlatBound(56 >> 1), 2);
    EXPECT_EQ(chromaFlatBound(67 >> 1), 2);
    EXPECT_EQ(chromaFlatBound(68 >> 1), 3);
    EXPECT_EQ(chromaFlatBound(75 >> 1), 3);
    EXPECT_EQ(chromaFlatBound(76 >> 1), 4);
}

using Line = std::array<int, 6>;  // p2 p1 p0 | q0 q1 q2

// Runs one luma segment over a 16x16 picture whose every row is `line`
// around the vertical edge at column 8 and returns row 0 afterwards (and
// checks that all 8 rows of the segment agree and the rows below are kept).
Line lumaVertical(int lumaQp, const Line& line) {
    TestFrame s(16, 16);
    CodingParams params = qpParams(lumaQp, 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) s.picture.luma.data[r * 16 + c] = uint8_t(line[std::clamp(c - 5, 0, 5)]);
    deblockLumaSegment(s.picture.luma, params.lumaQp, 0, 0, VerticalEdge, 2);
    Line out;
    for (int i = 0; i < 6; ++i) out[i] = s.picture.luma.data[5 + i];
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int expected = r < 8 && c >= 5 && c <= 10 ? out[c - 5] : line[std::clamp(c - 5, 0, 5)];
            EXPECT_EQ(s.picture.luma.data[r * 16 + c], expected) << r << "," << c;
        }
    return out;
}

// The same across a horizontal edge at row 4 (offset 1), columns 8..15.
Line lumaHorizontal(int lumaQp, const Line& line) {
    TestFrame s(16, 16);
    CodingParams params = qpParams(lumaQp, 0);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) s.picture.luma.data[r * 16 + c] = uint8_t(line[std::clamp(r - 1, 0, 5)]);
    deblockLumaSegment(s.picture.luma, params.lumaQp, 0, 8, HorizontalEdge, 1);
    Line out;
    for (int i = 0; i < 6; ++i) out[i] = s.picture.luma.data[(1 + i) * 16 + 8];
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const int expected = c >= 8 && r >= 1 && r <= 6 ? out[r - 1] : line[std::clamp(r - 1, 0, 5)];
            EXPECT_EQ(s.picture.luma.data[r * 16 + c], expected) << r << "," << c;
        }
    return out;
}

TEST(DeblockLuma, SegmentFilterResults) {
    struct Case {
        int lumaQp;
        Line in, out;
    };
    const Case cases[] = {
        // h 22: no side corrections, edge correction clipped to 1.
        {44, {100, 100, 100, 110, 110, 110}, {100, 100, 101, 109, 110, 110}},
        {44, {110, 110, 110, 100, 100, 100}, {110, 110, 109, 101, 100, 100}},
        // Arithmetic shift: (5 * -2 + 8) >> 4 = -1, not 0.
        {44, {102, 102, 102, 100, 100, 100}, {102, 102, 101, 101, 100, 100}},
        // Inner gradient at the bound: |p1 - p0| = 13 = B1 leaves the line.
        {44, {100, 113, 100, 110, 110, 110}, {100, 113, 100, 110, 110, 110}},
        {44, {100, 100, 100, 110, 123, 110}, {100, 100, 100, 110, 123, 110}},
        {44, {100, 112, 100, 110, 110, 110}, {100, 112, 101, 109, 110, 110}},
        // No test on |p0 - q0|: a large step is still corrected.
        {44, {0, 0, 0, 200, 200, 200}, {0, 0, 1, 199, 200, 200}},
        // Below h 22 nothing happens.
        {43, {100, 100, 100, 110, 110, 110}, {100, 100, 100, 110, 110, 110}},
        // h 28: B2 = 0, still clip 1; h 29: T = 0 but each passing side
        // test widens the clip by one.
        {56, {100, 100, 100, 140, 140, 140}, {100, 100, 101, 139, 140, 140}},
        {58, {100, 100, 100, 140, 140, 140}, {100, 100, 103, 137, 140, 140}},
        {58, {101, 100, 100, 140, 140, 140}, {101, 100, 102, 138, 140, 140}},
        // h 50: side corrections clipped to 2, clip 13 + 2.
        {100, {100, 100, 100, 110, 110, 110}, {100, 102, 103, 107, 108, 110}},
        // Edge correction from the unmodified p1, q1; p0 limited to 255.
        {100, {255, 255, 250, 245, 0, 245}, {255, 253, 255, 230, 2, 245}},
        // h 41 (B1 = 256): every line passes the gradient test.
        {82, {0, 255, 0, 255, 0, 255}, {0, 254, 6, 249, 1, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lumaVertical(c.lumaQp, c.in), c.out) << "qp " << c.lumaQp;
        EXPECT_EQ(lumaHorizontal(c.lumaQp, c.in), c.out) << "qp " << c.lumaQp;
    }
}

// Runs one chroma segment at the left edge of the block at (8, 0) of a
// 16x16-luma picture (8x8 chroma planes are too small: use 32x32, chroma
// 16x16), every row of both planes holding `line` around column 8.
std::pair<Line, Line> chromaVertical(int chromaQp, const Line& cr, const Line& cb) {
    TestFrame s(32, 32);
    CodingParams params = qpParams(0, chromaQp);
    const int w = s.geometry.chromaWidth;
    for (int r = 0; r < s.geometry.chromaHeight; ++r)
        for (int c = 0; c < w; ++c) {
            s.picture.cr.data[r * w + c] = uint8_t(cr[std::clamp(c - 5, 0, 5)]);
            s.picture.cb.data[r * w + c] = uint8_t(cb[std::clamp(c - 5, 0, 5)]);
        }
    deblockChromaSegment(s.picture.cr, s.picture.cb, params.chromaQp, 0, 8, VerticalEdge);
    Line outCr, outCb;
    for (int i = 0; i < 6; ++i) {
        outCr[i] = s.picture.cr.data[5 + i];
        outCb[i] = s.picture.cb.data[5 + i];
    }
    for (int r = 0; r < s.geometry.chromaHeight; ++r)
        for (int c = 0; c < w; ++c) {
            const bool inside = r < 8 && c >= 5 && c <= 10;
            EXPECT_EQ(s.picture.cr.data[r * w + c], inside ? outCr[c - 5] : cr[std::clamp(c - 5, 0, 5)]);
            EXPECT_EQ(s.picture.cb.data[r * w + c], inside ? outCb[c - 5] : cb[std::clamp(c - 5, 0, 5)]);
        }
    return {outCr, outCb};
}

TEST(DeblockChroma, SegmentFilterResults) {
    struct Case {
        int chromaQp;
        Line in, out;
    };
    const Case cases[] = {
        // h 17: nothing.
        {35, {100, 100, 100, 110, 110, 110}, {100, 100, 100, 110, 110, 110}},
        // h 18..22: A = 0, every line gets the correction clipped to 1.
        {36, {100, 100, 100, 101, 101, 101}, {100, 100, 100, 101, 101, 101}},
        {36, {100, 100, 100, 110, 110, 110}, {100, 100, 101, 109, 110, 110}},
        {45, {100, 100, 100, 102, 102, 102}, {100, 100, 101, 101, 102, 102}},
        // h 23: a step below A = 8 on flat sides becomes a ramp.
        {46, {100, 100, 100, 106, 106, 106}, {100, 102, 103, 103, 104, 106}},
        {46, {106, 106, 106, 100, 100, 100}, {106, 105, 103, 103, 101, 100}},
        // Step 8 is not below A: clipped correction instead.
        {46, {100, 100, 100, 108, 108, 108}, {100, 100, 101, 107, 108, 108}},
        // B = 1 needs exact flatness (K = 2 at h 27); B = 2 (chromaQp 56)
        // allows a difference of 1.
        {54, {100, 101, 100, 106, 106, 106}, {100, 101, 102, 104, 106, 106}},
        {56, {100, 101, 100, 106, 106, 106}, {100, 102, 103, 103, 104, 106}},
        // h 40: K = 9.
        {80, {0, 0, 0, 200, 200, 200}, {0, 0, 9, 191, 200, 200}},
        {80, {100, 100, 100, 120, 120, 120}, {100, 105, 110, 110, 115, 120}},
    };
    for (const auto& c : cases) {
        const auto [cr, cb] = chromaVertical(c.chromaQp, c.in, c.in);
        EXPECT_EQ(cr, c.out) << "qp " << c.chromaQp;
        EXPECT_EQ(cb, c.out) << "qp " << c.chromaQp;
    }
    // Each plane with its own content.
    const auto [cr, cb] = chromaVertical(46, {100, 100, 100, 106, 106, 106}, {50, 50, 50, 60, 60, 60});
    EXPECT_EQ(cr, (Line{100, 102, 103, 103, 104, 106}));
    EXPECT_EQ(cb, (Line{50, 50, 51, 59, 60, 60}));
}

TEST(DeblockLuma, SegmentsOutsideThePlaneAreIgnored) {
    TestFrame s(16, 16);
    CodingParams params = qpParams(100, 80);
    fillRandom(s.picture.samples().data(), s.picture.samples().size(), 7, 0, 255);
    const std::vector<uint8_t> before(s.picture.samples().begin(), s.picture.samples().end());
    deblockLumaSegment(s.picture.luma, params.lumaQp, 0, 0, VerticalEdge, 0);    // left picture edge
    deblockLumaSegment(s.picture.luma, params.lumaQp, 0, 0, HorizontalEdge, 0);  // top picture edge
    deblockLumaSegment(s.picture.luma, params.lumaQp, 0, 16, VerticalEdge, 0);   // right picture edge
    deblockLumaSegment(s.picture.luma, params.lumaQp, 12, 0, VerticalEdge, 2);   // rows 12..19
    deblockChromaSegment(s.picture.cr, s.picture.cb, params.chromaQp, 0, 0, VerticalEdge);
    deblockChromaSegment(s.picture.cr, s.picture.cb, params.chromaQp, 0, 8, HorizontalEdge);
    EXPECT_TRUE(std::ranges::equal(s.picture.samples(), before));
}

void randomRecords(TestFrame& s, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < s.geometry.macroblockCount(); ++i) {
        MacroblockInfo& mb = s.maps.macroblocks[i];
        mb.split = uint8_t(rng() % 3 != 0);
        for (int k = 0; k < 4; ++k) mb.blockKind[k] = mb.split ? uint8_t(2 + rng() % 5) : 0;
    }
}

// The luma edges of the macroblock at (x, y), written out as the list of
// (row, column, direction, offset) calls in filtering order.
std::vector<std::tuple<int, int, EdgeDirection, int>> lumaEdgeList(const TestFrame& s) {
    std::vector<std::tuple<int, int, EdgeDirection, int>> list;
    const int mbw = s.geometry.paddedWidth / 16;
    for (int y = 0; y < s.geometry.paddedHeight; y += 16)
        for (int x = 0; x < s.geometry.paddedWidth; x += 16) {
            const MacroblockInfo& mb = s.maps.macroblocks[(y / 16) * mbw + x / 16];
            auto in = [&](int i) { return mb.split == 1 && mb.blockKind[i] == 2; };
            if (x > 0) list.emplace_back(y, x, VerticalEdge, 0), list.emplace_back(y + 8, x, VerticalEdge, 0);
            if (in(0)) list.emplace_back(y, x, VerticalEdge, 1);
            if (in(2)) list.emplace_back(y + 8, x, VerticalEdge, 1);
            list.emplace_back(y, x, VerticalEdge, 2), list.emplace_back(y + 8, x, VerticalEdge, 2);
            if (in(1)) list.emplace_back(y, x, VerticalEdge, 3);
            if (in(3)) list.emplace_back(y + 8, x, VerticalEdge, 3);
            if (y > 0) list.emplace_back(y, x, HorizontalEdge, 0), list.emplace_back(y, x + 8, HorizontalEdge, 0);
            if (in(0)) list.emplace_back(y, x, HorizontalEdge, 1);
            if (in(1)) list.emplace_back(y, x + 8, HorizontalEdge, 1);
            list.emplace_back(y, x, HorizontalEdge, 2), list.emplace_back(y, x + 8, HorizontalEdge, 2);
            if (in(2)) list.emplace_back(y, x, HorizontalEdge, 3);
            if (in(3)) list.emplace_back(y, x + 8, HorizontalEdge, 3);
        }
    return list;
}

TEST(DeblockPicture, FollowsTheEdgeOrder) {
    for (int lumaQp : {60, 84, 100}) {
        TestFrame s(48, 40);
        CodingParams params = qpParams(lumaQp, 80);
        randomRecords(s, uint32_t(lumaQp));
        // Smooth random content, so that many lines pass the tests and the
        // order of overlapping edges shows.
        std::mt19937 rng(uint32_t(lumaQp) + 1);
        for (size_t i = 0; i < s.picture.samples().size(); ++i) s.picture.samples()[i] = uint8_t(100 + rng() % 12);
        TestFrame expected = s;
        for (const auto& [y, x, dir, offset] : lumaEdgeList(expected))
            deblockLumaSegment(expected.picture.luma, params.lumaQp, y, x, dir, offset);
        for (int y = 0; y < expected.geometry.chromaHeight; y += 8)
            for (int x = 0; x < expected.geometry.chromaWidth; x += 8) {
                if (x > 0)
                    deblockChromaSegment(expected.picture.cr, expected.picture.cb, params.chromaQp, y, x,
                                         VerticalEdge);
                if (y > 0)
                    deblockChromaSegment(expected.picture.cr, expected.picture.cb, params.chromaQp, y, x,
                                         HorizontalEdge);
            }
        const std::vector<uint8_t> before(s.picture.samples().begin(), s.picture.samples().end());
        deblockPicture(s.picture, s.maps, params, params.lumaQp);
        EXPECT_FALSE(std::ranges::equal(s.picture.samples(), before));
        EXPECT_TRUE(std::ranges::equal(s.picture.samples(), expected.picture.samples())) << "qp " << lumaQp;
    }
}

TEST(DeblockPicture, FilteredEdgesOfSplitAndUnsplitMacroblocks) {
    // Two macroblocks side by side; every column pair (c - 1, c) carries a
    // step of 8 between two flat halves, tested one column at a time.
    auto changedRows = [](int column, bool split, uint8_t kind0, uint8_t kind2) {
        TestFrame s(32, 16);
        CodingParams params = qpParams(100, 0);
        s.maps.macroblocks[1].split = split;
        s.maps.macroblocks[1].blockKind[0] = kind0;
        s.maps.macroblocks[1].blockKind[2] = kind2;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 32; ++c) s.picture.luma.data[r * 32 + c] = c < column ? 100 : 108;
        deblockPicture(s.picture, s.maps, params, params.lumaQp);
        // Rows 5..10 are also reached by the middle horizontal edge; look at
        // the others only.
        int rows = 0;
        for (int r = 0; r < 16; ++r) rows |= (s.picture.luma.data[r * 32 + column] != 108) << r;
        return rows & ~0x07E0;
    };
    EXPECT_EQ(changedRows(16, false, 0, 0), 0xF81F);  // macroblock edge
    EXPECT_EQ(changedRows(24, false, 0, 0), 0xF81F);  // middle 8-pixel edge
    EXPECT_EQ(changedRows(20, false, 0, 0), 0);       // no 4-pixel edges unsplit
    EXPECT_EQ(changedRows(20, true, 2, 0), 0x001F);   // upper 8x8 block has 4x4 blocks
    EXPECT_EQ(changedRows(20, true, 0, 0), 0);
    EXPECT_EQ(changedRows(20, true, 3, 2), 0xF800);
    EXPECT_EQ(changedRows(20, true, 2, 2), 0xF81F);
    EXPECT_EQ(changedRows(20, false, 2, 2), 0);       // kinds of an unsplit record are ignored
    EXPECT_EQ(changedRows(28, true, 2, 2), 0);        // inner 1 and 3 are 0
}

TEST(DeblockPicture, StrengthThresholdsAndFlatPictures) {
    for (int qp : {43, 44}) {
        TestFrame s(32, 32);
        CodingParams params = qpParams(qp, qp - 8);
        randomRecords(s, 3);
        fillRandom(s.picture.samples().data(), s.picture.samples().size(), 5, 100, 104);
        const std::vector<uint8_t> before(s.picture.samples().begin(), s.picture.samples().end());
        deblockPicture(s.picture, s.maps, params, params.lumaQp);
        const bool lumaSame =
            std::equal(before.begin(), before.begin() + s.geometry.planeSize(), s.picture.samples().begin());
        const bool chromaSame = std::equal(before.begin() + s.geometry.planeSize(), before.end(),
                                           s.picture.samples().begin() + s.geometry.planeSize());
        EXPECT_EQ(lumaSame, qp == 43);
        EXPECT_EQ(chromaSame, qp == 43);  // chromaQp 35 or 36
    }
    // A flat picture stays flat at every strength.
    for (int qp : {44, 70, 100}) {
        TestFrame s(48, 32);
        CodingParams params = qpParams(qp, 80);
        randomRecords(s, 9);
        std::fill(s.picture.samples().begin(), s.picture.samples().end(), uint8_t{77});
        deblockPicture(s.picture, s.maps, params, params.lumaQp);
        for (uint8_t v : s.picture.samples()) ASSERT_EQ(v, 77);
    }
}

TEST(DeblockPicture, RowsInPiecesAndPlanesApart) {
    // The rows of each plane filtered a few at a time in order (as the
    // decoder does behind the reconstruction), and the chroma planes one by
    // one or side by side on a pool, give the whole picture's filter. Smooth content, so that
    // most lines are filtered and an edge filtered out of order shows.
    for (int lumaQp : {60, 100}) {
        TestFrame s(528, 200);
        const CodingParams params = qpParams(lumaQp, 80);
        randomRecords(s, uint32_t(lumaQp));
        std::mt19937 rng(uint32_t(lumaQp) + 7);
        for (uint8_t& v : s.picture.samples()) v = uint8_t(96 + rng() % 16);
        // The whole plane, then both chroma planes block by block.
        TestFrame expected = s;
        deblockLumaPlane(expected.picture.luma, expected.maps.macroblocks, lumaQp);
        deblockChromaPlanes(expected.picture.cr, expected.picture.cb, params.chromaQp);
        TestFrame pieces = s;
        for (const auto& [first, end] : {std::pair{0, 1}, {1, 1}, {1, 4}, {4, 12}, {12, 20}})
            deblockLumaRows(pieces.picture.luma, pieces.maps.macroblocks, lumaQp, first, end);
        for (const auto& [first, end] : {std::pair{0, 2}, {2, 3}, {3, 20}})
            deblockChromaRows(pieces.picture.cb, params.chromaQp, first, end);
        deblockChromaPlane(pieces.picture.cr, params.chromaQp);
        EXPECT_TRUE(std::ranges::equal(pieces.picture.samples(), expected.picture.samples())) << "qp " << lumaQp;
        TestFrame onPool = s;
        ThreadPool pool(3);
        deblockPicture(onPool.picture, onPool.maps, params, lumaQp, &pool);
        EXPECT_TRUE(std::ranges::equal(onPool.picture.samples(), expected.picture.samples())) << "qp " << lumaQp;
    }
}

TEST(DeblockPicture, GreyscaleLeavesChromaAlone) {
    TestFrame s(32, 32);
    CodingParams params = qpParams(100, 80);
    params.grayscale = 1;
    fillRandom(s.picture.samples().data(), s.picture.samples().size(), 11, 90, 130);
    const std::vector<uint8_t> before(s.picture.samples().begin(), s.picture.samples().end());
    deblockPicture(s.picture, s.maps, params, params.lumaQp);
    EXPECT_TRUE(std::equal(before.begin() + s.geometry.planeSize(), before.end(),
                           s.picture.samples().begin() + s.geometry.planeSize()));
    EXPECT_FALSE(std::equal(before.begin(), before.begin() + s.geometry.planeSize(), s.picture.samples().begin()));
}

}  // namespace
}  // namespace zavro
