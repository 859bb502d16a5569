// The integer 16-point basis of inverse16x16, computed from its rule at
// compile time.
#pragma once

#include <array>
#include <cstdint>

namespace zavro {

namespace detail {
// cos(a * pi / 32) for a whole number a, evaluated at compile time.
constexpr double cosPi32(int a) {
    a %= 64;
    if (a < 0) a += 64;
    if (a > 32) a = 64 - a;  // cos(2pi - t) = cos(t)
    double sign = 1.0;
    if (a > 16) {  // cos(pi - t) = -cos(t)
        a = 32 - a;
        sign = -1.0;
    }
    const double t = a * (3.141592653589793 / 32.0);
    double term = 1.0, sum = 1.0;
    for (int i = 1; i < 30; ++i) {
        term *= -t * t / double((2 * i - 1) * (2 * i));
        sum += term;
    }
    return sign * sum;
}
constexpr int32_t roundNearest(double v) {
    return v >= 0 ? int32_t(v + 0.5) : -int32_t(-v + 0.5);
}
constexpr std::array<std::array<int32_t, 16>, 16> makeMatrix16() {
    std::array<std::array<int32_t, 16>, 16> m{};
    for (int n = 0; n < 16; ++n) m[0][n] = 64;
    for (int k = 1; k < 16; ++k)
        for (int n = 0; n < 16; ++n)
            m[k][n] = roundNearest(64.0 * 1.4142135623730951 * cosPi32((2 * n + 1) * k));
    return m;
}
}  // namespace detail

// Row k: the k-th 16-point DCT-II basis function at the scale 64 * sqrt(2)
// (row 0 all 64), rounded to integers; 256 times an orthonormal matrix.
constexpr std::array<std::array<int32_t, 16>, 16> matrix16 = detail::makeMatrix16();

}  // namespace zavro
