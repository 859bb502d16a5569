// The rules behind the codec's floating-point tables, evaluated with the
// maths library of the machine at hand. The codec itself never runs them: it
// reads the exact tables of src/predict/float_tables.h, which
// zavro_float_tables printed from these rules once. The test of those tables
// evaluates the rules again and demands the same bits.
#pragma once

#include <cmath>

namespace zavro::float_rules {

constexpr double kPi = 3.141592653589793;

// Row k, column n of the orthonormal DCT-II basis of size 16.
inline double dctBasis16(int k, int n) {
    return k == 0 ? 0.25 : std::sqrt(0.125) * std::cos(k * (2 * n + 1) * kPi / 32);
}

// Row k, column n of the orthonormal DCT-II basis of size 8.
inline double dctBasis8(int k, int n) {
    return k == 0 ? std::sqrt(0.125) : 0.5 * std::cos(k * (2 * n + 1) * kPi / 16);
}

// Weight of a least-squares training position at squared distance d2.
inline double lsDistanceWeight(int d2) { return std::pow(0.9, std::sqrt(double(d2))); }

// Squared distances of the 4x4 training window: dx, dy in -12 .. 12.
constexpr int kLsDistanceCount = 2 * 12 * 12 + 1;

// 2^((qp - 24) / divisor), the scale of the encoder's rate weights, for the
// divisors the encoder uses and qp 0 .. kMaxRateQp.
constexpr double kRateDivisors[] = {5.7, 6.0, 6.2, 6.6, 6.8, 7.2};
constexpr int kRateDivisorCount = 6;
constexpr int kMaxRateQp = 107;
inline double rateScale(int qp, double divisor) { return std::pow(2.0, double(qp - 24) / divisor); }

}  // namespace zavro::float_rules
