#include "predict/least_squares.h"

#include <cmath>
#include <utility>
#include <vector>

#include "predict/ls_workspace.h"

namespace zavro {

LsWorkspace::LsWorkspace()
    : design(size_t(kLsMaxPositions8) * kLsMaxTerms, 0.0),
      target(kLsMaxPositions8, 0.0),
      weight(kLsMaxPositions4, 0.0),
      weightedDesign(size_t(kLsMaxPositions4) * kLsMaxTerms, 0.0),
      normal(size_t(kLsMaxTerms) * (kLsMaxTerms + 1), 0.0),
      distanceWeight(2 * kLsHalf4 * kLsHalf4 + 1, 0.0),
      originX(kLsMaxPositions8, 0),
      originY(kLsMaxPositions8, 0),
      intDesign(size_t(kLsMaxPositions8) * kLsMaxTerms, 0),
      intNormal(size_t(kLsMaxTerms) * (kLsMaxTerms + 1), 0) {
    for (size_t d2 = 0; d2 < distanceWeight.size(); ++d2)
        distanceWeight[d2] = std::pow(0.9, std::sqrt(double(d2)));
}

namespace {

// Gaussian elimination with partial pivoting on the n x (n + 1) normal
// equations g (row-major), then back substitution into coef. The first of
// equal pivot magnitudes wins; a pivot magnitude <= 1e-10 fails.
bool solveNormalEquations(double* g, int n, double* coef) {
    const int stride = n + 1;
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        double best = std::fabs(g[i * stride + i]);
        for (int p = i + 1; p < n; ++p) {
            const double v = std::fabs(g[p * stride + i]);
            if (v > best) {
                best = v;
                pivot = p;
            }
        }
        if (pivot != i)
            for (int j = i; j <= n; ++j) std::swap(g[i * stride + j], g[pivot * stride + j]);
        const double diag = g[i * stride + i];
        if (std::fabs(diag) <= 1e-10) return false;
        for (int k = i + 1; k < n; ++k) {
            const double ratio = g[k * stride + i] / diag;
            for (int j = i; j <= n; ++j) g[k * stride + j] = g[k * stride + j] - ratio * g[i * stride + j];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        coef[i] = g[i * stride + n] / g[i * stride + i];
        for (int j = 0; j < i; ++j) g[j * stride + n] = g[j * stride + n] - coef[i] * g[j * stride + i];
    }
    return true;
}

}  // namespace

bool solveLeastSquares(const double* a, double* b, const double* w, double* coef, int count,
                       int n, bool weighted) {
    if (n < 1 || n > kLsMaxTerms || count < 0) return false;
    std::vector<double> scaled;
    const double* d = a;
    if (weighted) {
        scaled.resize(size_t(count) * size_t(n));
        for (int s = 0; s < count; ++s) {
            b[s] = b[s] * w[s];
            for (int j = 0; j < n; ++j) scaled[size_t(s) * n + j] = w[s] * a[size_t(s) * n + j];
        }
        d = scaled.data();
    }
    double g[kLsMaxTerms * (kLsMaxTerms + 1)];
    const int stride = n + 1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int s = 0; s < count; ++s) sum += a[size_t(s) * n + i] * d[size_t(s) * n + j];
            g[i * stride + j] = sum;
        }
        double sum = 0.0;
        for (int s = 0; s < count; ++s) sum += a[size_t(s) * n + i] * b[s];
        g[i * stride + n] = sum;
    }
    return solveNormalEquations(g, n, coef);
}

}  // namespace zavro
