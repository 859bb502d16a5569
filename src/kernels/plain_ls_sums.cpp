// Plain forms of the integer sums of the least-squares fits.
#include <bit>
#include <cmath>
#include <utility>

#include "kernels/plain_kernels.h"

namespace zavro::plain {

// Entries run along the upper triangle row by row, n * (n + 1) / 2 of them: for n = 3 the order is
// 00, 01, 02, 11, 12, 22. Each entry reads only its own slot of prev, so next may be the same
// array as prev.
void pairProducts(const int32_t* a, int n, const int32_t* prev, int32_t* next) {
    int e = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j, ++e) next[e] = prev[e] + a[i] * a[j];
}

// When hi and lo are two running totals built by pairProducts, their difference is the sum over
// just the samples added between them, so a range costs one subtraction per entry however long it
// is.
void addDifference(int32_t* sum, const int32_t* hi, const int32_t* lo, int count) {
    for (int e = 0; e < count; ++e) sum[e] += hi[e] - lo[e];
}

int32_t dotProduct16(const int16_t* a, const int16_t* b, int count) {
    constexpr int kChunk = 16;
    int32_t sum = 0;
    // Whole chunks are read: count = 20 takes in 32 elements of both arrays. Both must be readable
    // up to the next multiple of 16, and the extra products must be zero for the result to cover
    // count elements only.
    for (int k = 0; k < count; k += kChunk) {
        // Products reach 2^30 in magnitude, and two of -32768 * -32768 already make 2^31, so
        // callers must keep the inputs small enough for a 32-bit total.
        int32_t part = 0;
        for (int u = 0; u < kChunk; ++u) part += int32_t(a[k + u]) * int32_t(b[k + u]);
        sum += part;
    }
    return sum;
}

namespace {

// Columns past n of a row are zero; the loop over j runs to an even width
// (W = n rounded up) so that it vectorises, and drops the padding.
template <int W>
void weightedNormalRows(const double* design, const double* weighted, const int32_t* rows, const double* target,
                        int count, int n, double* g) {
    // Rows lie 12 doubles apart whatever n is. With at most 11 unknowns, at least one padding
    // column remains.
    constexpr int kRow = 12;
    double sums[kRow - 1][W] = {};
    double cross[kRow - 1] = {};
    for (int q = 0; q < count; ++q) {
        // rows[q] selects a row of the full tables, while target is packed and indexed by q
        // itself.
        const double* a = design + size_t(rows[q]) * kRow;
        const double* d = weighted + size_t(rows[q]) * kRow;
        const double b = target[q];
        for (int i = 0; i < n; ++i) {
            const double ai = a[i];
            for (int j = 0; j < W; ++j) sums[i][j] += ai * d[j];
            cross[i] += ai * b;
        }
    }
    // g becomes the augmented matrix that solveNormal takes: n rows of n + 1 entries, with the
    // right-hand side in the last column.
    const int stride = n + 1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) g[i * stride + j] = sums[i][j];
        g[i * stride + n] = cross[i];
    }
}

}  // namespace

void weightedNormal(const double* design, const double* weighted, const int32_t* rows, const double* target,
                    int count, int n, double* g) {
    // Outside 1..11 g is left as it was. Otherwise the smallest fitting width is taken: n = 7 runs
    // with W = 8, n = 9 with W = 12.
    if (n < 1 || n > 11) return;
    if (n <= 6) return weightedNormalRows<6>(design, weighted, rows, target, count, n, g);
    if (n <= 8) return weightedNormalRows<8>(design, weighted, rows, target, count, n, g);
    weightedNormalRows<12>(design, weighted, rows, target, count, n, g);
}

void outerProducts(const double* a, const double* d, int n, int width, double* out) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out[i * n + j] = a[i] * d[j];
    // The zero tail lets addProductRows add full rows of width entries without knowing n: n = 3
    // with width = 12 clears entries 9 to 11.
    for (int e = n * n; e < width; ++e) out[e] = 0.0;
}

// Adds ready-made outer products instead of multiplying again for each row. The totals are added
// to what sums and cross already hold, so the caller clears them first; cross needs 12 entries
// even for a smaller n.
void addProductRows(const double* products, int width, int base, const double* design, const int32_t* rows,
                    const double* target, int count, double* sums, double* cross) {
    constexpr int kRow = 12;
    for (int q = 0; q < count; ++q) {
        // The products table starts at row base, unlike design, so every rows[q] must be at least
        // base.
        const double* p = products + size_t(rows[q] - base) * size_t(width);
        const double* a = design + size_t(rows[q]) * kRow;
        const double b = target[q];
        for (int e = 0; e < width; ++e) sums[e] += p[e];
        for (int i = 0; i < kRow; ++i) cross[i] += a[i] * b;
    }
}

int maskedRows(int base, uint32_t mask, const uint8_t* samples, const int32_t* offsets, const double* weights,
               int32_t rows[32], double target[32]) {
    int count = 0;
    // m &= m - 1 clears the lowest set bit, so rows come out in ascending order: base 32 with mask
    // 0b1010 gives rows 33 and 35 and returns 2.
    for (uint32_t m = mask; m != 0; m &= m - 1, ++count) {
        const int q = base + std::countr_zero(m);
        rows[count] = q;
        target[count] = double(samples[offsets[q]]) * weights[q];
    }
    return count;
}

void addProductMask(const double* products, int width, int base, uint32_t mask, const double* design,
                    const uint8_t* samples, const int32_t* offsets, const double* weights, double* sums,
                    double* cross) {
    // A mask has 32 bits, so these arrays hold the largest selection; an empty mask adds nothing.
    int32_t rows[32];
    double target[32];
    const int count = maskedRows(base, mask, samples, offsets, weights, rows, target);
    addProductRows(products, width, base, design, rows, target, count, sums, cross);
}

// Gaussian elimination with partial pivoting, then back substitution.
bool solveNormal(double* g, int n, double* coef) {
    const int stride = n + 1;
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        double best = std::fabs(g[i * stride + i]);
        for (int p = i + 1; p < n; ++p) {
            const double v = std::fabs(g[p * stride + i]);
            if (v > best) {  // strictly larger: the first maximum wins
                best = v;
                pivot = p;
            }
        }
        // Columns left of i are not read again, so the swap starts at i and includes the
        // right-hand side in column n.
        if (pivot != i)
            for (int j = i; j <= n; ++j) std::swap(g[i * stride + j], g[pivot * stride + j]);
        const double diag = g[i * stride + i];
        // On this exit coef is untouched, but g has already been partly eliminated and can't be
        // reused as the original system.
        if (std::fabs(diag) <= 1e-10) return false;
        for (int k = i + 1; k < n; ++k) {
            // The ratio is taken before the loop because its first step overwrites g[k][i].
            const double ratio = g[k * stride + i] / diag;
            for (int j = i; j <= n; ++j) g[k * stride + j] = g[k * stride + j] - ratio * g[i * stride + j];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        coef[i] = g[i * stride + n] / g[i * stride + i];
        // Moves the known term to the right-hand side of the rows above, so that each later row
        // needs only the division by its diagonal.
        for (int j = 0; j < i; ++j) g[j * stride + n] = g[j * stride + n] - coef[i] * g[j * stride + i];
    }
    return true;
}

uint32_t solveNormal8(double* g, int n, double* coef) { return solveNormal8With(solveNormal, g, n, coef); }

// The eight systems are interleaved: entry e of system s is at g[8 * e + s], so entry 4 of system
// 3 is g[35]. Bit s of the result is set when system s was solved; the coefficients of a failed
// system keep their old values.
uint32_t solveNormal8With(bool (*solve)(double*, int, double*), double* g, int n, double* coef) {
    constexpr int kLanes = 8;
    // 23 unknowns are what the local 23 x 24 matrix can hold.
    if (n < 1 || n > 23) return 0;
    const int entries = n * (n + 1);
    double one[23 * 24];
    double solved[23];
    uint32_t mask = 0;
    for (int s = 0; s < kLanes; ++s) {
        for (int e = 0; e < entries; ++e) one[e] = g[kLanes * e + s];
        if (solve(one, n, solved)) {
            mask |= 1u << s;
            for (int i = 0; i < n; ++i) coef[kLanes * i + s] = solved[i];
        }
        // The eliminated matrix is copied back even after a failure, so g ends as if solve had
        // worked on each system in place.
        for (int e = 0; e < entries; ++e) g[kLanes * e + s] = one[e];
    }
    return mask;
}

}  // namespace zavro::plain
