/*
 * Pins the quantiser tables twice: against literal copies, which catch a changed entry, and
 * against the rules that link the tables, which catch an error present in both copies. The derived
 * values are then checked from those tables: initQuantMatrix fills a QuantTables for one quality,
 * and the step functions split a qp into an octave, qp / 12, and a table row, qp % 12. Comparisons
 * are exact except where integer rounding makes a rule approximate.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "predict/quant_tables.h"

namespace zavro {
namespace {

// Reference copies in the layout of the format description (the 4x4 tables
// there are class rows over m columns), checked against the codec's tables.
constexpr int kDequant8[12][6] = {
    {20, 18, 32, 19, 25, 24}, {21, 19, 34, 20, 27, 25}, {22, 20, 36, 21, 28, 27},
    {24, 21, 38, 23, 30, 29}, {25, 23, 40, 24, 32, 30}, {27, 24, 43, 25, 33, 32},
    {28, 26, 45, 27, 35, 34}, {30, 27, 48, 29, 38, 36}, {32, 29, 51, 30, 40, 38},
    {34, 30, 54, 32, 42, 41}, {36, 32, 57, 34, 45, 43}, {38, 34, 61, 36, 47, 46}};
constexpr int kDequant4ByClass[3][12] = {
    {20, 21, 22, 24, 25, 27, 28, 30, 32, 34, 36, 38},
    {32, 34, 36, 38, 40, 43, 45, 48, 51, 54, 57, 61},
    {25, 27, 28, 30, 32, 34, 36, 38, 40, 43, 45, 48}};
constexpr int kQuant8[12][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {12483, 10826, 19738, 11611, 15534, 14861},
    {11916, 10285, 18641, 11058, 14980, 13761}, {10923, 9795, 17660, 10096, 13981, 12812},
    {10486, 8943, 16777, 9675, 13107, 12385},   {9709, 8571, 15607, 9288, 12710, 11611},
    {9362, 7911, 14913, 8600, 11984, 10928},    {8738, 7618, 13981, 8007, 11038, 10320},
    {8192, 7093, 13159, 7740, 10486, 9777},     {7710, 6857, 12428, 7257, 9986, 9062},
    {7282, 6428, 11773, 6830, 9321, 8640},      {6899, 6050, 11001, 6450, 8924, 8077}};
constexpr int kQuant4ByClass[3][12] = {
    {13107, 12483, 11916, 10923, 10486, 9709, 9362, 8738, 8192, 7710, 7282, 6899},
    {5243, 4934, 4660, 4415, 4194, 3902, 3728, 3495, 3290, 3107, 2943, 2750},
    {8389, 7767, 7490, 6991, 6554, 6168, 5825, 5519, 5243, 4877, 4660, 4369}};

TEST(QuantTables, MultiplierTablesAsListed) {
    for (int m = 0; m < 12; ++m) {
        for (int c = 0; c < 6; ++c) {
            EXPECT_EQ(dequantScale8[m][c], kDequant8[m][c]) << m << "," << c;
            EXPECT_EQ(quantScale8[m][c], kQuant8[m][c]) << m << "," << c;
        }
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(dequantScale4[m][c], kDequant4ByClass[c][m]) << m << "," << c;
            EXPECT_EQ(quantScale4[m][c], kQuant4ByClass[c][m]) << m << "," << c;
        }
        // Class 0 and 1 of the 4x4 inverse equal classes 0 and 2 of the 8x8.
        EXPECT_EQ(dequantScale4[m][0], dequantScale8[m][0]);
        EXPECT_EQ(dequantScale4[m][1], dequantScale8[m][2]);
        // Class 0 forward times inverse is about 2^18.
        const double product = double(quantScale8[m][0]) * dequantScale8[m][0];
        // For m = 0 this is 13107 * 20 = 262140 against 262144. Only class 0 is tested because
        // other classes have other products, such as 11428 * 18 = 205704 for class 1.
        EXPECT_NEAR(product / 262144.0, 1.0, 0.02) << m;
    }
    EXPECT_EQ(dequantScale8[8][1], 29);
    EXPECT_EQ(dequantScale4[0][2], 25);
}

TEST(QuantTables, StepTablesFollowTheirRules) {
    const double factors[12] = {0.63, 0.67, 0.71, 0.75, 0.80, 0.84,
                                0.89, 0.95, 1.00, 1.06, 1.13, 1.20};
    const int step16[12] = {41288, 43909, 46531, 49152, 52429, 55050,
                            58327, 62259, 65536, 69468, 74056, 78643};
    const int gain[12] = {18297, 19395, 20559, 21793, 23100, 24486,
                          25955, 27513, 29163, 30913, 32768, 34734};
    for (int m = 0; m < 12; ++m) {
        EXPECT_EQ(stepFactor[m], factors[m]);
        EXPECT_EQ(stepTable16[m], step16[m]);
        EXPECT_EQ(matrixGain[m], gain[m]);
        // 0.63 * 65536 = 41287.68 is stored as 41288. The gains grow by 6 percent a row around row
        // 10, which is exactly 32768.
        EXPECT_EQ(stepTable16[m], std::lround(stepFactor[m] * 65536.0)) << m;
        EXPECT_EQ(matrixGain[m], std::lround(32768.0 * std::pow(1.06, m - 10))) << m;
    }
}

TEST(QuantTables, ClassMaps) {
    const int rows8[4][8] = {{0, 3, 4, 3, 0, 3, 4, 3},
                             {3, 1, 5, 1, 3, 1, 5, 1},
                             {4, 5, 2, 5, 4, 5, 2, 5},
                             {3, 1, 5, 1, 3, 1, 5, 1}};
    // The pattern repeats every four rows and columns. The class depends on whether each index is
    // a multiple of 4, odd, or 2 more than a multiple of 4: both odd gives class 1, a multiple of
    // 4 with an odd index gives class 3.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(classMap8[8 * r + c], rows8[r % 4][c]) << r << "," << c;
    const int map4[16] = {0, 2, 0, 2, 2, 1, 2, 1, 0, 2, 0, 2, 2, 1, 2, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(classMap4[i], map4[i]) << i;
}

TEST(QuantTables, JpegLuma) {
    const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    for (int i = 0; i < 64; ++i) EXPECT_EQ(jpegLuma[i], luma[i]) << i;
}

TEST(QuantTables, QuantMatrixAtListedQualities) {
    QuantTables t;
    initQuantMatrix(t, 0);
    // At quality 0 the gain is 18297, and 16 * 18297 rounds to 0 after the shift by 20, so the
    // minimum of 1 applies. The largest luma entry, 121, reaches only 2.
    EXPECT_EQ(t.quantMatrix[0], 1);
    for (int i = 0; i < 64; ++i) {
        EXPECT_GE(t.quantMatrix[i], 1);
        EXPECT_LE(t.quantMatrix[i], 2);
    }

    initQuantMatrix(t, 60);
    // Quality 60 is octave 5, row 0: 18297 * 32 * 16 / 2^20 is 8.93, which rounds to 9. Its
    // weighted inverse is 9 * 32 = 288.
    const int row0[8] = {9, 6, 6, 9, 13, 22, 28, 34};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.quantMatrix[i], row0[i]) << i;
    EXPECT_EQ(t.weightedDequant[0], 288);

    initQuantMatrix(t, 100);
    EXPECT_EQ(t.quantMatrix[0], 90);
    int largest = 0;
    for (int i = 0; i < 64; ++i) largest = std::max(largest, t.quantMatrix[i]);
    EXPECT_EQ(largest, 682);
    EXPECT_EQ(t.quantMatrix[53], 682);  // jpegLuma 121

    // The whole matrix follows (gain * luma + 2^19) >> 20, at least 1, and
    // weightedDequant always uses row 8 of the 8x8 inverse multipliers.
    for (int q : {0, 1, 37, 60, 99, 100}) {
        // The same t is filled again for each quality, so an entry that initQuantMatrix failed to
        // rewrite would keep an old value and fail here.
        initQuantMatrix(t, q);
        const int64_t g = int64_t(matrixGain[q % 12]) << (q / 12);
        for (int i = 0; i < 64; ++i) {
            int64_t v = (g * jpegLuma[i] + (1 << 19)) >> 20;
            if (v == 0) v = 1;
            EXPECT_EQ(t.quantMatrix[i], v) << q << "," << i;
            EXPECT_EQ(t.weightedDequant[i], v * dequantScale8[8][classMap8[i]]) << q << "," << i;
        }
    }
}

TEST(QuantTables, StepsAndDequantFactor16) {
    const struct {
        int qp;
        int32_t factor;
    } listed[] = {{0, 161}, {16, 410}, {64, 6554}, {95, 39322}, {96, 41288}, {100, 52429}, {12, 323}};
    // The factor is the step times 256, rounded: qp 16 has the step 2 * 0.80 = 1.6, and 409.6
    // becomes 410.
    for (const auto& c : listed) EXPECT_EQ(dequantFactor16(c.qp), c.factor) << c.qp;
    EXPECT_EQ(quantStep(64), 25.6);
    EXPECT_EQ(quantStep(96), 161.28);
    for (int qp = 0; qp <= 100; ++qp) {
        // Exact comparison of doubles works because multiplying by a power of two changes only the
        // exponent.
        EXPECT_EQ(quantStep(qp), std::pow(2.0, qp / 12) * stepFactor[qp % 12]) << qp;
        EXPECT_NEAR(dequantFactor16(qp), quantStep(qp) * 256.0, 1.0) << qp;
    }
}

TEST(QuantTables, FourByFourLevelScaling) {
    // A 4x4 level of 1 at position 0 with qp 0 gives the coefficient 10.
    const int k = 0, m = 0, level = 1;
    // (20 * 1 + 1) >> 1 = 10. The final halving rounds up, so an odd product such as 25 would give
    // 13.
    EXPECT_EQ(((dequantScale4[m][classMap4[0]] * level << k) + 1) >> 1, 10);
}

}  // namespace
}  // namespace zavro
