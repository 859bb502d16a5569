// Plain forms of the separable floating-point transforms.
#include "kernels/plain_kernels.h"

#include <algorithm>
#include <cmath>

namespace zavro::plain {

namespace {

// Every output keeps the sum of its terms in the order n = 0 .. N - 1 from
// 0.0, each addition rounded to double. The loops run over the independent
// outputs of one term at a time (so they vectorise) and skip terms whose
// block factor is exactly zero: adding a zero product to a running sum that
// starts at +0.0 never changes it.
//
// T[i][j] = sum_n X[i][n] first[n][j], then X[a][i] = sum_n second[a][n] T[n][i].
template <int N>
void transform2d(double* x, const double* first, const double* second) {
    double t[N][N];
    bool rowUsed[N];
    for (int i = 0; i < N; ++i) {
        double acc[N] = {};
        bool used = false;
        for (int n = 0; n < N; ++n) {
            const double v = x[N * i + n];
            if (v == 0.0) continue;
            used = true;
            for (int j = 0; j < N; ++j) acc[j] += v * first[N * n + j];
        }
        rowUsed[i] = used;
        for (int j = 0; j < N; ++j) t[i][j] = acc[j];
    }
    for (int a = 0; a < N; ++a) {
        double acc[N] = {};
        for (int n = 0; n < N; ++n) {
            if (!rowUsed[n]) continue;
            const double v = second[N * a + n];
            for (int i = 0; i < N; ++i) acc[i] += v * t[n][i];
        }
        for (int i = 0; i < N; ++i) x[N * a + i] = acc[i];
    }
}

}  // namespace

void floatTransform16(double block[256], const double* first, const double* second) {
    transform2d<16>(block, first, second);
}

void floatTransform8(double block[64], const double* first, const double* second) {
    transform2d<8>(block, first, second);
}

void denoiseColumn16(const uint8_t* in, ptrdiff_t inStride, int count, double strength, const double* basis,
                     const double* transposed, uint16_t* acc, ptrdiff_t accStride) {
    for (int b = 0; b < count; ++b, in += inStride, acc += accStride) {
        double block[256];
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) block[16 * r + c] = double(in[r * inStride + c]) - 128.0;
        transform2d<16>(block, transposed, basis);
        for (double& coefficient : block)
            if (std::fabs(coefficient) < strength) coefficient = 0.0;
        transform2d<16>(block, basis, transposed);
        for (int r = 0; r < 16; ++r) {
            uint16_t* counter = acc + r * accStride;
            for (int c = 0; c < 16; ++c) {
                const double v = std::trunc(block[16 * r + c] + 128.5);
                if (v >= 0.0) counter[c] = uint16_t(counter[c] + uint16_t(std::min(v, 255.0)));
            }
        }
    }
}

}  // namespace zavro::plain
