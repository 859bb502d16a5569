// The single-precision screen of the 16x16 denoiser's inverse transform,
// shared by its fast forms.
//
// The forward transform and the threshold are computed exactly as the plain
// form does. The inverse need not be: its outputs y only matter through the
// counter's gain h(y) = min(255, v) for v = trunc(y + 128.5) >= 0, else 0,
// a whole number that changes only where y + 128.5 crosses a whole number.
// So the fast forms run the inverse in single precision and decide each gain
// from an interval that holds the exact double output; only an output whose
// interval straddles such a crossing is computed again, in double, in the
// plain order (the fast forms redo the output's whole row: the inverse's
// first pass of the block once, then that row of its second pass).
//
// The bound. Write u = 2^-24, C the kept coefficients (exact doubles), B the
// basis, U = C B and Y = B^T U in real arithmetic, P[n][i] = sum_m |C[n][m]|
// |B[m][i]| and Q[a][i] = sum_n |B[n][a]| P[n][i] <= bmax^2 S, bmax the
// largest |B|, S the sum of |C| over the kept coefficients.
// - The plain double sums (16 terms, products rounded): |Ud - U| <= g P and
//   |Yd - Y| <= g (2 + g) Q, g = 16 * 2^-53 / (1 - 16 * 2^-53) < 2^-48.
// - The screen rounds C and B to float (relative error u each), and every
//   sum of at most 16 products, fused or not, in any grouping, is within
//   g16 = 16u / (1 - 16u) < 16.0001u of its exact value, relative to the sum
//   of its absolute terms: |U32 - U| <= (g16 (1 + u)^2 + 2u + u^2) P <=
//   18.001u P, and then |Y32 - Y| <= (g16 (1 + u)(1 + 18.001u) + u (1 +
//   18.001u) + 18.001u) Q <= 35.01u Q.
// So |Y32 - Yd| <= 36u bmax^2 S = E (S summed in double is within 2^-40 of
// its value, inside the factor kBoundSlack).
// h is non-decreasing in y (the rounding of y + 128.5, the truncation and
// the clamps all are), so when the clamped truncations of Y32 + 128.5 - E
// and Y32 + 128.5 + E agree, h(Yd) is that value. In single precision those
// two sums cost three roundings of at most 2^-14 each while |Y32 + 128.5| <
// 1024, and the reference rounds Yd + 128.5 once (2^-44): kMargin = 2^-12
// over E covers them, and underflow (2^-149 an operation) too. Beyond 1024
// both ends clamp alike as long as E is below 1; a block whose E is above
// kLimit has every output computed exactly (never for an orthonormal basis:
// there bmax <= 1 and S <= 16 |C| <= 16 * 2048, so E < 0.08).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavro::denoise_screen {

constexpr double kBoundPerUnit = 36.0 * 0x1p-24;  // E / (bmax^2 S)
constexpr double kBoundSlack = 1.0 + 0x1p-20;
constexpr double kMargin = 0x1p-12;
constexpr double kLimit = 0.25;

// Single-precision copies of a basis and its transpose (256 entries each),
// and the factor of S in E for them.
struct Bases {
    alignas(64) float basis[256];
    alignas(64) float transposed[256];
    double boundPerSum = 0.0;

    // Written as loops the compiler vectorises: a copy, and the largest
    // magnitude kept in eight independent lanes.
    Bases(const double* b, const double* t) {
        for (int e = 0; e < 256; ++e) basis[e] = float(b[e]);
        for (int e = 0; e < 256; ++e) transposed[e] = float(t[e]);
        double lanes[8] = {};
        for (int e = 0; e < 256; e += 8)
            for (int k = 0; k < 8; ++k) {
                const double x = __builtin_fabs(b[e + k]), y = __builtin_fabs(t[e + k]);
                const double m = x > y ? x : y;
                lanes[k] = m > lanes[k] ? m : lanes[k];
            }
        double largest = 0.0;
        for (double m : lanes) largest = m > largest ? m : largest;
        boundPerSum = kBoundPerUnit * (largest * largest) * kBoundSlack;
    }
};

}  // namespace zavro::denoise_screen
