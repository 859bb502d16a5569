// The floating-point transforms and the floating-point reconstruction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/kernel_harness.h"
#include "predict/float_dct.h"

namespace zavro::kernel_tests {
namespace {

// Inputs of the shapes the codec produces (pixels - 128, dequantised levels,
// sparse blocks after thresholding) and edge values: signed zeros,
// subnormals, huge values whose products overflow.
void fillFloatBlock(std::mt19937& rng, double* block, int n, int shape) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < n; ++i) {
        double v = 0.0;
        switch (shape % 7) {
            case 0:
                v = double(uniform(rng, -128, 127));
                break;
            case 1:
                v = uniform(rng, 0, 5) == 0 ? double(uniform(rng, -200, 200)) * 37.5 : 0.0;
                break;
            case 2:
                v = unit(rng) * 1e6;
                break;
            case 3:
                v = uniform(rng, 0, 1) ? -0.0 : 0.0;
                break;
            case 4:
                v = uniform(rng, 0, 2) == 0 ? std::numeric_limits<double>::denorm_min() * double(uniform(rng, -9, 9))
                                            : unit(rng) * 1e-300;
                break;
            case 5:
                v = uniform(rng, 0, 3) == 0 ? unit(rng) * 1e306 : unit(rng);
                break;
            default:
                v = uniform(rng, 0, 15) == 0 ? unit(rng) * 4000.0 : 0.0;
                break;
        }
        block[i] = v;
    }
}

using FloatTransform = void (*)(double*, const double*, const double*);

template <int N>
void compareFloatTransform(FloatTransform plainForm, FloatTransform fastForm, const double* basis,
                           const double* transposed, std::mt19937& rng) {
    double randomFirst[N * N], randomSecond[N * N];
    for (int trial = 0; trial < 3000; ++trial) {
        const double* first = transposed;
        const double* second = basis;
        if (trial % 4 == 1) std::swap(first, second);  // the inverse
        if (trial % 4 == 3) {
            // Any finite matrices, zeros among them.
            fillFloatBlock(rng, randomFirst, N * N, trial / 4);
            fillFloatBlock(rng, randomSecond, N * N, trial / 4 + 1);
            first = randomFirst;
            second = randomSecond;
        }
        double a[N * N], b[N * N];
        fillFloatBlock(rng, a, N * N, trial / 4);
        std::copy(a, a + N * N, b);
        plainForm(a, first, second);
        fastForm(b, first, second);
        for (int i = 0; i < N * N; ++i) {
            if (std::isnan(a[i]) && std::isnan(b[i])) continue;
            ASSERT_EQ(bitsOf(a[i]), bitsOf(b[i])) << "trial " << trial << " index " << i << ": " << a[i] << " " << b[i];
        }
    }
}

}  // namespace

KERNEL_CHECK(FloatTransform16) {
    compareFloatTransform<16>(plain.floatTransform16, fast.floatTransform16, &kDctBases.basis16[0][0],
                              &kDctBases.transposed16[0][0], rng);
}

KERNEL_CHECK(FloatTransform8) {
    compareFloatTransform<8>(plain.floatTransform8, fast.floatTransform8, &kDctBases.basis8[0][0],
                             &kDctBases.transposed8[0][0], rng);
}

KERNEL_CHECK(DenoiseColumn16) {
    // Planes of noise, of smooth ramps, of flat 128 (first-pass rows of zero
    // terms) with specks, and of the extremes; strengths from none (every
    // coefficient kept) to all (every coefficient dropped), and exactly the
    // magnitude of a coefficient of the plane. Every seventh trial takes a
    // random basis (any basis is allowed): large ones leave a fast form's
    // cheaper bound too wide, so that it computes every output exactly.
    constexpr int kWidth = 40, kRows = 60, kStride = kWidth + 3;
    double randomBasis[256], randomTransposed[256];
    for (int trial = 0; trial < 400; ++trial) {
        const double* basis = &kDctBases.basis16[0][0];
        const double* transposed = &kDctBases.transposed16[0][0];
        if (trial % 7 == 6) {
            const double scale = trial / 7 % 3 == 0 ? 1.0 : trial / 7 % 3 == 1 ? 0.2 : 0.02;
            std::uniform_real_distribution<double> unit(-1.0, 1.0);
            for (int k = 0; k < 16; ++k)
                for (int n = 0; n < 16; ++n) randomBasis[16 * k + n] = randomTransposed[16 * n + k] = unit(rng) * scale;
            basis = randomBasis;
            transposed = randomTransposed;
        }
        std::vector<uint8_t> plane(size_t(kStride) * kRows);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kStride; ++c) {
                int v = 0;
                switch (trial % 5) {
                    case 0: v = int(uniform(rng, 0, 255)); break;
                    case 1: v = (r * 3 + c * 5 + trial) % 256 / 2 + int(uniform(rng, 0, 6)); break;
                    case 2: v = uniform(rng, 0, 30) == 0 ? int(uniform(rng, 0, 255)) : 128; break;
                    case 3: v = uniform(rng, 0, 1) ? 255 : 0; break;
                    default: v = 100 + int(uniform(rng, -3, 3)); break;
                }
                plane[size_t(r) * kStride + size_t(c)] = uint8_t(v);
            }
        const int count = int(uniform(rng, 1, kRows - 15));
        const int left = int(uniform(rng, 0, kStride - 16));
        double strength = 0.0;
        switch (trial % 6) {
            case 0: strength = 0.0; break;
            case 1: strength = 1e9; break;
            case 2: {
                // The magnitude of one coefficient of the first block.
                double block[256];
                for (int i = 0; i < 256; ++i)
                    block[i] = double(plane[size_t(i / 16) * kStride + size_t(left + i % 16)]) - 128.0;
                plain.floatTransform16(block, transposed, basis);
                strength = std::fabs(block[uniform(rng, 0, 255)]);
                break;
            }
            default: strength = double(uniform(rng, 1, 4000)) / 100.0; break;
        }
        std::vector<uint16_t> a(size_t(kStride) * kRows), b;
        for (auto& v : a) v = uint16_t(uniform(rng, 0, 65535));
        b = a;
        plain.denoiseColumn16(plane.data() + left, kStride, count, strength, basis, transposed, a.data() + left,
                              kStride);
        fast.denoiseColumn16(plane.data() + left, kStride, count, strength, basis, transposed, b.data() + left,
                             kStride);
        ASSERT_EQ(a, b) << "trial " << trial << " strength " << strength;
    }
}

namespace {

// The exact outputs y of the denoiser's inverse for one 16x16 block (row
// stride `stride`), as the plain transforms compute them.
void denoisedOutputs(const KernelTable& plain, const uint8_t* block, ptrdiff_t stride, double strength,
                     double y[256]) {
    for (int i = 0; i < 256; ++i) y[i] = double(block[(i / 16) * stride + i % 16]) - 128.0;
    plain.floatTransform16(y, &kDctBases.transposed16[0][0], &kDctBases.basis16[0][0]);
    for (int i = 0; i < 256; ++i)
        if (std::fabs(y[i]) < strength) y[i] = 0.0;
    plain.floatTransform16(y, &kDctBases.basis16[0][0], &kDctBases.transposed16[0][0]);
}

// How far y + 128.5 is from the nearest whole number at which a counter's
// gain changes (1 .. 255).
double distanceToCrossing(double y) {
    const double w = y + 128.5;
    const double k = std::min(255.0, std::max(1.0, std::nearbyint(w)));
    return std::fabs(w - k);
}

}  // namespace

KERNEL_CHECK(DenoiseColumn16NearCrossings) {
    // Blocks whose exact outputs lie on or within 2^-18 of a point where the
    // counter's gain changes, a distance below the rounding error of single
    // precision sums: a fast form that decides an output from a cheaper sum
    // must fall back to the exact one there. Stripes of v and v + 1 with
    // only the mean kept land exactly on such points; smooth ramps with
    // noise and a strength that keeps a few coefficients land near them by
    // chance, and are searched for.
    constexpr int kStride = 16;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<double> strengths;
    for (int v = 0; v < 255; v += 7) {
        std::vector<uint8_t> b(256);
        for (int i = 0; i < 256; ++i) b[size_t(i)] = uint8_t(v + ((i % 16 + (v % 2 ? i / 16 : 0)) & 1));
        blocks.push_back(b);
        strengths.push_back(60.0);
    }
    const size_t ties = blocks.size();
    double y[256];
    for (int attempt = 0; attempt < 40000 && blocks.size() < ties + 400; ++attempt) {
        std::vector<uint8_t> b(256);
        const int base = int(uniform(rng, 20, 235)), dx = int(uniform(rng, -6, 6)), dy = int(uniform(rng, -6, 6));
        const int noise = int(uniform(rng, 0, 3));
        for (int i = 0; i < 256; ++i) {
            const int v = base + (dx * (i % 16 - 8) + dy * (i / 16 - 8)) / 2 + int(uniform(rng, -noise, noise));
            b[size_t(i)] = uint8_t(std::clamp(v, 0, 255));
        }
        const double strength = double(uniform(rng, 2, 120)) / 4.0;
        denoisedOutputs(plain, b.data(), kStride, strength, y);
        double nearest = 1.0;
        for (double value : y) nearest = std::min(nearest, distanceToCrossing(value));
        if (nearest > 0x1p-18) continue;
        blocks.push_back(b);
        strengths.push_back(strength);
    }
    ASSERT_GT(blocks.size(), ties + 30) << "too few blocks near a crossing were found";
    for (size_t t = 0; t < blocks.size(); ++t) {
        std::vector<uint16_t> a(256), b(256);
        for (auto& v : a) v = uint16_t(uniform(rng, 0, 65535));
        b = a;
        plain.denoiseColumn16(blocks[t].data(), kStride, 1, strengths[t], &kDctBases.basis16[0][0],
                              &kDctBases.transposed16[0][0], a.data(), kStride);
        fast.denoiseColumn16(blocks[t].data(), kStride, 1, strengths[t], &kDctBases.basis16[0][0],
                             &kDctBases.transposed16[0][0], b.data(), kStride);
        ASSERT_EQ(a, b) << "block " << t << " strength " << strengths[t];
    }
}

KERNEL_CHECK(AddFloatResidual8) {
    constexpr int kStride = 21;
    const double edges[] = {-0.5, -0.50000000000000011, 254.5, 254.49999999999997, 255.5, -1e300, 1e300,
                            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                            -0.0, 0.49999999999999994};
    for (int trial = 0; trial < 3000; ++trial) {
        int32_t pred[64];
        double residual[64];
        for (int i = 0; i < 64; ++i) {
            pred[i] = int32_t(trial % 5 == 0 ? uniform(rng, -1000, 1000) : uniform(rng, 0, 255));
            switch (trial % 3) {
                case 0:
                    residual[i] = std::uniform_real_distribution<double>(-300.0, 300.0)(rng);
                    break;
                case 1:
                    // Exactly on and next to the rounding and clip points.
                    residual[i] = edges[uniform(rng, 0, std::size(edges) - 1)] - (i % 2 ? pred[i] : 0);
                    break;
                default:
                    residual[i] = double(uniform(rng, -400, 400)) / 2.0;
                    break;
            }
        }
        uint8_t a[kStride * 8], b[kStride * 8];
        for (int i = 0; i < kStride * 8; ++i) a[i] = b[i] = uint8_t(uniform(rng, 0, 255));
        plain.addFloatResidual8(a + 1, kStride, pred, residual);
        fast.addFloatResidual8(b + 1, kStride, pred, residual);
        for (int i = 0; i < kStride * 8; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " byte " << i;
    }
}

}  // namespace zavro::kernel_tests
