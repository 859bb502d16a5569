#include "encoder/bit_estimates.h"

#include <gtest/gtest.h>

#include <array>

#include "syntax/scan_tables.h"

namespace zavro {
namespace {

TEST(CoefEstimate, ListedValues) {
    std::array<int32_t, 16> l{};
    EXPECT_EQ(estimateBits4x4(0, l), 1);  // all zero
    l[0] = 1;
    EXPECT_EQ(estimateBits4x4(0, l), 4);
    l[0] = 5;
    EXPECT_EQ(estimateBits4x4(0, l), 12);
    l[0] = -4;
    EXPECT_EQ(estimateBits4x4(3, l), 9 + 1);
    // A level at scan position 10 of mode 1's scan (raster 10): run 10 takes
    // the escape, 1 + 2 * bitLength(10 + 16) = 11, and the block ends there
    // after five more zeros.
    std::array<int32_t, 16> r{};
    r[kScan4ByMode[1][10]] = 1;
    EXPECT_EQ(estimateBits4x4(1, r), 11 + 1);
    // Ending on a level adds nothing; run 1 with magnitude 2: 9.
    std::array<int32_t, 16> e{};
    e[kZigzag4[14]] = 1;
    e[kZigzag4[15]] = 1;
    EXPECT_EQ(estimateBits4x4(9, e), 1 + 2 * 5 + 3);  // run 14 escapes: 14 + 16 = 30, 5 bits
    std::array<int32_t, 16> f{};
    f[kZigzag4[1]] = -2;
    EXPECT_EQ(estimateBits4x4(9, f), 9 + 1);

    std::array<int32_t, 64> b{};
    EXPECT_EQ(estimateBits8x8(b), 1);
    b[0] = 1;
    EXPECT_EQ(estimateBits8x8(b), 4 + 3);  // three all-zero groups add 1 each
    b[kZigzag8[16]] = 2;
    EXPECT_EQ(estimateBits8x8(b), 4 + (7 + 1) + 2);
}

}  // namespace
}  // namespace zavro
