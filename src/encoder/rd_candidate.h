// The rate-distortion record of one candidate: its distortion, its bits and
// their weighted sum travel together, so decisions read
// `if (candidate.cost < best.cost)`.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "predict/float_tables.h"

namespace zavro {

// Cost of "no candidate yet": every real candidate is cheaper.
constexpr double kNoCandidateCost = std::numeric_limits<double>::max();

struct RdCandidate {
    int32_t distortion = 0;  // sum of squared differences
    int64_t bits = 0;        // measured or estimated bit count
    double cost = kNoCandidateCost;
};

// The weight of the bits in a cost: factor * 2^((qp - 24) / divisor), the
// exponent formed from the integer difference in double precision. The power
// comes from the exact table for the encoder's divisors and QPs, so the
// encoder's choices do not depend on the maths library; anything else
// (which no caller passes) is computed.
inline double rateWeight(double factor, int qp, double divisor) {
    if (qp >= 0 && qp < int(std::size(kRateScale[0]))) {
        for (size_t d = 0; d < std::size(kRateDivisors); ++d)
            if (divisor == kRateDivisors[d]) return factor * kRateScale[d][size_t(qp)];
    }
    return factor * std::pow(2.0, double(qp - 24) / divisor);
}

// cost = D + weight * R in double precision.
inline RdCandidate rdCandidate(int32_t distortion, int64_t bits, double weight) {
    return RdCandidate{distortion, bits, double(distortion) + double(bits) * weight};
}

// The cheapest of the candidates i in [0, count) that valid[i] allows, each
// one's record made by candidateOf(i); the first of equal costs wins, and
// `choice` keeps its value when none is allowed. Returns the best record.
template <typename CandidateOf>
RdCandidate chooseCheapest(const int32_t* valid, int count, int& choice, CandidateOf&& candidateOf) {
    RdCandidate best;
    for (int i = 0; i < count; ++i) {
        if (!valid[i]) continue;
        const RdCandidate candidate = candidateOf(i);
        if (candidate.cost < best.cost) {
            best = candidate;
            choice = i;
        }
    }
    return best;
}

// The same choice in two rounds: every allowed candidate costed by
// candidateOf(i, false), then the `keep` cheapest of those (the lower i first
// among equal costs) again by candidateOf(i, true), whose cheapest wins (the
// first of equal costs). For trials whose second round is dearer and better.
template <typename CandidateOf>
RdCandidate chooseCheapestOfLeading(const int32_t* valid, int count, int keep, int& choice,
                                    CandidateOf&& candidateOf) {
    constexpr int kMost = 16;
    double first[kMost] = {};
    int order[kMost] = {};
    int n = 0;
    for (int i = 0; i < count && i < kMost; ++i) {
        if (!valid[i]) continue;
        first[i] = candidateOf(i, false).cost;
        order[n++] = i;
    }
    std::stable_sort(order, order + n, [&](int a, int b) { return first[a] < first[b]; });
    int32_t leading[kMost] = {};
    for (int k = 0; k < std::min(keep, n); ++k) leading[order[k]] = 1;
    return chooseCheapest(leading, std::min(count, kMost), choice, [&](int i) { return candidateOf(i, true); });
}

// The allowed candidate of least distortion(i) below `start`, or 0.
template <typename DistortionOf>
int chooseLeastDistortion(const int32_t* valid, int count, int32_t start, DistortionOf&& distortionOf) {
    int32_t best = start;
    int choice = 0;
    for (int i = 0; i < count; ++i) {
        if (!valid[i]) continue;
        const int32_t distortion = distortionOf(i);
        if (distortion < best) {
            best = distortion;
            choice = i;
        }
    }
    return choice;
}

}  // namespace zavro
