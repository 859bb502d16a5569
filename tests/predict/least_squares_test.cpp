/*
 * Tests the least-squares predictors from the inside out: the linear solver on small systems with
 * known answers, the rounding of a fitted value to a sample, then whole blocks. A block test fills
 * an LsPlane, marks its reconstruction map and calls a predictor, which reads both and leaves its
 * result in the LeastSquares row of PredictionBuffers. The fast predictors are also run against
 * plain twins on the same plane and map. Equality there is exact, so even a different rounding
 * fails.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/thread_pool.h"
#include "ls_fixtures.h"
#include "predict/least_squares.h"
#include "predict/least_squares_plain.h"
#include "predict/ls_workspace.h"

namespace zavro {
namespace {

using testing::LsPlane;

TEST(SolveLeastSquares, ExactFitAndWeights) {
    // b = 2 a0 - 3 a1 on four rows.
    const double a[8] = {1, 0, 0, 1, 1, 1, 2, 5};
    double b[4] = {2, -3, -1, -11};
    const double w[4] = {1, 1, 1, 1};
    double coef[2] = {};
    ASSERT_TRUE(solveLeastSquares(a, b, w, coef, 4, 2, false));
    EXPECT_NEAR(coef[0], 2.0, 1e-12);
    EXPECT_NEAR(coef[1], -3.0, 1e-12);

    // Weighted: b is scaled in place; an inconsistent row with a tiny weight
    // barely moves the fit.
    const double a1[3] = {1, 1, 1};
    double b1[3] = {4, 4, 100};
    const double w1[3] = {1, 1, 1e-9};
    ASSERT_TRUE(solveLeastSquares(a1, b1, w1, coef, 3, 1, true));
    // The same product is formed here, so exact equality holds. The fit is (4 + 4 + 1e-7) / (2 +
    // 1e-9), about 4.00000005, well within the tolerance.
    EXPECT_EQ(b1[2], 100 * 1e-9);
    EXPECT_NEAR(coef[0], 4.0, 1e-6);
}

TEST(SolveLeastSquares, PivotThreshold) {
    const double a[1] = {1};
    const double tiny[1] = {1e-10}, small[1] = {2e-10};
    double b[1] = {5}, coef[1] = {};
    // With one row the pivot is a * w * a, so the weight alone sets it. Exactly 1e-10 is still
    // refused; 2e-10 passes, and the weight then cancels out and leaves 5.
    EXPECT_FALSE(solveLeastSquares(a, b, tiny, coef, 1, 1, true));  // |pivot| = 1e-10
    // A fresh right-hand side, because a weighted solve scales its b in place.
    double b2[1] = {5};
    ASSERT_TRUE(solveLeastSquares(a, b2, small, coef, 1, 1, true));
    EXPECT_NEAR(coef[0], 5.0, 1e-9);

    // Equal rows make a singular system; no rows at all too.
    const double flat[6] = {3, 3, 3, 3, 3, 3};
    double b3[3] = {1, 2, 3};
    // Both columns are the same, so only the sum of the two coefficients could be determined. The
    // weights may be null because the last argument turns weighting off.
    EXPECT_FALSE(solveLeastSquares(flat, b3, nullptr, coef, 3, 2, false));
    EXPECT_FALSE(solveLeastSquares(flat, b3, nullptr, coef, 0, 2, false));
}

TEST(SolveLeastSquares, NeedsPivoting) {
    // Row 0 starts with a small value; partial pivoting swaps it down.
    const double a[6] = {0.001, 1, 1, 1, 2, 3};
    double b[3] = {1.001, 2, 5};
    double coef[2] = {};
    ASSERT_TRUE(solveLeastSquares(a, b, nullptr, coef, 3, 2, false));
    EXPECT_NEAR(coef[0], 1.0, 1e-9);
    EXPECT_NEAR(coef[1], 1.0, 1e-9);
}

TEST(LeastSquares, FitValueRounding) {
    LsPlane p(32, 32);
    // With each template sample at 1 the weighted sum is just the sum of the coefficients. Only
    // the first is nonzero, so the fit value is c.v itself, whatever the order of the offsets.
    for (int k = 0; k < kLsTemplate4Corner.size; ++k)
        p.pixel(8 + kLsTemplate4Corner.offsets[k][0], 8 + kLsTemplate4Corner.offsets[k][1]) = 1;
    // Halves round up (0.5 to 1, 254.5 to 255) and the result is held to 0..255: -0.7 gives 0 and
    // not -1.
    const struct {
        double v;
        int32_t want;
    } cases[] = {{-0.7, 0}, {254.5, 255}, {300.0, 255}, {254.49, 254}, {0.5, 1}, {17.2, 17}};
    for (const auto& c : cases) {
        const double coef[6] = {c.v, 0, 0, 0, 0, 0};
        EXPECT_EQ(ls::applyFit({p.state.picture.luma, p.state.maps.reconMap}, kLsTemplate4Corner, 8, 8, coef), c.want)
            << c.v;
    }
}

TEST(LeastSquares, MissingNeighboursGiveTheDc) {
    LsPlane p(32, 32);
    p.fillRandom(1, 40);
    PredictionBuffers buffers;
    struct Case {
        int x, y;
        bool markLeft, markAbove;
    };
    // First row (left only), first column (above only), neither.
    for (const Case& c : {Case{8, 0, true, false}, Case{0, 8, false, true}, Case{8, 8, false, false}}) {
        std::fill(p.state.maps.reconMap.flags().begin(), p.state.maps.reconMap.flags().end(), uint8_t{0});
        if (c.markLeft) p.mark(c.x - 8, c.y, 8, 8);
        if (c.markAbove) p.mark(c.x, c.y - 8, 16, 8);
        int sum = 0;
        for (int i = 0; i < 8; ++i) sum += c.markLeft ? p.pixel(c.x - 1, c.y + i) : (c.markAbove ? p.pixel(c.x + i, c.y - 1) : 0);
        // The mean of eight border samples, rounded to nearest: a sum of 804 gives 808 >> 3 = 101.
        // With no neighbour it is mid-grey, 128.
        const int dc8 = (c.markLeft || c.markAbove) ? (sum + 4) >> 3 : 128;
        predictLs8(p.state.picture.luma, p.state.maps.reconMap, buffers, c.x, c.y);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(buffers.pred8[LeastSquares][i], dc8);

        int sum4 = 0;
        for (int i = 0; i < 4; ++i) sum4 += c.markLeft ? p.pixel(c.x - 1, c.y + i) : (c.markAbove ? p.pixel(c.x + i, c.y - 1) : 0);
        const int dc4 = (c.markLeft || c.markAbove) ? (sum4 + 2) >> 2 : 128;
        predictLs4(p.state.picture.luma, p.state.maps.reconMap, buffers, c.x, c.y);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(buffers.pred4[LeastSquares][i], dc4);
    }
}

TEST(LeastSquares, FlatSurroundingIsSingular) {
    LsPlane p(48, 48);
    std::memset(p.state.picture.luma.data, 93, p.state.geometry.planeSize());
    PredictionBuffers buffers;
    p.markBefore(24, 24, 8);
    predictLs8(p.state.picture.luma, p.state.maps.reconMap, buffers, 24, 24);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(buffers.pred8[LeastSquares][i], 93);
    p.markBefore(28, 28, 4);
    predictLs4(p.state.picture.luma, p.state.maps.reconMap, buffers, 28, 28);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buffers.pred4[LeastSquares][i], 93);
}

TEST(LeastSquares, ValidityFlagsUntouched) {
    LsPlane p(48, 48);
    p.fillRandom(2, 30);
    PredictionBuffers buffers;
    // 3 is neither 0 nor 1, so a predictor that stored one of those in a flag would break the sum
    // of 6.
    for (int m = 0; m < 9; ++m) buffers.valid8[m] = buffers.valid4[m] = 3;
    p.markBefore(24, 24, 8);
    predictLs8(p.state.picture.luma, p.state.maps.reconMap, buffers, 24, 24);
    p.markBefore(28, 28, 4);
    predictLs4(p.state.picture.luma, p.state.maps.reconMap, buffers, 28, 28);
    for (int m = 0; m < 9; ++m) EXPECT_EQ(buffers.valid8[m] + buffers.valid4[m], 6);
}

// The fast predictors against the plain definition, bit for bit: decoder
// ReconMaps at many positions (plane edges, last column, blocks without
// above-right) and random ReconMaps, on random and photographic content.
struct TwinCase {
    int x, y, n;
};

// Uses the plane and map as the caller left them, so the map must be set first. A failed ASSERT
// returns only from this helper; the caller's loop goes on with the next block.
void expectTwinsAgree(LsPlane& p, PredictionBuffers& buffers, int x, int y, int n, const char* what) {
    int32_t plain[64];
    if (n == 8) {
        predictLs8(p.state.picture.luma, p.state.maps.reconMap, buffers, x, y);
        predictLs8Plain(p.state.picture.luma, p.state.maps.reconMap, x, y, plain);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(buffers.pred8[LeastSquares][i], plain[i]) << what << " 8x8 at " << x << "," << y << " pixel " << i;
    } else {
        predictLs4(p.state.picture.luma, p.state.maps.reconMap, buffers, x, y);
        predictLs4Plain(p.state.picture.luma, p.state.maps.reconMap, x, y, plain);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(buffers.pred4[LeastSquares][i], plain[i]) << what << " 4x4 at " << x << "," << y << " pixel " << i;
    }
}

TEST(LeastSquares, FastEqualsPlainOnDecoderMaps) {
    const TwinCase cases[] = {
        {8, 8, 8},   {24, 8, 8},  {40, 8, 8},   {16, 16, 8}, {24, 24, 8}, {40, 24, 8},  {8, 40, 8},
        {32, 32, 8}, {4, 4, 4},   {12, 8, 4},   {44, 4, 4},  {20, 20, 4}, {28, 28, 4},  {44, 44, 4},
        {36, 16, 4}, {4, 32, 4},  {24, 12, 4},  {16, 36, 4},
    };
    LsPlane random(48, 48);
    random.fillRandom(3, 25);
    std::vector<uint8_t> image;
    int width = 0, height = 0;
    ASSERT_TRUE(testing::readPgm(std::string(ZAVRO_SOURCE_DIR) + "/samples/camera.pgm", width, height, image));
    LsPlane photo(48, 48);
    // Takes columns 200 to 247 and rows 300 to 347. fillFrom checks no bounds, so the image must
    // be at least 248 x 348.
    photo.fillFrom(image, width, 200, 300);
    // One thread, and a pool (the encoder's: the 8x8 fit's rows as tasks).
    ThreadPool pool(3);
    for (ThreadPool* on : {static_cast<ThreadPool*>(nullptr), &pool}) {
        PredictionBuffers buffers;
        buffers.pool = on;
        for (const TwinCase& c : cases) {
            for (LsPlane* p : {&random, &photo}) {
                // Each plane has its own map. For (8, 8, 8) the three earlier 8x8 blocks of the
                // macroblock get marked, while the samples above right, from (16, 0), stay
                // unmarked.
                p->markBefore(c.x, c.y, c.n);
                expectTwinsAgree(*p, buffers, c.x, c.y, c.n, p == &random ? "random" : "photo");
            }
        }
    }
}

TEST(LeastSquares, FastEqualsPlainOnRandomMaps) {
    std::mt19937 rng(5);
    LsPlane p(32, 32);
    ThreadPool pool(3);
    PredictionBuffers buffers;
    for (int trial = 0; trial < 48; ++trial) {
        buffers.pool = trial < 24 ? nullptr : &pool;  // the second half on a pool
        p.fillRandom(100 + trial, 10 + trial * 3);
        // Mostly reconstructed with holes, so runs of accepted positions break.
        const unsigned holes = 2 + trial % 6;
        for (auto& r : p.state.maps.reconMap.flags()) r = rng() % 16 < holes ? 0 : 1;
        const int n = trial % 2 ? 8 : 4;
        const int x = n * int(rng() % (32 / n)), y = n * int(rng() % (32 / n));
        // At x = 0 this marks a pixel of the block itself, so the loop that clears the block has
        // to come afterwards.
        p.recon(std::max(x - 1, 0), y) = 1;  // usually give both neighbours
        if (y > 0) p.recon(x, y - 1) = 1;
        for (int j = y; j < y + n; ++j)
            for (int i = x; i < x + n; ++i) p.recon(i, j) = 0;
        expectTwinsAgree(p, buffers, x, y, n, "random map");
    }
}

TEST(LeastSquares, OutsideThePlaneReadsNothing) {
    LsPlane p(32, 32);
    PredictionBuffers buffers;
    predictLs8(p.state.picture.luma, p.state.maps.reconMap, buffers, 32, 0);
    // This block starts inside the plane at row 30, but its last row is 33 and the plane ends at
    // row 31.
    predictLs4(p.state.picture.luma, p.state.maps.reconMap, buffers, 0, 30);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(buffers.pred8[LeastSquares][i], 128);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buffers.pred4[LeastSquares][i], 128);
}

}  // namespace
}  // namespace zavro
