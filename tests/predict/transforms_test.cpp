/*
 * Checks the integer transforms against listed values, direct matrix products and full
 * quantisation round trips. The transforms work in place on row-major blocks and leave their gain
 * in the result, so the round trips remove it themselves with a rounded shift, by 6 for 4x4 and by
 * 8 for 8x8. Order and wrap-around matter as much as values: several expectations hold only if
 * rows go first and if sums keep their low 32 bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "predict/quant_tables.h"
#include "predict/transforms.h"

namespace zavro {
namespace {

TEST(Matrix16, ListedRowsAndRule) {
    const int row1[16] = {90, 87, 80, 70, 57, 43, 26, 9, -9, -26, -43, -57, -70, -80, -87, -90};
    const int row4[16] = {84, 35, -35, -84, -84, -35, 35, 84, 84, 35, -35, -84, -84, -35, 35, 84};
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(matrix16[0][n], 64);
        EXPECT_EQ(matrix16[1][n], row1[n]) << n;
        EXPECT_EQ(matrix16[4][n], row4[n]) << n;
        EXPECT_EQ(matrix16[8][n], (n % 4 == 0 || n % 4 == 3) ? 64 : -64) << n;
    }
    const double pi = 3.141592653589793;
    // Row 0 is left out because the square root of 2 does not apply to it: the formula would give
    // 91 and not 64. For k = 1, n = 0 it gives 90.07, stored as 90.
    for (int k = 1; k < 16; ++k) {
        int64_t norm = 0;
        for (int n = 0; n < 16; ++n) {
            const double v = 64.0 * std::sqrt(2.0) * std::cos((2 * n + 1) * k * pi / 32.0);
            EXPECT_EQ(matrix16[k][n], std::lround(v)) << k << "," << n;
            norm += int64_t(matrix16[k][n]) * matrix16[k][n];
        }
        EXPECT_NEAR(double(norm), 65536.0, 1000.0) << k;  // rounding: 66248 for rows 4, 12
    }
    const int magnitudes2[4] = {89, 75, 50, 18};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(matrix16[2][i], magnitudes2[i]);
    EXPECT_EQ(matrix16[12][0], 35);
}

TEST(IntegerTransforms, SingleCoefficientInverses) {
    int32_t b4[16] = {64};
    inverse4x4(b4);
    for (int v : b4) EXPECT_EQ(v, 64);

    int32_t b8[64] = {256};
    inverse8x8(b8);
    for (int v : b8) EXPECT_EQ(v, 256);

    // A coefficient of 1 meets the factor 64 once in the row pass and once in the column pass,
    // hence 4096.
    int32_t b16[256] = {1};
    inverse16x16(b16);
    for (int v : b16) EXPECT_EQ(v, 4096);

    int32_t c16[256] = {0, 1};
    inverse16x16(c16);
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b) EXPECT_EQ(c16[16 * a + b], 64 * matrix16[1][b]) << a << "," << b;
}

// Odd inputs make the shifts bite: the rows are transformed first.
TEST(IntegerTransforms, RowsBeforeColumns) {
    int32_t b4[16] = {};
    b4[5] = 1;
    inverse4x4(b4);
    // The row pass turns row 1 into 1, 0, 0, -1. In the column pass a halved 1 becomes 0 but a
    // halved -1 stays -1, so the two outer columns differ in more than sign. Columns first would
    // give the transpose of this block.
    const int want4[16] = {1, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 1, -1, 0, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b4[i], want4[i]) << i;

    int32_t b8[64] = {};
    b8[9] = 1;
    inverse8x8(b8);
    // The row pass leaves 1, 1, 0, 0, 0, 0, -1, -1 in row 1. Columns that hold 1 then become left
    // and those that hold -1 become right, which is larger because negative shifts round down.
    const int left[8] = {1, 1, 0, 0, 0, 0, -1, -1};
    const int right[8] = {-2, -2, -1, -1, 1, 1, 2, 2};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int want = c < 2 ? left[r] : (c >= 6 ? right[r] : 0);
            EXPECT_EQ(b8[8 * r + c], want) << r << "," << c;
        }
}

TEST(IntegerTransforms, Forward4x4IsTheCoreMatrixProduct) {
    const int cf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        int32_t x[16], y[16];
        for (int i = 0; i < 16; ++i) x[i] = y[i] = int32_t(rng() % 511) - 255;
        forward4x4(y);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                int sum = 0;
                for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) sum += cf[a][i] * x[4 * i + j] * cf[b][j];
                EXPECT_EQ(y[4 * a + b], sum);
            }
    }
}

TEST(IntegerTransforms, Forward8x8OfConstant) {
    for (int v : {-255, -1, 1, 77, 255}) {
        int32_t b[64];
        for (auto& e : b) e = v;
        forward8x8(b);
        // All 64 samples add up in the first coefficient, so 77 gives 4928. The others must cancel
        // to exactly 0, for odd and negative inputs too.
        EXPECT_EQ(b[0], 64 * v);
        for (int i = 1; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;
    }
}

// Forward transform, quantisation at a fine qp, dequantisation and inverse
// give back the residual to within one.
TEST(IntegerTransforms, QuantisedRoundTrips) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const int qp = trial % 3;  // steps 0.63 .. 0.71
        const int k = qp / 12, m = qp % 12;
        int32_t res4[16], b4[16];
        for (int i = 0; i < 16; ++i) res4[i] = b4[i] = int32_t(rng() % 511) - 255;
        forward4x4(b4);
        for (int i = 0; i < 16; ++i) {
            const int c = classMap4[i];
            // Adding a third of a step rounds up only from a fraction of about two thirds. At qp 0
            // a coefficient of 100 in class 0 gives (1310700 + 10922) >> 15 = 40, which
            // dequantises to 400. The magnitude is rounded apart from the sign, so both signs
            // behave alike.
            const int64_t mag = (int64_t(std::abs(b4[i])) * quantScale4[m][c] + (int64_t(1) << (k + 15)) / 3) >> (k + 15);
            const int32_t level = b4[i] < 0 ? -int32_t(mag) : int32_t(mag);
            b4[i] = (((dequantScale4[m][c] * level) << k) + 1) >> 1;
        }
        inverse4x4(b4);
        for (int i = 0; i < 16; ++i) EXPECT_LE(std::abs(((b4[i] + 32) >> 6) - res4[i]), 1) << trial;

        int32_t res8[64], b8[64];
        for (int i = 0; i < 64; ++i) res8[i] = b8[i] = int32_t(rng() % 511) - 255;
        forward8x8(b8);
        for (int i = 0; i < 64; ++i) {
            const int c = classMap8[i];
            // A constant residual of 77 has the coefficient 4928, which becomes level 985 at qp 0
            // and 19700 after dequantising; (19700 + 128) >> 8 is 77 again.
            const int64_t mag = (int64_t(std::abs(b8[i])) * quantScale8[m][c] + (int64_t(1) << (k + 16)) / 3) >> (k + 16);
            const int32_t level = b8[i] < 0 ? -int32_t(mag) : int32_t(mag);
            b8[i] = (dequantScale8[m][c] * level) << k;
        }
        inverse8x8(b8);
        for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(((b8[i] + 128) >> 8) - res8[i]), 1) << trial;
    }
}

// Levels far beyond anything an encoder produces wrap instead of overflowing
// (the sanitizer build traps any signed overflow here).
TEST(IntegerTransforms, HugeLevelsAreDefined) {
    int32_t b16[256];
    int32_t b8[64];
    int32_t b4[16];
    for (auto& v : b16) v = INT32_MAX;
    for (auto& v : b8) v = INT32_MIN;
    for (auto& v : b4) v = INT32_MAX;
    // No result is compared; the calls only have to finish. The forward transforms run on the
    // wrapped inverse output, so they meet extreme values as well.
    inverse16x16(b16);
    inverse8x8(b8);
    forward8x8(b8);
    inverse4x4(b4);
    forward4x4(b4);
    SUCCEED();
}

}  // namespace
}  // namespace zavro

namespace zavro {
namespace {

// The plain matrix product the fast inverse16x16 must reproduce exactly.
void inverse16x16Plain(int32_t block[256]) {
    int32_t t[256];
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            int64_t sum = 0;
            for (int n = 0; n < 16; ++n) sum += int64_t(block[16 * i + n]) * matrix16[n][j];
            // The sum fits easily in 64 bits, and the cast keeps its low 32. Wrapping after the
            // sum or at each step gives the same low bits, so a fast version in wrapping 32-bit
            // arithmetic can match exactly.
            t[16 * i + j] = int32_t(sum);
        }
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b) {
            int64_t sum = 0;
            for (int n = 0; n < 16; ++n) sum += int64_t(matrix16[n][a]) * t[16 * n + b];
            block[16 * a + b] = int32_t(sum);
        }
}

TEST(IntegerTransforms, Inverse16x16EqualsPlainProduct) {
    std::mt19937 rng(16);
    for (int trial = 0; trial < 400; ++trial) {
        int32_t fast[256] = {}, plain[256] = {};
        // Sparse blocks like quantised levels, dense ones, and huge values
        // of a damaged stream that wrap.
        const int kind = trial % 3;
        for (int i = 0; i < 256; ++i) {
            int32_t v = 0;
            if (kind == 0 && rng() % 16 == 0) v = int32_t(rng() % 201) - 100;
            if (kind == 1) v = int32_t(rng() % 8001) - 4000;
            if (kind == 2 && rng() % 4 == 0) v = int32_t(rng());
            fast[i] = plain[i] = v;
        }
        inverse16x16(fast);
        inverse16x16Plain(plain);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(fast[i], plain[i]) << trial << " " << i;
    }
}

}  // namespace
}  // namespace zavro
