// The exact floating-point tables against their rules evaluated at run time
// with this machine's maths library, bit for bit. The tables are the codec's
// truth; on another maths library this test may fail while the codec still
// decodes every stream as here, which is why the tables exist.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>

#include "../../tools/float_table_rules.h"
#include "predict/float_dct.h"
#include "predict/float_tables.h"

namespace zavro {
namespace {

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

TEST(FloatTables, DctBasesAreTheRulesBitForBit) {
    const DctBases& b = dctBases();
    for (int k = 0; k < 16; ++k) {
        for (int n = 0; n < 16; ++n) {
            EXPECT_EQ(bits(kDctBasis16[k][n]), bits(float_rules::dctBasis16(k, n))) << k << " " << n;
            EXPECT_EQ(bits(b.basis16[k][n]), bits(kDctBasis16[k][n]));
            EXPECT_EQ(bits(b.transposed16[n][k]), bits(kDctBasis16[k][n]));
        }
    }
    for (int k = 0; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            EXPECT_EQ(bits(kDctBasis8[k][n]), bits(float_rules::dctBasis8(k, n))) << k << " " << n;
            EXPECT_EQ(bits(b.basis8[k][n]), bits(kDctBasis8[k][n]));
            EXPECT_EQ(bits(b.transposed8[n][k]), bits(kDctBasis8[k][n]));
        }
    }
    // A few values by their exact meaning.
    EXPECT_EQ(kDctBasis16[0][5], 0.25);
    EXPECT_EQ(kDctBasis8[0][3], std::sqrt(0.125));
}

TEST(FloatTables, LeastSquaresWeightsAreTheRulesBitForBit) {
    ASSERT_EQ(std::size(kLsDistanceWeight), size_t(float_rules::kLsDistanceCount));
    for (int d2 = 0; d2 < float_rules::kLsDistanceCount; ++d2)
        EXPECT_EQ(bits(kLsDistanceWeight[d2]), bits(float_rules::lsDistanceWeight(d2))) << d2;
    EXPECT_EQ(kLsDistanceWeight[0], 1.0);
    EXPECT_EQ(kLsDistanceWeight[1], 0.9);
}

}  // namespace
}  // namespace zavro

namespace zavro {
namespace {

TEST(FloatTables, RateScalesAreTheRulesBitForBit) {
    ASSERT_EQ(std::size(kRateDivisors), size_t(float_rules::kRateDivisorCount));
    for (int d = 0; d < float_rules::kRateDivisorCount; ++d) {
        EXPECT_EQ(kRateDivisors[d], float_rules::kRateDivisors[d]);
        ASSERT_EQ(std::size(kRateScale[d]), size_t(float_rules::kMaxRateQp + 1));
        for (int qp = 0; qp <= float_rules::kMaxRateQp; ++qp)
            EXPECT_EQ(bits(kRateScale[d][qp]), bits(float_rules::rateScale(qp, kRateDivisors[d]))) << d << " " << qp;
    }
    EXPECT_EQ(kRateScale[1][24], 1.0);
    EXPECT_EQ(kRateScale[1][30], 2.0);
}

}  // namespace
}  // namespace zavro
