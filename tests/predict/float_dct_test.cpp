/*
 * Checks the double-precision 8x8 and 16x16 transforms and the float block reconstruction that
 * uses them. The transforms work in place, so a test either knows the answer or keeps a second
 * copy of the input. They are compared with constants, with the integer inverse within a
 * tolerance, and with a plain matrix product bit for bit. The reconstruction tests share a fixture
 * whose prediction block is filled in SetUp, and the scaling test rebuilds its expected pixels
 * from idct8 and floatPixel.
 */
#include <gtest/gtest.h>

#include "image/coding_params.h"
#include "image/test_frame.h"

#include <cmath>
#include <cstring>
#include <random>

#include "predict/float_dct.h"
#include "predict/transforms.h"

namespace zavro {
namespace {

TEST(FloatDct, ConstantsAndSingleCoefficient) {
    for (double v : {-3.0, 1.0, 200.0}) {
        double b8[64], b16[256];
        for (auto& e : b8) e = v;
        for (auto& e : b16) e = v;
        fdct8(b8);
        fdct16(b16);
        // The transform is orthonormal, so the first coefficient is the block's sum divided by N:
        // 64v / 8 = 8v here and 256v / 16 = 16v for the larger block.
        EXPECT_NEAR(b8[0], 8 * v, 1e-12);
        EXPECT_NEAR(b16[0], 16 * v, 1e-12);
        for (int i = 1; i < 64; ++i) EXPECT_NEAR(b8[i], 0.0, 1e-9);
        for (int i = 1; i < 256; ++i) EXPECT_NEAR(b16[i], 0.0, 1e-9);
    }
    // The other 63 coefficients are zero-initialised, and the lone 8.0 spreads as 8 / 8 = 1.0 over
    // the block.
    double c8[64] = {8.0};
    idct8(c8);
    for (double e : c8) EXPECT_NEAR(e, 1.0, 1e-15);
}

TEST(FloatDct, RoundTripsAndAgreesWithIntegerInverse) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-255.0, 255.0);
    double x8[64], y8[64], x16[256], y16[256];
    for (int i = 0; i < 64; ++i) x8[i] = y8[i] = dist(rng);
    for (int i = 0; i < 256; ++i) x16[i] = y16[i] = dist(rng);
    fdct8(y8);
    idct8(y8);
    fdct16(y16);
    idct16(y16);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(y8[i], x8[i], 1e-10);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(y16[i], x16[i], 1e-10);

    // inverse16x16 is about 65536 times the orthonormal inverse.
    int32_t levels[256];
    double coefs[256];
    std::uniform_int_distribution<int> lv(-20, 20);
    // Levels fill the first 40 positions, which are rows 0 and 1 and half of row 2. Both arrays
    // need the same numbers because each inverse overwrites its input.
    for (int i = 0; i < 256; ++i) coefs[i] = levels[i] = i < 40 ? lv(rng) : 0;
    inverse16x16(levels);
    idct16(coefs);
    for (int i = 0; i < 256; ++i) EXPECT_NEAR(levels[i] / 65536.0, coefs[i], 0.02 * 20) << i;
}

// The value is v = prediction + residual + 0.5, cut to an integer and held to 0..255. So 100 +
// 0.49 + 0.5 = 100.99 gives 100, and 100 - 0.51 + 0.5 = 99.99 gives 99.
TEST(FloatDct, PixelRounding) {
    EXPECT_EQ(floatPixel(0, -0.6), 0);    // v = -0.1
    EXPECT_EQ(floatPixel(0, -0.5), 0);    // v = 0.0
    EXPECT_EQ(floatPixel(255, 0.6), 255);  // v = 256.1
    EXPECT_EQ(floatPixel(254, 0.5), 255);  // v = 255.0 is not above 255
    EXPECT_EQ(floatPixel(100, 0.49), 100);
    EXPECT_EQ(floatPixel(100, 0.5), 101);
    EXPECT_EQ(floatPixel(100, -0.51), 99);
}

struct FloatReconFixture : ::testing::Test {
    testing::TestFrame frame{32, 32};
    CodingParams params;
    PredictionBuffers buffers;
    QuantTables tables;
    void SetUp() override {
        // 37 is odd, so i * 37 mod 256 gives 64 different values and a pixel from the wrong
        // position shows up. Slot 4 is the one filled, so tests that compare pixels must pass mode
        // 4.
        for (int i = 0; i < 64; ++i) buffers.pred8[4][i] = (i * 37) % 256;
    }
    uint8_t pixel(int x, int y) const { return frame.picture.luma.data[size_t(y) * frame.geometry.paddedWidth + x]; }
};

TEST_F(FloatReconFixture, ZeroLevelsCopyThePrediction) {
    const int32_t levels[64] = {};
    params.lumaQp = 64;
    reconstruct8Float(frame.picture.luma, params.lumaQp, buffers, tables, 8, 16, 4, levels, false);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(pixel(8 + c, 16 + r), buffers.pred8[4][8 * r + c]);
}

TEST_F(FloatReconFixture, UniformAndWeightedScaling) {
    initQuantMatrix(tables, 60);
    int32_t levels[64] = {};
    levels[0] = 3;
    levels[9] = -2;
    for (bool weighted : {false, true}) {
        for (int qp : {30, 64}) {
            params.lumaQp = qp;
            reconstruct8Float(frame.picture.luma, params.lumaQp, buffers, tables, 0, 0, 4, levels, weighted);
            double c[64];
            for (int i = 0; i < 64; ++i)
                c[i] = weighted ? double(levels[i] * tables.quantMatrix[i]) : levels[i] * quantStep(qp);
            idct8(c);
            for (int r = 0; r < 8; ++r)
                for (int col = 0; col < 8; ++col)
                    EXPECT_EQ(pixel(col, r), floatPixel(buffers.pred8[4][8 * r + col], c[8 * r + col]));
        }
    }
    // Weighted reconstruction does not depend on lumaQp.
    uint8_t first[64];
    params.lumaQp = 10;
    reconstruct8Float(frame.picture.luma, params.lumaQp, buffers, tables, 0, 0, 4, levels, true);
    // Both calls write the same block, so the first result has to be saved before the second call
    // replaces it.
    for (int i = 0; i < 64; ++i) first[i] = pixel(i % 8, i / 8);
    params.lumaQp = 90;
    reconstruct8Float(frame.picture.luma, params.lumaQp, buffers, tables, 0, 0, 4, levels, true);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(pixel(i % 8, i / 8), first[i]);
}

TEST_F(FloatReconFixture, InvalidModeOrPositionWritesNothing) {
    int32_t levels[64] = {};
    levels[0] = 100;
    reconstruct8Float(frame.picture.luma, params.lumaQp, buffers, tables, 0, 0, 10, levels, false);
    reconstruct8Float(frame.picture.luma, params.lumaQp, buffers, tables, 0, 0, -1, levels, false);
    // x = 32 is the first column past the 32-wide plane. The check below relies on the frame
    // starting out as zeros.
    reconstruct8Float(frame.picture.luma, params.lumaQp, buffers, tables, 32, 0, 0, levels, false);
    for (size_t i = 0; i < frame.geometry.planeSize(); ++i) EXPECT_EQ(frame.picture.luma.data[i], 0);
}

}  // namespace
}  // namespace zavro

namespace zavro {
namespace {

// The transforms written as their definition reads, inner product by inner
// product: the fast forms must give the same doubles, bit for bit.
template <int N>
void plainTransform(double* x, const double (&b)[N][N], bool forward) {
    // Rows go into t first, then columns go back into x. Row k of b holds frequency k, so the
    // inverse reads b with its indices swapped. Keep the pass order and the rising n:
    // floating-point addition is not associative, and another order can change the last bit.
    double t[N][N];
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            double sum = 0.0;
            for (int n = 0; n < N; ++n) sum += x[N * i + n] * (forward ? b[j][n] : b[n][j]);
            t[i][j] = sum;
        }
    for (int a = 0; a < N; ++a)
        for (int i = 0; i < N; ++i) {
            double sum = 0.0;
            for (int n = 0; n < N; ++n) sum += (forward ? b[a][n] : b[n][a]) * t[n][i];
            x[N * a + i] = sum;
        }
}

template <int N>
void expectSameDoubles(const double* a, const double* b, int trial) {
    // memcmp tells +0.0 from -0.0, which == treats as equal. A failed ASSERT returns from this
    // helper, not from the test that called it.
    for (int i = 0; i < N * N; ++i)
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << trial << " " << i << " " << a[i] << " " << b[i];
}

TEST(FloatDct, FastFormsEqualTheirDefinition) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> value(-300.0, 300.0);
    for (int trial = 0; trial < 300; ++trial) {
        double x16[256], y16[256], x8[64], y8[64];
        // Dense, sparse (thresholded coefficients) and integer-valued blocks.
        const int kind = trial % 3;
        for (int i = 0; i < 256; ++i) {
            double v = value(rng);
            // Kind 1 keeps about one value in eight. The extra rng() draw happens for that kind
            // alone, because && stops early.
            if (kind == 1 && rng() % 8 != 0) v = 0.0;
            if (kind == 2) v = std::floor(v);
            x16[i] = y16[i] = v;
            if (i < 64) x8[i] = y8[i] = v;
        }
        // The kind repeats every 3 trials and the direction every 2, so each of the six pairings
        // gets 50 of the 300 trials.
        const bool forward = trial % 2 == 0;
        if (forward) {
            fdct16(x16);
            fdct8(x8);
        } else {
            idct16(x16);
            idct8(x8);
        }
        plainTransform<16>(y16, dctBases().basis16, forward);
        plainTransform<8>(y8, dctBases().basis8, forward);
        expectSameDoubles<16>(x16, y16, trial);
        expectSameDoubles<8>(x8, y8, trial);
    }
}

}  // namespace
}  // namespace zavro
