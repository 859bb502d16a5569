// Exact integer transforms: 4x4 and 8x8 pairs and the inverse 16x16.
// Blocks are int32 arrays in raster order, transformed in place; every
// separable transform runs over the rows first, then over the columns.
// Scaling is left to the dequantisation multipliers and output shifts of the
// callers: inverse4x4 yields residual * 64, inverse8x8 residual * 256 and
// inverse16x16 about 65536 times the orthonormal inverse DCT of its levels.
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

// Residual to coefficients.
void forward4x4(int32_t block[16]);
// Coefficients to residual * 64.
void inverse4x4(int32_t block[16]);
// Residual to coefficients.
void forward8x8(int32_t block[64]);
// Coefficients to residual * 256.
void inverse8x8(int32_t block[64]);
// Levels to M^T * X * M with M = matrix16, no rounding inside.
void inverse16x16(int32_t block[256]);

}  // namespace zavro
