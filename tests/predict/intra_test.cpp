/*
 * Checks intra prediction of luma blocks of 16, 8 and 4 samples and of 8x8 chroma blocks, along
 * with the flat variants. Luma tests fill a picture with seeded noise, mark regions as
 * reconstructed, run the predictor and compare the mode slots and their valid flags. A table of
 * function pointers lets one test body serve the three luma sizes. Expected values come from
 * formulas restated here, from hand-computed numbers, or from a second picture arranged so that
 * both must predict the same. Chroma calls take no reconstruction map, so there the position in
 * the plane decides which neighbours exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "image/test_frame.h"
#include "predict/chroma_predict.h"
#include "predict/intra.h"

namespace zavro {
namespace {

// The whole picture holds noise from the start, so marking a region changes what the predictor may
// use and not the samples themselves. Two pictures with the same size and seed hold equal samples,
// which the comparison tests depend on.
struct TestPicture {
    testing::TestFrame frame;
    PredictionBuffers buffers;
    TestPicture(int width, int height, unsigned seed) : frame(width, height) {
        std::mt19937 rng(seed);
        for (auto& v : frame.picture.samples()) v = uint8_t(rng());
    }
    uint8_t& pixel(int x, int y) { return frame.picture.luma.data[size_t(y) * frame.geometry.paddedWidth + x]; }
    // The rectangle is in luma samples: left, top, width, height.
    void mark(int x, int y, int w, int h) { frame.maps.reconMap.mark(x, y, w, h); }
};

using Predictor = void (*)(const Plane&, const ReconMap&, PredictionBuffers&, int, int, int);

// One row per block size. The buffers keep a separate array and flag list for each size, so slot
// and flags pick the ones that match predict; a row that mixed sizes would compare the wrong data.
struct Size {
    int n;
    Predictor predict;
    int32_t* (*slot)(PredictionBuffers&, int);
    int32_t* (*flags)(PredictionBuffers&);
};

const Size kSizes[] = {
    {16, predictIntra16, [](PredictionBuffers& b, int m) { return b.pred16[m]; },
     [](PredictionBuffers& b) { return b.valid16; }},
    {8, predictIntra8, [](PredictionBuffers& b, int m) { return b.pred8[m]; },
     [](PredictionBuffers& b) { return b.valid8; }},
    {4, predictIntra4, [](PredictionBuffers& b, int m) { return b.pred4[m]; },
     [](PredictionBuffers& b) { return b.valid4; }},
};

TEST(LumaIntra, FirstBlockIsDc128Only) {
    for (const Size& s : kSizes) {
        TestPicture p(32, 32, 1);
        for (int m = 0; m < 9; ++m) {
            // Flags and slots get known values first. The flag must then drop from 1 to 0 for a
            // mode that can't be used, while its slot must still read 7.
            s.flags(p.buffers)[m] = 1;
            for (int i = 0; i < s.n * s.n; ++i) s.slot(p.buffers, m)[i] = 7;
        }
        s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, 0, 0, AllModes);
        for (int m = 0; m < 9; ++m) {
            EXPECT_EQ(s.flags(p.buffers)[m], m == Dc ? 1 : 0) << s.n << " mode " << m;
            for (int i = 0; i < s.n * s.n; ++i) EXPECT_EQ(s.slot(p.buffers, m)[i], m == Dc ? 128 : 7);
        }
    }
}

// Smoothed left column of a block without an above neighbour.
std::vector<int> smoothedLeftOnly(TestPicture& p, int n, int x, int y) {
    // Both vectors count from 1, matching L[1]..L[n] with L[0] as the corner; entry 0 stays unused
    // because this block has no row above.
    std::vector<int> l(n + 1), s(n + 1);
    for (int i = 0; i < n; ++i) l[i + 1] = p.pixel(x - 1, y + i);
    // Blocks of 4 predict from the raw samples, without smoothing.
    if (n == 4) return l;
    // The weights are 19-20-19 over 58 for size 16 and 1-2-1 over 4 for size 8, so they sum to the
    // divisor and a flat column stays flat.
    const int outer = n == 16 ? 19 : 1, centre = n == 16 ? 20 : 2, div = n == 16 ? 58 : 4;
    // At either end the sample itself stands in for its missing neighbour, so its weight is outer
    // + centre. For size 8 with l[1] = 10 and l[2] = 20 this gives (3 * 10 + 20 + 2) / 4 = 13.
    s[1] = ((outer + centre) * l[1] + outer * l[2] + div / 2) / div;
    for (int i = 2; i < n; ++i) s[i] = (outer * l[i - 1] + centre * l[i] + outer * l[i + 1] + div / 2) / div;
    s[n] = (outer * l[n - 1] + (outer + centre) * l[n] + div / 2) / div;
    return s;
}

TEST(LumaIntra, TopRowWithLeftNeighbour) {
    for (const Size& s : kSizes) {
        TestPicture p(64, 32, 2);
        // Marking the block to the left is enough: at y = 0 there is no row above, so just the
        // modes built from the left column can be valid.
        p.mark(0, 0, s.n, s.n);
        s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, s.n, 0, AllModes);
        for (int m = 0; m < 9; ++m)
            EXPECT_EQ(s.flags(p.buffers)[m], (m == Horizontal || m == Dc || m == HorizontalUp) ? 1 : 0)
                << s.n << " mode " << m;
        const std::vector<int> l = smoothedLeftOnly(p, s.n, s.n, 0);
        int sum = 0;
        for (int i = 1; i <= s.n; ++i) sum += l[i];
        const int lg = s.n == 16 ? 4 : (s.n == 8 ? 3 : 2);
        // With one side present, Dc averages n samples, so the shift is log2(n) and the rounding
        // term n / 2.
        const int dc = (sum + s.n / 2) >> lg;
        for (int i = 0; i < s.n * s.n; ++i) {
            EXPECT_EQ(s.slot(p.buffers, Dc)[i], dc);
            EXPECT_EQ(s.slot(p.buffers, Horizontal)[i], l[i / s.n + 1]);
        }
        // HorizontalUp repeats the last left reference where c + 2r > 2N - 3.
        for (int r = 0; r < s.n; ++r)
            for (int c = 0; c < s.n; ++c)
                if (c + 2 * r > 2 * s.n - 3) {
                    // For N = 4 the condition is c + 2r > 5, which takes in the last two pixels of
                    // row 2 and the whole of row 3.
                    EXPECT_EQ(s.slot(p.buffers, HorizontalUp)[s.n * r + c], l[s.n]);
                }
    }
}

TEST(LumaIntra, ConstantNeighboursGiveTheConstant) {
    for (const Size& s : kSizes) {
        for (int v : {0, 1, 77, 128, 254, 255}) {
            TestPicture p(64, 64, 3);
            std::memset(p.frame.picture.luma.data, v, p.frame.geometry.planeSize());
            // These two marks cover the left, corner, above and above-right neighbours of a block
            // at (16, 16) for all three sizes. That is why the nine modes must come out valid.
            p.mark(0, 0, 64, 16);
            p.mark(0, 16, 16, 16);
            s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, 16, 16, AllModes);
            for (int m = 0; m < 9; ++m) {
                ASSERT_EQ(s.flags(p.buffers)[m], 1) << s.n << " mode " << m;
                // Smoothing and averaging with rounding must not shift a flat area, and the values
                // next to 0 and 255 would reveal an off-by-one.
                for (int i = 0; i < s.n * s.n; ++i) ASSERT_EQ(s.slot(p.buffers, m)[i], v) << s.n << " mode " << m;
            }
        }
    }
}

// The smoothed corner and above-right ends, seen through DiagonalDownRight's
// diagonal and DiagonalDownLeft's bottom-right pixel (p[2N-2], p[2N-1]).
TEST(LumaIntra, SmoothedCornerAndAboveRightEnd) {
    for (const Size& s : kSizes) {
        // Size 4 uses raw references, so it has no smoothed ends to check.
        if (s.n == 4) continue;
        TestPicture p(96, 64, 10);
        p.mark(0, 0, 96, 32);
        p.mark(0, 32, 32, 32);
        // At (32, 32) the marked areas supply 2n samples above, n on the left and the corner.
        const int x = 32, y = 32, n = s.n;
        const int outer = n == 16 ? 19 : 1, centre = n == 16 ? 20 : 2, div = n == 16 ? 58 : 4;
        // f3 is the inner three-tap filter and fl the one for the last sample, where b also
        // replaces the neighbour beyond it. For size 8, f3(10, 20, 40) = (10 + 40 + 40 + 2) / 4 =
        // 23 and fl(10, 20) = (10 + 60 + 2) / 4 = 18.
        auto f3 = [&](int a, int b, int c) { return (outer * a + centre * b + outer * c + div / 2) / div; };
        auto fl = [&](int a, int b) { return (outer * a + (outer + centre) * b + div / 2) / div; };
        auto t = [&](int i) { return int(p.pixel(x + i - 1, y - 1)); };  // T[i], T[0] the corner
        auto l = [&](int i) { return int(p.pixel(x - 1, y + i - 1)); };  // L[i], L[0] the corner
        // The corner is filtered between its two neighbours, the first sample above and the first
        // on the left, so the references behave as one line bent around the corner.
        const int corner = f3(t(1), t(0), l(1));
        const int top0 = f3(t(0), t(1), t(2)), left0 = f3(l(0), l(1), l(2));
        // t counts from 1 while p counts from 0, so p[2N-1] comes from t(2 * n), the last
        // above-right sample.
        const int topLast = fl(t(2 * n - 1), t(2 * n)), topBeforeLast = f3(t(2 * n - 2), t(2 * n - 1), t(2 * n));
        s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, x, y, AllModes);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(s.slot(p.buffers, DiagonalDownRight)[(n + 1) * i], (top0 + 2 * corner + left0 + 2) >> 2) << n;
        // The last pixel has no reference after p[2N-1], so that one is counted three times: once
        // more in place of the missing sample, on top of its centre weight of 2.
        EXPECT_EQ(s.slot(p.buffers, DiagonalDownLeft)[n * n - 1], (topBeforeLast + 3 * topLast + 2) >> 2) << n;
    }
}

// A block whose above-right samples are missing predicts as if they were
// present and equal to the last above sample.
void expectReplicatedAboveRight(const Size& s, TestPicture& missing, int x, int y, TestPicture& present) {
    // Clearing the single flag at (x + n, y - 1) must make the whole above-right run count as
    // missing. For size 16 the rest of that run is still marked, so this also shows that the first
    // sample decides.
    missing.frame.maps.reconMap.flags()[size_t(y - 1) * missing.frame.geometry.paddedWidth + x + s.n] = 0;
    s.predict(missing.frame.picture.luma, missing.frame.maps.reconMap, missing.buffers, x, y, AllModes);
    // Changing the samples in the second picture, not the first, leaves the real above-right noise
    // in place where a wrong read would be noticed.
    for (int i = 0; i < s.n; ++i) present.pixel(x + s.n + i, y - 1) = missing.pixel(x + s.n - 1, y - 1);
    s.predict(present.frame.picture.luma, present.frame.maps.reconMap, present.buffers, x, y, AllModes);
    // The two pictures must match elsewhere in their references, so the caller builds them with
    // the same size and seed.
    for (int m = 0; m < 9; ++m) {
        ASSERT_EQ(s.flags(missing.buffers)[m], 1);
        ASSERT_EQ(s.flags(present.buffers)[m], 1);
        for (int i = 0; i < s.n * s.n; ++i)
            ASSERT_EQ(s.slot(missing.buffers, m)[i], s.slot(present.buffers, m)[i]) << s.n << " mode " << m;
    }
}

TEST(LumaIntra, AboveRightNotReconstructedIsReplicated) {
    for (const Size& s : kSizes) {
        // The bottom-right block of the top-left quadrant of a 2N square.
        TestPicture a(64, 64, 4), b(64, 64, 4);
        for (TestPicture* p : {&a, &b}) {
            p->mark(0, 0, 64, 16);
            p->mark(0, 16, 16, 48);
        }
        b.mark(32, 16, 16, 16);  // makes (x + N, y - 1) reconstructed in b
        // Gives (16, 16) for size 16, (24, 24) for size 8 and (20, 20) for size 4.
        const int x = 16 + (s.n == 16 ? 0 : s.n), y = 16 + (s.n == 16 ? 0 : s.n);
        if (s.n != 16) {
            // Marks the three blocks that come before this one in the square: the two on top, then
            // the bottom-left one.
            a.mark(16, 16, 2 * s.n, s.n);
            a.mark(16, 16 + s.n, s.n, s.n);
            b.mark(16, 16, 2 * s.n, s.n);
            b.mark(16, 16 + s.n, s.n, s.n);
            // For size 4 the run starts at (24, 19), outside the other marked areas, so it needs a
            // mark of its own.
            b.mark(x + s.n, y - 1, s.n, 1);
        }
        expectReplicatedAboveRight(s, a, x, y, b);
    }
}

TEST(LumaIntra, LastColumnReplicatesAboveRight) {
    for (const Size& s : kSizes) {
        // Same content in a plane 16 wider, with the above-right area filled.
        TestPicture narrow(48, 48, 5), wide(64, 48, 5);
        // The planes differ in width, so an equal seed alone does not promise equal samples at
        // equal coordinates. Copying the 48 shared columns does.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) wide.pixel(x, y) = narrow.pixel(x, y);
        narrow.mark(0, 0, 48, 16);
        wide.mark(0, 0, 64, 16);
        narrow.mark(0, 16, 48 - s.n, s.n);
        wide.mark(0, 16, 48 - s.n, s.n);
        // x + n is 48, the first column outside the narrow plane but still inside the wide one.
        const int x = 48 - s.n, y = 16;
        s.predict(narrow.frame.picture.luma, narrow.frame.maps.reconMap, narrow.buffers, x, y, AllModes);
        for (int i = 0; i < s.n; ++i) wide.pixel(x + s.n + i, y - 1) = narrow.pixel(x + s.n - 1, y - 1);
        s.predict(wide.frame.picture.luma, wide.frame.maps.reconMap, wide.buffers, x, y, AllModes);
        for (int m = 0; m < 9; ++m)
            for (int i = 0; i < s.n * s.n; ++i)
                ASSERT_EQ(s.slot(narrow.buffers, m)[i], s.slot(wide.buffers, m)[i]) << s.n << " mode " << m;
    }
}

TEST(LumaIntra, SingleModeRequests) {
    for (const Size& s : kSizes) {
        TestPicture p(64, 64, 6);
        p.mark(0, 0, 64, 16);
        p.mark(0, 16, 16, 16);
        // A single mode equals the same slot of an AllModes request.
        TestPicture q(64, 64, 6);
        q.mark(0, 0, 64, 16);
        q.mark(0, 16, 16, 16);
        s.predict(q.frame.picture.luma, q.frame.maps.reconMap, q.buffers, 16, 16, AllModes);
        for (int m = 0; m < 9; ++m) {
            // Each call asks for one mode and must leave the flags of earlier calls alone. After
            // the loop all nine are 1, which the last check of this test relies on.
            s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, 16, 16, m);
            EXPECT_EQ(s.flags(p.buffers)[m], 1);
            EXPECT_EQ(0, std::memcmp(s.slot(p.buffers, m), s.slot(q.buffers, m), sizeof(int32_t) * s.n * s.n));
        }
        // An unavailable mode: flag 0, slot unchanged, other flags untouched.
        TestPicture t(64, 64, 6);
        // The block at (16, 0) has a left neighbour but no row above, so Vertical can't be
        // predicted.
        t.mark(0, 0, 16, 16);
        for (int m = 0; m < 9; ++m) s.flags(t.buffers)[m] = 5;
        for (int i = 0; i < s.n * s.n; ++i) s.slot(t.buffers, Vertical)[i] = 9;
        s.predict(t.frame.picture.luma, t.frame.maps.reconMap, t.buffers, 16, 0, Vertical);
        EXPECT_EQ(s.flags(t.buffers)[Vertical], 0);
        // Starts at 1 because Vertical is mode 0, the one whose flag was just cleared.
        for (int m = 1; m < 9; ++m) EXPECT_EQ(s.flags(t.buffers)[m], 5);
        for (int i = 0; i < s.n * s.n; ++i) EXPECT_EQ(s.slot(t.buffers, Vertical)[i], 9);
        // Least squares, or any number that is no mode, changes nothing.
        PredictionBuffers before;
        // The buffers of all three sizes are saved, so a write into another size's slots is caught
        // too.
        std::memcpy(before.pred16, p.buffers.pred16, sizeof before.pred16);
        std::memcpy(before.pred8, p.buffers.pred8, sizeof before.pred8);
        std::memcpy(before.pred4, p.buffers.pred4, sizeof before.pred4);
        for (int m : {int(LeastSquares), -1, 11}) {
            s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, 0, 0, m);
            EXPECT_EQ(0, std::memcmp(before.pred16, p.buffers.pred16, sizeof before.pred16));
            EXPECT_EQ(0, std::memcmp(before.pred8, p.buffers.pred8, sizeof before.pred8));
            EXPECT_EQ(0, std::memcmp(before.pred4, p.buffers.pred4, sizeof before.pred4));
            for (int k = 0; k < 9; ++k) EXPECT_EQ(s.flags(p.buffers)[k], 1);
        }
    }
}

TEST(LumaIntra, OutsideThePlaneReadsNothing) {
    for (const Size& s : kSizes) {
        TestPicture p(32, 32, 7);
        for (int m = 0; m < 9; ++m) s.flags(p.buffers)[m] = 1;
        // The AllModes request has to clear the nine flags. The Dc request after it starts from a
        // cleared flag and must not set it again.
        s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, 32, 0, AllModes);
        s.predict(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, 0, -s.n, Dc);
        for (int m = 0; m < 9; ++m) EXPECT_EQ(s.flags(p.buffers)[m], 0);
    }
}

// Hand-computed 4x4 predictions (raw references): corner M = 10, above
// 20 40 60 80 100 120 140 160, left 30 50 70 90.
TEST(LumaIntra, FourByFourEquations) {
    TestPicture p(32, 32, 8);
    p.mark(0, 0, 32, 4);
    p.mark(0, 4, 4, 4);
    p.pixel(3, 3) = 10;
    // Eight samples are set: four above the block and four above-right. Together with the marked
    // strip they make all nine modes available.
    for (int i = 0; i < 8; ++i) p.pixel(4 + i, 3) = uint8_t(20 + 20 * i);
    for (int i = 0; i < 4; ++i) p.pixel(3, 4 + i) = uint8_t(30 + 20 * i);
    predictIntra4(p.frame.picture.luma, p.frame.maps.reconMap, p.buffers, 4, 4, AllModes);
    // Rows are in mode order. Dc is (200 + 240 + 4) >> 3 = 55, the diagonal of mode 4 is (20 + 2 *
    // 10 + 30 + 2) >> 2 = 18, and the last pixel of mode 3 is (140 + 3 * 160 + 2) >> 2 = 155.
    const int32_t want[9][16] = {
        {20, 40, 60, 80, 20, 40, 60, 80, 20, 40, 60, 80, 20, 40, 60, 80},
        {30, 30, 30, 30, 50, 50, 50, 50, 70, 70, 70, 70, 90, 90, 90, 90},
        {55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55, 55},
        {40, 60, 80, 100, 60, 80, 100, 120, 80, 100, 120, 140, 100, 120, 140, 155},
        {18, 23, 40, 60, 30, 18, 23, 40, 50, 30, 18, 23, 70, 50, 30, 18},
        {15, 30, 50, 70, 18, 23, 40, 60, 30, 15, 30, 50, 50, 18, 23, 40},
        {20, 18, 23, 40, 40, 30, 20, 18, 60, 50, 40, 30, 80, 70, 60, 50},
        {30, 50, 70, 90, 40, 60, 80, 100, 50, 70, 90, 110, 60, 80, 100, 120},
        {40, 50, 60, 70, 60, 70, 80, 85, 80, 85, 90, 90, 90, 90, 90, 90},
    };
    for (int m = 0; m < 9; ++m)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(p.buffers.pred4[m][i], want[m][i]) << "mode " << m << " at " << i;
}

TEST(LumaIntra, Flat8) {
    TestPicture p(32, 32, 9);
    for (int v : {0, 255, 100}) {
        // The corner at (7, 7) keeps its noise; the expected mean comes from these 16 samples
        // alone.
        for (int i = 0; i < 8; ++i) p.pixel(8 + i, 7) = p.pixel(7, 8 + i) = uint8_t(v);
        for (int m = 0; m < 3; ++m) p.buffers.valid8[m] = 9;
        predictFlat8(p.frame.picture.luma, p.buffers, 8, 8);
        EXPECT_EQ(p.buffers.valid8[0], 1);
        // Slots 1 and 2 hold the mean minus and plus one, and each is valid while it stays within
        // 0..255. At v = 0 slot 1 would need -1, and at v = 255 slot 2 would need 256.
        EXPECT_EQ(p.buffers.valid8[1], v >= 1 ? 1 : 0);
        EXPECT_EQ(p.buffers.valid8[2], v <= 254 ? 1 : 0);
        EXPECT_EQ(p.buffers.pred8[0][63], v);
        if (v == 100) {
            EXPECT_EQ(p.buffers.pred8[1][0], 99);
            EXPECT_EQ(p.buffers.pred8[2][0], 101);
        }
    }
    // Raw samples, (s + 8) >> 4, no ReconMap test.
    int s = 0;
    for (int i = 0; i < 8; ++i) {
        p.pixel(16 + i, 15) = uint8_t(3 * i);
        p.pixel(15, 16 + i) = uint8_t(200 - i);
        // The pairs add up to 1656, so the expected value is (1656 + 8) >> 4 = 104.
        s += 3 * i + 200 - i;
    }
    predictFlat8(p.frame.picture.luma, p.buffers, 16, 16);
    EXPECT_EQ(p.buffers.pred8[0][0], (s + 8) >> 4);
}

// ---- chroma ----

struct ChromaPlanes {
    testing::TestFrame frame;  // 4:2:0: chromaWidth = width / 2
    PredictionBuffers buffers;
    explicit ChromaPlanes(int width, unsigned seed) : frame(width, 32) {
        std::mt19937 rng(seed);
        for (auto& v : frame.picture.samples()) v = uint8_t(rng());
    }
    uint8_t& cr(int x, int y) { return frame.picture.cr.data[size_t(y) * frame.geometry.chromaWidth + x]; }
    uint8_t& cb(int x, int y) { return frame.picture.cb.data[size_t(y) * frame.geometry.chromaWidth + x]; }
};

TEST(ChromaPredict, FirstPositionIsDc128Only) {
    ChromaPlanes p(32, 1);
    predictChroma(p.frame.picture.cr, p.frame.picture.cb, p.buffers, 0, 0, AllModes);
    for (int m = 0; m < 9; ++m) EXPECT_EQ(p.buffers.validChroma[m], m == Dc ? 1 : 0);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(p.buffers.predCr[Dc][i], 128);
        EXPECT_EQ(p.buffers.predCb[Dc][i], 128);
    }
}

TEST(ChromaPredict, ConstantNeighboursGiveTheConstant) {
    for (int v : {0, 3, 200, 255}) {
        ChromaPlanes p(64, 2);
        std::memset(p.frame.picture.cr.data, v, p.frame.geometry.chromaPlaneSize());
        // Cb gets 255 - v, which differs from v for every value tried, so mixing up the two planes
        // would fail.
        std::memset(p.frame.picture.cb.data, 255 - v, p.frame.geometry.chromaPlaneSize());
        for (int x : {8, 24}) {  // inside and in the last column
            predictChroma(p.frame.picture.cr, p.frame.picture.cb, p.buffers, x, 8, AllModes);
            for (int m = 0; m < 9; ++m) {
                ASSERT_EQ(p.buffers.validChroma[m], 1);
                for (int i = 0; i < 64; ++i) {
                    ASSERT_EQ(p.buffers.predCr[m][i], v) << m;
                    ASSERT_EQ(p.buffers.predCb[m][i], 255 - v) << m;
                }
            }
        }
    }
}

TEST(ChromaPredict, SmoothingAndAboveRight) {
    ChromaPlanes p(64, 3);  // chroma 32 wide
    // Top row, left neighbour only: smoothed left with 19-9 and 9-19 ends.
    predictChroma(p.frame.picture.cr, p.frame.picture.cb, p.buffers, 8, 0, Horizontal);
    EXPECT_EQ(p.buffers.validChroma[Horizontal], 1);
    int l[9];
    for (int i = 0; i < 8; ++i) l[i + 1] = p.cr(7, i);
    // The chroma filter is 9-10-9 over 28. At the ends the sample replaces its missing neighbour,
    // which turns 10 into 19.
    EXPECT_EQ(p.buffers.predCr[Horizontal][0], (19 * l[1] + 9 * l[2] + 14) / 28);
    EXPECT_EQ(p.buffers.predCr[Horizontal][8 * 3], (9 * l[3] + 10 * l[4] + 9 * l[5] + 14) / 28);
    EXPECT_EQ(p.buffers.predCr[Horizontal][8 * 7], (9 * l[7] + 19 * l[8] + 14) / 28);

    // Last column: the above-right samples repeat P(x + 7, y - 1), which a
    // wider plane with those samples filled in reproduces.
    ChromaPlanes wide(96, 3);
    // 16 rows are the full chroma height and 32 columns the full width of the narrower plane.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            wide.cr(x, y) = p.cr(x, y);
            wide.cb(x, y) = p.cb(x, y);
        }
    for (int i = 0; i < 8; ++i) {
        wide.cr(32 + i, 7) = p.cr(31, 7);
        wide.cb(32 + i, 7) = p.cb(31, 7);
    }
    predictChroma(p.frame.picture.cr, p.frame.picture.cb, p.buffers, 24, 8, AllModes);
    predictChroma(wide.frame.picture.cr, wide.frame.picture.cb, wide.buffers, 24, 8, AllModes);
    for (int m = 0; m < 9; ++m)
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(p.buffers.predCr[m][i], wide.buffers.predCr[m][i]) << m;
            ASSERT_EQ(p.buffers.predCb[m][i], wide.buffers.predCb[m][i]) << m;
        }
    // Elsewhere the real above-right samples are used (no ReconMap):
    // VerticalLeft at r = c = 7 is avg3(p[10, -1], p[11, -1], p[12, -1]),
    // p[k, -1] = F3 of the raw samples x + k - 1 .. x + k + 1 of row y - 1.
    predictChroma(p.frame.picture.cr, p.frame.picture.cb, p.buffers, 8, 8, VerticalLeft);
    // k = 0 is the sample straight above the block's first column. For k = 10 to 12 the filter
    // reads columns 17 to 21, all above-right of a block that ends at column 15, so the result
    // depends on those samples alone.
    auto smoothedTop = [&](int k) {
        return (9 * p.cr(8 + k - 1, 7) + 10 * p.cr(8 + k, 7) + 9 * p.cr(8 + k + 1, 7) + 14) / 28;
    };
    EXPECT_EQ(p.buffers.predCr[VerticalLeft][63],
              (smoothedTop(10) + 2 * smoothedTop(11) + smoothedTop(12) + 2) >> 2);
}

TEST(ChromaPredict, FlatPerPlane) {
    ChromaPlanes p(64, 4);
    for (int i = 0; i < 8; ++i) {
        p.cr(8 + i, 7) = p.cr(7, 8 + i) = 255;
        p.cb(8 + i, 7) = p.cb(7, 8 + i) = 0;
    }
    for (int m = 0; m < 9; ++m) p.buffers.validChroma[m] = 7;
    predictFlatChroma(p.frame.picture.cr, p.frame.picture.cb, p.buffers, 8, 8);
    // Flags 0 to 2 belong to Cr and 3 to 5 to Cb, each as mean, mean - 1, mean + 1. Cr at 255
    // loses the plus-one entry, Cb at 0 loses the minus-one entry, and flags 6 to 8 keep the 7 set
    // before.
    const int want[9] = {1, 1, 0, 1, 0, 1, 7, 7, 7};
    for (int m = 0; m < 9; ++m) EXPECT_EQ(p.buffers.validChroma[m], want[m]) << m;
    EXPECT_EQ(p.buffers.predCr[0][5], 255);
    EXPECT_EQ(p.buffers.predCr[1][5], 254);
    // Each plane's predictions start at slot 0 of its own array; the offset of 3 applies to the Cb
    // flags and not to its slots.
    EXPECT_EQ(p.buffers.predCb[0][5], 0);
    EXPECT_EQ(p.buffers.predCb[2][5], 1);
}

}  // namespace
}  // namespace zavro
