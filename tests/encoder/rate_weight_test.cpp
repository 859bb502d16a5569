#include "encoder/rd_candidate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// The two-round choice: only the leading candidates of the first round are
// costed again, and the cheapest of those wins even where a candidate left
// out would have been cheaper refined. Ties keep the lower candidate in both
// rounds; a disallowed candidate is costed in neither.
TEST(RateWeight, CheapestOfLeadingRefinesOnlyTheLeaders) {
    struct Case {
        std::vector<double> unrefined, refined;
        std::vector<int32_t> valid;
        int keep, chosen;
        std::vector<int> refinedOnes;
    };
    const Case cases[] = {
        // 2 and 0 lead; 3 would win refined but is not among them.
        {{5, 9, 4, 6}, {3, 1, 4, 0}, {1, 1, 1, 1}, 2, 0, {0, 2}},
        // equal first-round costs: the lower candidates lead.
        {{7, 7, 7, 7}, {9, 8, 1, 1}, {1, 1, 1, 1}, 2, 1, {0, 1}},
        // equal refined costs: the first of them wins.
        {{1, 2, 3, 4}, {5, 5, 9, 9}, {1, 1, 1, 1}, 3, 0, {0, 1, 2}},
        // 1 is not allowed; more leaders asked for than there are candidates.
        {{9, 0, 8, 7}, {6, 0, 2, 4}, {1, 0, 1, 1}, 5, 2, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<int> firstRound, secondRound;
        int choice = -1;
        const RdCandidate best =
            chooseCheapestOfLeading(c.valid.data(), 4, c.keep, choice, [&](int i, bool refined) {
                (refined ? secondRound : firstRound).push_back(i);
                return rdCandidate(int32_t(refined ? c.refined[size_t(i)] : c.unrefined[size_t(i)]), 0, 1.0);
            });
        std::vector<int> allowed;
        for (int i = 0; i < 4; ++i)
            if (c.valid[size_t(i)]) allowed.push_back(i);
        EXPECT_EQ(firstRound, allowed);
        EXPECT_EQ(secondRound, c.refinedOnes);
        EXPECT_EQ(choice, c.chosen);
        EXPECT_EQ(best.cost, c.refined[size_t(c.chosen)]);
    }
}

}  // namespace
}  // namespace zavro
