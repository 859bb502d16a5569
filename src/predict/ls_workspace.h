// Preallocated scratch of the least-squares predictor (internal to predict/).
#pragma once

#include <cstdint>
#include <vector>

namespace zavro {

// Training windows: the causal half of a (2K + 1)-square, K = 17 (8x8), 12 (4x4).
constexpr int kLsHalf8 = 17;
constexpr int kLsHalf4 = 12;
constexpr int kLsMaxPositions8 = kLsHalf8 * (2 * kLsHalf8 + 1) + (kLsHalf8 + 1) * kLsHalf8;  // 901
constexpr int kLsMaxPositions4 = kLsHalf4 * (2 * kLsHalf4 + 1) + (kLsHalf4 + 1) * kLsHalf4;  // 456
constexpr int kLsMaxTerms = 19;

struct LsWorkspace {
    LsWorkspace();

    // Design rows (count x n doubles), targets, weights and weighted rows.
    std::vector<double> design;
    std::vector<double> target;
    std::vector<double> weight;
    std::vector<double> weightedDesign;
    // Normal equations, n rows of n + 1 doubles.
    std::vector<double> normal;
    // 0.9^sqrt(d2) for the integer squared distances d2 of the 4x4 window.
    std::vector<double> distanceWeight;

    // 8x8 fit: the candidate displaced origins of one block with their
    // integer design rows, and integer normal-equation sums.
    std::vector<int32_t> originX;
    std::vector<int32_t> originY;
    std::vector<int32_t> intDesign;
    std::vector<int64_t> intNormal;
};

}  // namespace zavro
