// AVX-512 forms of the hot kernels, written with the compiler's intrinsics.
// As in the AVX2 file, each function carries its target on its own, nothing
// here runs unless the processor says it has the instructions, and the
// vectors run over independent outputs only: every floating-point output is
// the plain form's sum in the plain form's order (one multiply, then one add,
// never fused). The single-precision sums of the denoiser (below) only
// bound outputs that are then decided exactly.
#include "kernels/avx512_kernels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "kernels/avx2_kernels.h"
#include "kernels/denoise_screen.h"
#include "kernels/plain_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZAVRO_HAVE_AVX512 1
// The compiler's own AVX-512 headers start some intrinsics from an undefined
// vector, which its uninitialised-use warnings report at every call.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a GCC warning only; clang refuses the unknown name
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace zavro {

#if ZAVRO_HAVE_AVX512

#define ZAVRO_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl")))

namespace {

// --- The 16x16 transform denoiser --------------------------------------------
//
// The plain form skips a term whose block factor is exactly 0 and a row of
// the intermediate whose terms were all skipped; such a term's product is
// +-0.0 and adding it leaves a sum that starts at +0.0 unchanged (such a sum
// is never -0.0 under round-to-nearest), so the dense sums here give the same
// bits.
//
// The forward transform and the threshold are exact; the inverse runs in
// single precision (16 lanes, fused multiply-adds) under the screen of
// kernels/denoise_screen.h, which says why every gain is the plain form's.

// The first pass of one pixel row: out[j] = sum_n (p[n] - 128) * transposed[16 n + j].
ZAVRO_AVX512 inline void denoiseRow16(const uint8_t* p, const double* transposed, double* out) {
    alignas(64) double x[16];
    const __m512i bytes = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m512d offset = _mm512_set1_pd(128.0);
    _mm512_store_pd(x, _mm512_sub_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(bytes)), offset));
    _mm512_store_pd(x + 8, _mm512_sub_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(bytes, 1)), offset));
    __m512d acc0 = _mm512_setzero_pd(), acc1 = _mm512_setzero_pd();
#pragma GCC unroll 16
    for (int n = 0; n < 16; ++n) {
        const __m512d v = _mm512_set1_pd(x[n]);
        acc0 = _mm512_add_pd(acc0, _mm512_mul_pd(v, _mm512_loadu_pd(transposed + 16 * n)));
        acc1 = _mm512_add_pd(acc1, _mm512_mul_pd(v, _mm512_loadu_pd(transposed + 16 * n + 8)));
    }
    _mm512_store_pd(out, acc0);
    _mm512_store_pd(out + 8, acc1);
}

// lo[k] | hi[k] (k < 8) = the sum over n < 16, in order from +0.0, of
// factors[16 (a + k) + n] * rows[16 n .. 16 n + 15].
ZAVRO_AVX512 inline void sumRows8(const double* rows, const double* factors, int a, __m512d lo[8], __m512d hi[8]) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) lo[k] = hi[k] = _mm512_setzero_pd();
#pragma GCC unroll 2
    for (int n = 0; n < 16; ++n) {
        const __m512d r0 = _mm512_load_pd(rows + 16 * n), r1 = _mm512_load_pd(rows + 16 * n + 8);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m512d b = _mm512_set1_pd(factors[16 * (a + k) + n]);
            lo[k] = _mm512_add_pd(lo[k], _mm512_mul_pd(b, r0));
            hi[k] = _mm512_add_pd(hi[k], _mm512_mul_pd(b, r1));
        }
    }
}

// The inverse's first pass in double for the rows used[q], q < count, in
// columns 8 h .. 8 h + 7: u[16 n + j] = sum over m of c[16 n + m] * basis[16
// m + j], in order from +0.0, the dropped coefficients (zeros) included: the
// plain form's sums.
ZAVRO_AVX512 inline void exactInverseRows(const double* c, const int* used, int count, const double* basis, int h,
                                          double* u) {
    for (int q = 0; q < count; ++q) {
        const int n = used[q];
        __m512d sum = _mm512_setzero_pd();
#pragma GCC unroll 16
        for (int m = 0; m < 16; ++m)
            sum = _mm512_add_pd(sum, _mm512_mul_pd(_mm512_set1_pd(c[16 * n + m]), _mm512_loadu_pd(basis + 16 * m + 8 * h)));
        _mm512_store_pd(u + 16 * n + 8 * h, sum);
    }
}

// The plain form's gains of output row a, columns 8 h .. 8 h + 7: its second
// pass over the used rows in order, then min(255, trunc(y + 128.5)), 0
// below 0.
ZAVRO_AVX512 inline __m256i exactGains(const double* u, const int* used, int count, const double* transposed, int a,
                                       int h) {
    __m512d y = _mm512_setzero_pd();
    for (int q = 0; q < count; ++q) {
        const int n = used[q];
        y = _mm512_add_pd(y, _mm512_mul_pd(_mm512_set1_pd(transposed[16 * a + n]), _mm512_load_pd(u + 16 * n + 8 * h)));
    }
    const __m512d v = _mm512_roundscale_pd(_mm512_add_pd(y, _mm512_set1_pd(128.5)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(255.0)));
}

// One block from its 16 first-pass rows, one after the other.
ZAVRO_AVX512 inline void denoiseBlock16(const double* rows, double strength, const double* basis,
                                        const double* transposed, const denoise_screen::Bases& screen, uint16_t* acc,
                                        ptrdiff_t accStride) {
    alignas(64) double c[256];
    alignas(64) float c32[256];
    alignas(64) float u32[256];
    alignas(64) double u[256];
    unsigned keep[16];
    const __m512d bound = _mm512_set1_pd(strength);
    // Forward second pass, eight output rows at a time, then the threshold.
    __m512d magnitudes = _mm512_setzero_pd();
    for (int a = 0; a < 16; a += 8) {
        __m512d lo[8], hi[8];
        sumRows8(rows, basis, a, lo, hi);
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m512d abs0 = _mm512_abs_pd(lo[k]), abs1 = _mm512_abs_pd(hi[k]);
            const __mmask8 m0 = _mm512_cmp_pd_mask(abs0, bound, _CMP_NLT_UQ);
            const __mmask8 m1 = _mm512_cmp_pd_mask(abs1, bound, _CMP_NLT_UQ);
            const __m512d k0 = _mm512_maskz_mov_pd(m0, lo[k]), k1 = _mm512_maskz_mov_pd(m1, hi[k]);
            _mm512_store_pd(c + 16 * (a + k), k0);
            _mm512_store_pd(c + 16 * (a + k) + 8, k1);
            _mm512_store_ps(c32 + 16 * (a + k),
                            _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(k0)), _mm512_cvtpd_ps(k1), 1));
            magnitudes = _mm512_mask_add_pd(magnitudes, m0, magnitudes, abs0);
            magnitudes = _mm512_mask_add_pd(magnitudes, m1, magnitudes, abs1);
            keep[a + k] = unsigned(m0) | (unsigned(m1) << 8);
        }
    }
    // U32 = C32 B32 over the rows that kept a coefficient.
    int used[16];
    int usedCount = 0;
    for (int n = 0; n < 16; ++n) {
        if (keep[n] == 0) continue;
        __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
#pragma GCC unroll 8
        for (int m = 0; m < 16; m += 2) {
            s0 = _mm512_fmadd_ps(_mm512_set1_ps(c32[16 * n + m]), _mm512_load_ps(screen.basis + 16 * m), s0);
            s1 = _mm512_fmadd_ps(_mm512_set1_ps(c32[16 * n + m + 1]), _mm512_load_ps(screen.basis + 16 * m + 16), s1);
        }
        _mm512_store_ps(u32 + 16 * n, _mm512_add_ps(s0, s1));
        used[usedCount++] = n;
    }
    // Y32 = B32^T U32, one vector per output row.
    __m512 y[16];
#pragma GCC unroll 16
    for (int a = 0; a < 16; ++a) y[a] = _mm512_setzero_ps();
    for (int q = 0; q < usedCount; ++q) {
        const int n = used[q];
        const __m512 r = _mm512_load_ps(u32 + 16 * n);
#pragma GCC unroll 16
        for (int a = 0; a < 16; ++a) y[a] = _mm512_fmadd_ps(_mm512_set1_ps(screen.transposed[16 * a + n]), r, y[a]);
    }
    // The interval of each exact output, and the counters. A row with an
    // output left open is computed again exactly in that output's half of the
    // columns: the inverse's first pass in double (once a block and half,
    // dense sums), then that row of its second pass.
    const double e = screen.boundPerSum * _mm512_reduce_add_pd(magnitudes);
    const bool screened = e <= denoise_screen::kLimit;
    const __m512 margin = _mm512_set1_ps(float(e + denoise_screen::kMargin));
    const __m512 half = _mm512_set1_ps(128.5f), zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
    bool exactRows[2] = {false, false};  // by halves of the columns
#pragma GCC unroll 16
    for (int a = 0; a < 16; ++a) {
        const __m512 w = _mm512_add_ps(y[a], half);
        const __m512i low = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(_mm512_sub_ps(w, margin), zero), top));
        const __m512i high = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(_mm512_add_ps(w, margin), zero), top));
        __m512i gain = low;
        const __mmask16 open = screened ? _mm512_cmpneq_epi32_mask(low, high) : __mmask16(0xffff);
        if (open != 0) [[unlikely]] {
            __m256i exact[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
            for (int h = 0; h < 2; ++h) {
                if ((open >> (8 * h) & 0xff) == 0) continue;
                if (!exactRows[h]) {
                    exactInverseRows(c, used, usedCount, basis, h, u);
                    exactRows[h] = true;
                }
                exact[h] = exactGains(u, used, usedCount, transposed, a, h);
            }
            gain = _mm512_mask_blend_epi32(open, gain, _mm512_inserti64x4(_mm512_castsi256_si512(exact[0]), exact[1], 1));
        }
        __m256i* at = reinterpret_cast<__m256i*>(acc + a * accStride);
        _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at), _mm512_cvtepi32_epi16(gain)));
    }
}

ZAVRO_AVX512 void denoiseColumn16(const uint8_t* in, ptrdiff_t inStride, int count, double strength,
                                  const double* basis, const double* transposed, uint16_t* acc,
                                  ptrdiff_t accStride) {
    if (count <= 0) return;
    const denoise_screen::Bases screen(basis, transposed);
    // A ring of 16 first-pass rows, held twice over (row r at r & 15 and at
    // 16 + (r & 15)) so that every block's rows lie one after the other.
    alignas(64) double ring[512];
    for (int r = 0; r < 15; ++r) {
        denoiseRow16(in + r * inStride, transposed, ring + 16 * r);
        std::copy(ring + 16 * r, ring + 16 * r + 16, ring + 16 * (r + 16));
    }
    for (int b = 0; b < count; ++b) {
        const int r = (b + 15) & 15;
        denoiseRow16(in + (b + 15) * inStride, transposed, ring + 16 * r);
        std::copy(ring + 16 * r, ring + 16 * r + 16, ring + 16 * (r + 16));
        denoiseBlock16(ring + 16 * (b & 15), strength, basis, transposed, screen, acc + b * accStride, accStride);
    }
}

// --- Least-squares sums ---------------------------------------------------------

// The pairs (i, j), i <= j < n, in the order of pairProducts, as two index
// lists into a row of n samples, padded to whole vectors of 16.
template <int N>
struct PairIndex {
    static constexpr int kPairs = N * (N + 1) / 2;
    static constexpr int kPadded = (kPairs + 15) / 16 * 16;
    alignas(64) int32_t first[kPadded] = {};
    alignas(64) int32_t second[kPadded] = {};
    constexpr PairIndex() {
        int e = 0;
        for (int i = 0; i < N; ++i)
            for (int j = i; j < N; ++j, ++e) {
                first[e] = i;
                second[e] = j;
            }
    }
};

constexpr PairIndex<16> kPairs16;
constexpr PairIndex<19> kPairs19;

// Sixteen products a[i] * a[j] at a time, each pair's factors picked from the
// row (two vectors of 16) by index.
template <int N>
ZAVRO_AVX512 void pairProductsOf(const PairIndex<N>& index, const int32_t* a, const int32_t* prev, int32_t* next) {
    constexpr int kPairs = PairIndex<N>::kPairs;
    const __m512i lo = _mm512_maskz_loadu_epi32(__mmask16(N >= 16 ? 0xffff : (1u << N) - 1), a);
    const __m512i hi = _mm512_maskz_loadu_epi32(__mmask16(N > 16 ? (1u << (N - 16)) - 1 : 0), a + 16);
#pragma GCC unroll 12
    for (int e = 0; e < kPairs; e += 16) {
        const __mmask16 m = __mmask16(kPairs - e >= 16 ? 0xffff : (1u << (kPairs - e)) - 1);
        const __m512i ai = _mm512_permutex2var_epi32(lo, _mm512_load_si512(index.first + e), hi);
        const __m512i aj = _mm512_permutex2var_epi32(lo, _mm512_load_si512(index.second + e), hi);
        const __m512i sum = _mm512_add_epi32(_mm512_maskz_loadu_epi32(m, prev + e), _mm512_mullo_epi32(ai, aj));
        _mm512_mask_storeu_epi32(next + e, m, sum);
    }
}

ZAVRO_AVX512 void pairProducts(const int32_t* a, int n, const int32_t* prev, int32_t* next) {
    if (n == 19) return pairProductsOf(kPairs19, a, prev, next);
    if (n == 16) return pairProductsOf(kPairs16, a, prev, next);
    plain::pairProducts(a, n, prev, next);
}

// Pairs of 16-bit products summed in 32 bits (samples 0 .. 255), 32 terms a
// vector; integer sums in any grouping.
ZAVRO_AVX512 int32_t dotProduct16(const int16_t* a, const int16_t* b, int count) {
    __m512i acc = _mm512_setzero_si512();
    int k = 0;
    for (; k + 32 <= count; k += 32)
        acc = _mm512_add_epi32(acc, _mm512_madd_epi16(_mm512_loadu_si512(a + k), _mm512_loadu_si512(b + k)));
    if (k < count) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
        acc = _mm512_add_epi32(acc, _mm512_zextsi256_si512(_mm256_madd_epi16(x, y)));
    }
    return _mm512_reduce_add_epi32(acc);
}

// out[i * n + j] = a[i] * d[j]: row i is twelve products, of which the first n
// are stored.
ZAVRO_AVX512 void outerProducts(const double* a, const double* d, int n, int width, double* out) {
    const __mmask8 lo = __mmask8(n >= 8 ? 0xff : (1u << n) - 1);
    const __mmask8 hi = __mmask8(n > 8 ? (1u << (n - 8)) - 1 : 0);
    const __m512d d0 = _mm512_loadu_pd(d);
    const __m256d d1 = _mm256_loadu_pd(d + 8);
    for (int i = 0; i < n; ++i) {
        const __m512d b = _mm512_set1_pd(a[i]);
        _mm512_mask_storeu_pd(out + i * n, lo, _mm512_mul_pd(b, d0));
        _mm256_mask_storeu_pd(out + i * n + 8, hi, _mm256_mul_pd(_mm512_castpd512_pd256(b), d1));
    }
    for (int e = n * n; e < width; ++e) out[e] = 0.0;
}

// V vectors of sums in registers over the mask's origins; the cross sums in
// a vector of eight and one of four.
template <int V>
ZAVRO_AVX512 void addProductMaskOf(const double* products, int width, int base, uint32_t mask, const double* design,
                                   const uint8_t* samples, const int32_t* offsets, const double* weights,
                                   double* sums, double* cross) {
    __m512d s[V > 0 ? V : 1];
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) s[v] = _mm512_loadu_pd(sums + 8 * v);
    __m512d c0 = _mm512_loadu_pd(cross);
    __m256d c1 = _mm256_loadu_pd(cross + 8);
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        const int i = __builtin_ctz(m), q = base + i;
        const double* p = products + size_t(i) * size_t(width);
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v) s[v] = _mm512_add_pd(s[v], _mm512_loadu_pd(p + 8 * v));
        const double* a = design + size_t(q) * 12;
        const __m512d b = _mm512_set1_pd(double(samples[offsets[q]]) * weights[q]);
        c0 = _mm512_add_pd(c0, _mm512_mul_pd(_mm512_loadu_pd(a), b));
        c1 = _mm256_add_pd(c1, _mm256_mul_pd(_mm256_loadu_pd(a + 8), _mm512_castpd512_pd256(b)));
    }
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) _mm512_storeu_pd(sums + 8 * v, s[v]);
    _mm512_storeu_pd(cross, c0);
    _mm256_storeu_pd(cross + 8, c1);
}

// The plain elimination on a copy whose rows are whole aligned vectors (24
// entries, zero past n), so that every load reads what one store wrote: each
// row update g[k][j] - ratio * g[i][j] (one product, one subtraction) runs
// over eight columns at a time, the columns left of i kept by a blend, as is
// the pivot swap; the pivot search, the divisions and the back substitution
// as in the plain form.
ZAVRO_AVX512 bool solveNormal(double* g, int n, double* coef) {
    constexpr int kMax = 23, kRow = 24;
    if (n < 1 || n > kMax) return plain::solveNormal(g, n, coef);
    const int stride = n + 1;
    const int vectors = (n + 1 + 7) / 8;
    alignas(64) double m[kMax][kRow];
    for (int r = 0; r < n; ++r) {
        for (int j = 0; j <= n; ++j) m[r][j] = g[r * stride + j];
        for (int j = n + 1; j < kRow; ++j) m[r][j] = 0.0;
    }
    bool solved = true;
    for (int i = 0; i < n && solved; ++i) {
        int pivot = i;
        double best = __builtin_fabs(m[i][i]);
        for (int p = i + 1; p < n; ++p) {
            const double v = __builtin_fabs(m[p][i]);
            if (v > best) {  // strictly larger: the first maximum wins
                best = v;
                pivot = p;
            }
        }
        const int first = i / 8;
        // Lanes of the first vector left of column i.
        const __mmask8 left = __mmask8((1u << (i % 8)) - 1);
        if (pivot != i) {
            for (int v = first; v < vectors; ++v) {
                const __mmask8 keep = v == first ? left : __mmask8(0);
                const __m512d a = _mm512_load_pd(m[i] + 8 * v), b = _mm512_load_pd(m[pivot] + 8 * v);
                _mm512_store_pd(m[i] + 8 * v, _mm512_mask_blend_pd(keep, b, a));
                _mm512_store_pd(m[pivot] + 8 * v, _mm512_mask_blend_pd(keep, a, b));
            }
        }
        const double diag = m[i][i];
        if (__builtin_fabs(diag) <= 1e-10) {
            solved = false;
            break;
        }
        __m512d source[kRow / 8];
        for (int v = first; v < vectors; ++v) source[v] = _mm512_load_pd(m[i] + 8 * v);
        for (int k = i + 1; k < n; ++k) {
            const __m512d r = _mm512_set1_pd(m[k][i] / diag);
            for (int v = first; v < vectors; ++v) {
                const __m512d x = _mm512_load_pd(m[k] + 8 * v);
                const __m512d y = _mm512_sub_pd(x, _mm512_mul_pd(r, source[v]));
                _mm512_store_pd(m[k] + 8 * v, v == first ? _mm512_mask_blend_pd(left, y, x) : y);
            }
        }
    }
    if (solved)
        for (int i = n - 1; i >= 0; --i) {
            coef[i] = m[i][n] / m[i][i];
            for (int j = 0; j < i; ++j) m[j][n] = m[j][n] - coef[i] * m[j][i];
        }
    for (int r = 0; r < n; ++r)
        for (int j = 0; j <= n; ++j) g[r * stride + j] = m[r][j];
    return solved;
}

// solveNormal in each of eight lanes: the pivot search by compares and
// blends (strictly larger, so the first maximum wins and a NaN never does),
// the swap of rows i and the pivot by blends in the lanes whose pivot it is,
// the ratios and row updates as in the plain form, one product and one
// subtraction per entry. A lane whose pivot fails goes on computing, unused.
ZAVRO_AVX512 uint32_t solveNormal8(double* g, int n, double* coef) {
    if (n < 1 || n > 23) return 0;
    const int stride = n + 1;
    auto at = [&](int i, int j) { return g + 8 * (i * stride + j); };
    const __m512d bound = _mm512_set1_pd(1e-10);
    __mmask8 failed = 0;
    for (int i = 0; i < n; ++i) {
        __m512d best = _mm512_abs_pd(_mm512_loadu_pd(at(i, i)));
        __m512i pivot = _mm512_set1_epi64(i);
        for (int p = i + 1; p < n; ++p) {
            const __m512d v = _mm512_abs_pd(_mm512_loadu_pd(at(p, i)));
            const __mmask8 larger = _mm512_cmp_pd_mask(v, best, _CMP_GT_OQ);
            best = _mm512_mask_mov_pd(best, larger, v);
            pivot = _mm512_mask_mov_epi64(pivot, larger, _mm512_set1_epi64(p));
        }
        for (int p = i + 1; p < n; ++p) {
            const __mmask8 swap = _mm512_cmpeq_epi64_mask(pivot, _mm512_set1_epi64(p));
            if (swap == 0) continue;
            for (int j = i; j <= n; ++j) {
                const __m512d a = _mm512_loadu_pd(at(i, j)), b = _mm512_loadu_pd(at(p, j));
                _mm512_storeu_pd(at(i, j), _mm512_mask_blend_pd(swap, a, b));
                _mm512_storeu_pd(at(p, j), _mm512_mask_blend_pd(swap, b, a));
            }
        }
        const __m512d diag = _mm512_loadu_pd(at(i, i));
        failed |= _mm512_cmp_pd_mask(_mm512_abs_pd(diag), bound, _CMP_LE_OQ);
        if (failed == 0xff) return 0;
        for (int k = i + 1; k < n; ++k) {
            const __m512d ratio = _mm512_div_pd(_mm512_loadu_pd(at(k, i)), diag);
            for (int j = i; j <= n; ++j)
                _mm512_storeu_pd(at(k, j), _mm512_sub_pd(_mm512_loadu_pd(at(k, j)),
                                                        _mm512_mul_pd(ratio, _mm512_loadu_pd(at(i, j)))));
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        const __m512d c = _mm512_div_pd(_mm512_loadu_pd(at(i, n)), _mm512_loadu_pd(at(i, i)));
        _mm512_mask_storeu_pd(coef + 8 * i, __mmask8(~failed), c);
        for (int j = 0; j < i; ++j)
            _mm512_storeu_pd(at(j, n), _mm512_sub_pd(_mm512_loadu_pd(at(j, n)), _mm512_mul_pd(c, _mm512_loadu_pd(at(j, i)))));
    }
    return uint32_t(__mmask8(~failed));
}

using AddProductMask = void (*)(const double*, int, int, uint32_t, const double*, const uint8_t*, const int32_t*,
                                const double*, double*, double*);

template <size_t... I>
constexpr std::array<AddProductMask, sizeof...(I)> addProductMaskTable(std::index_sequence<I...>) {
    return {addProductMaskOf<int(I)>...};
}

// By width / 8, 0 .. 16.
constexpr std::array<AddProductMask, 17> kAddProductMask = addProductMaskTable(std::make_index_sequence<17>());

void addProductMask(const double* products, int width, int base, uint32_t mask, const double* design,
                    const uint8_t* samples, const int32_t* offsets, const double* weights, double* sums,
                    double* cross) {
    if (width < 0 || width > 128 || width % 8 != 0)
        return plain::addProductMask(products, width, base, mask, design, samples, offsets, weights, sums, cross);
    kAddProductMask[size_t(width / 8)](products, width, base, mask, design, samples, offsets, weights, sums, cross);
}

}  // namespace

bool installAvx512Kernels(KernelTable& table) {
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") ||
        !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl"))
        return false;
    KernelTable t = table;
    if (!installAvx2Kernels(t)) return false;
    t.denoiseColumn16 = denoiseColumn16;
    t.pairProducts = pairProducts;
    t.dotProduct16 = dotProduct16;
    t.solveNormal = solveNormal;
    t.solveNormal8 = solveNormal8;
    t.outerProducts = outerProducts;
    t.addProductMask = addProductMask;
    table = t;
    return true;
}

#else

bool installAvx512Kernels(KernelTable&) { return false; }

#endif

}  // namespace zavro
