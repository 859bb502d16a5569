#include "predict/float_dct.h"

namespace zavro {

namespace {

// Both transforms keep, for every output, the sum of its terms in the order
// n = 0 .. N - 1 from 0.0, each addition rounded to double. The loops run
// over the independent outputs of one term at a time (so they vectorise)
// and skip terms whose block factor is exactly zero: adding a zero product
// to a running sum that starts at +0.0 never changes it.

// Two passes of inner products over an intermediate block:
// T[i][j] = sum_n X[i][n] first[n][j], then X[a][i] = sum_n second[a][n] T[n][i].
// Forward: first = B^T, second = B (X <- B X B^T). Inverse: first = B,
// second = B^T (X <- B^T X B).
template <int N>
void transform2d(double* x, const double (&first)[N][N], const double (&second)[N][N]) {
    double t[N][N];
    bool rowUsed[N];
    for (int i = 0; i < N; ++i) {
        double acc[N] = {};
        bool used = false;
        for (int n = 0; n < N; ++n) {
            const double v = x[N * i + n];
            if (v == 0.0) continue;
            used = true;
            for (int j = 0; j < N; ++j) acc[j] += v * first[n][j];
        }
        rowUsed[i] = used;
        for (int j = 0; j < N; ++j) t[i][j] = acc[j];
    }
    for (int a = 0; a < N; ++a) {
        double acc[N] = {};
        for (int n = 0; n < N; ++n) {
            if (!rowUsed[n]) continue;
            const double v = second[a][n];
            for (int i = 0; i < N; ++i) acc[i] += v * t[n][i];
        }
        for (int i = 0; i < N; ++i) x[N * a + i] = acc[i];
    }
}

}  // namespace

void fdct16(double block[256]) { transform2d<16>(block, dctBases().transposed16, dctBases().basis16); }
void idct16(double block[256]) { transform2d<16>(block, dctBases().basis16, dctBases().transposed16); }
void fdct8(double block[64]) { transform2d<8>(block, dctBases().transposed8, dctBases().basis8); }
void idct8(double block[64]) { transform2d<8>(block, dctBases().basis8, dctBases().transposed8); }

void reconstruct8Float(CodecState& state, const PredictionBuffers& buffers,
                       const QuantTables& tables, int x, int y, int mode,
                       const int32_t levels[64], bool weighted) {
    if (mode < 0 || mode >= kLumaSlotCount) return;
    if (x < 0 || y < 0 || x + 8 > state.paddedWidth || y + 8 > state.paddedHeight) return;
    const double q = quantStep(state.lumaQp);
    double c[64];
    for (int i = 0; i < 64; ++i) {
        // The weighted product is an integer product; 64 bits keep the levels
        // of a damaged stream from overflowing.
        c[i] = weighted ? double(int64_t(levels[i]) * tables.quantMatrix[i]) : levels[i] * q;
    }
    idct8(c);
    const int32_t* pred = buffers.pred8[mode];
    const size_t stride = size_t(state.paddedWidth);
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = state.lumaPlane + (size_t(y) + r) * stride + size_t(x);
        for (int col = 0; col < 8; ++col) row[col] = floatPixel(pred[8 * r + col], c[8 * r + col]);
    }
}

}  // namespace zavro
