#include "encoder/rd_candidate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "encoder/orientation_search.h"

namespace zavro {
namespace {

// The tabled weights are the formula's, for every divisor the encoder uses
// and every QP, and the orientation lambdas are rate weights too.
TEST(RateWeight, TableGivesTheFormula) {
    for (double divisor : {5.7, 6.0, 6.2, 6.6, 6.8, 7.2}) {
        for (int qp = 0; qp <= 107; ++qp) {
            for (double factor : {0.2, 0.5, 0.65, 0.8}) {
                EXPECT_EQ(rateWeight(factor, qp, divisor), factor * std::pow(2.0, double(qp - 24) / divisor))
                    << factor << " " << qp << " " << divisor;
            }
        }
    }
    // Outside the table the formula is computed.
    EXPECT_EQ(rateWeight(0.5, 130, 6.0), 0.5 * std::pow(2.0, 106.0 / 6.0));
    EXPECT_EQ(rateWeight(0.5, 30, 5.0), 0.5 * std::pow(2.0, 6.0 / 5.0));
    EXPECT_EQ(orientationLambdaLuma(60), 0.5 * std::pow(2.0, 36.0 / 6.0));
    EXPECT_EQ(orientationLambdaChroma(54), 0.65 * std::pow(2.0, 30.0 / 6.6));
}

}  // namespace
}  // namespace zavro
