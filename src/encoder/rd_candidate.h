// The rate-distortion record of one candidate: its distortion, its bits and
// their weighted sum travel together, so decisions read
// `if (candidate.cost < best.cost)`.
#pragma once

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

// cost = D + weight * R in double precision.
inline RdCandidate rdCandidate(int32_t distortion, int64_t bits, double weight) {
    return RdCandidate{distortion, bits, double(distortion) + double(bits) * weight};
}

}  // namespace zavro
