// The rate-distortion record of one candidate: its distortion, its bits and
// their weighted sum travel together, so decisions read
// `if (candidate.cost < best.cost)`.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zavro {

// Cost of "no candidate yet": every real candidate is cheaper.
constexpr double kNoCandidateCost = std::numeric_limits<double>::max();

struct RdCandidate {
    int32_t distortion = 0;  // sum of squared differences
    int64_t bits = 0;        // measured or estimated bit count
    double cost = kNoCandidateCost;
};

// The weight of the bits in a cost: factor * 2^((qp - 24) / divisor), the
// exponent formed from the integer difference in double precision.
inline double rateWeight(double factor, int qp, double divisor) {
    return factor * std::pow(2.0, double(qp - 24) / divisor);
}

// cost = D + weight * R in double precision.
inline RdCandidate rdCandidate(int32_t distortion, int64_t bits, double weight) {
    return RdCandidate{distortion, bits, double(distortion) + double(bits) * weight};
}

}  // namespace zavro
