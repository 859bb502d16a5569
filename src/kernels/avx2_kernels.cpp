// AVX2 forms of the hot kernels, written with the compiler's intrinsics.
// Each function carries target("avx2") on its own, so this file builds with
// the codec's ordinary flags and nothing here runs unless the processor says
// it has AVX2. The vectors run over independent outputs only: every
// floating-point output is the plain form's sum in the plain form's order
// (one multiply, then one add, never fused), and every integer output is the
// plain form's value (wrapping where the plain form wraps, the plain form
// itself where a fast range check fails).
#include "kernels/avx2_kernels.h"

#include "kernels/avx2_target.h"
#include "kernels/denoise_screen.h"
#include "kernels/plain_kernels.h"
#include "kernels/transform_matrix.h"

namespace zavro {

#if ZAVRO_HAVE_AVX2

namespace {

// --- Floating-point transforms ----------------------------------------------
//
// T[i][j] = sum_n X[i][n] first[n][j], X[a][i] = sum_n second[a][n] T[n][i]:
// lanes run over j (and i), the terms over n in order. A term whose block
// factor is 0 is skipped in the plain form; here its product is replaced by
// +0.0, which leaves a sum that starts at +0.0 unchanged (such a sum is never
// -0.0 under round-to-nearest), so both give the same bits.

template <int N>
ZAVRO_AVX2 inline void floatTransformAvx2(double* x, const double* first, const double* second) {
    constexpr int V = N / 4;  // vectors per row
    alignas(32) double t[N * N];
    __m256d rowUsed[N];  // all ones where row n of T takes part in the second pass
    const __m256d zero = _mm256_setzero_pd();
    // First pass, two rows at a time, without branches: the data decide
    // which terms are zero, and a mispredicted branch costs more than the
    // products it saves.
    for (int i = 0; i < N; i += 2) {
        __m256d acc0[V], acc1[V];
#pragma GCC unroll 4
        for (int k = 0; k < V; ++k) acc0[k] = acc1[k] = zero;
        __m256d used0 = zero, used1 = zero;
        for (int n = 0; n < N; ++n) {
            const __m256d b0 = _mm256_broadcast_sd(x + N * i + n), b1 = _mm256_broadcast_sd(x + N * (i + 1) + n);
            const __m256d keep0 = _mm256_cmp_pd(b0, zero, _CMP_NEQ_UQ);
            const __m256d keep1 = _mm256_cmp_pd(b1, zero, _CMP_NEQ_UQ);
            used0 = _mm256_or_pd(used0, keep0);
            used1 = _mm256_or_pd(used1, keep1);
            const double* f = first + N * n;
    #pragma GCC unroll 4
        for (int k = 0; k < V; ++k) {
                const __m256d m = _mm256_loadu_pd(f + 4 * k);
                acc0[k] = _mm256_add_pd(acc0[k], _mm256_and_pd(keep0, _mm256_mul_pd(b0, m)));
                acc1[k] = _mm256_add_pd(acc1[k], _mm256_and_pd(keep1, _mm256_mul_pd(b1, m)));
            }
        }
        rowUsed[i] = used0;
        rowUsed[i + 1] = used1;
#pragma GCC unroll 4
        for (int k = 0; k < V; ++k) {
            _mm256_store_pd(t + N * i + 4 * k, acc0[k]);
            _mm256_store_pd(t + N * (i + 1) + 4 * k, acc1[k]);
        }
    }
    // Second pass, two output rows at a time; a row of T whose terms were
    // all skipped is skipped for every output, here by its mask.
    for (int a = 0; a < N; a += 2) {
        __m256d acc0[V], acc1[V];
#pragma GCC unroll 4
        for (int k = 0; k < V; ++k) acc0[k] = acc1[k] = zero;
        for (int n = 0; n < N; ++n) {
            const __m256d b0 = _mm256_broadcast_sd(second + N * a + n);
            const __m256d b1 = _mm256_broadcast_sd(second + N * (a + 1) + n);
            const double* row = t + N * n;
    #pragma GCC unroll 4
        for (int k = 0; k < V; ++k) {
                const __m256d m = _mm256_load_pd(row + 4 * k);
                acc0[k] = _mm256_add_pd(acc0[k], _mm256_and_pd(rowUsed[n], _mm256_mul_pd(b0, m)));
                acc1[k] = _mm256_add_pd(acc1[k], _mm256_and_pd(rowUsed[n], _mm256_mul_pd(b1, m)));
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < V; ++k) {
            _mm256_storeu_pd(x + N * a + 4 * k, acc0[k]);
            _mm256_storeu_pd(x + N * (a + 1) + 4 * k, acc1[k]);
        }
    }
}

ZAVRO_AVX2 void floatTransform16(double block[256], const double* first, const double* second) {
    floatTransformAvx2<16>(block, first, second);
}

ZAVRO_AVX2 void floatTransform8(double block[64], const double* first, const double* second) {
    floatTransformAvx2<8>(block, first, second);
}

// --- The 16x16 transform denoiser --------------------------------------------
//
// Dense sums in place of the plain form's skipped zero terms give the same
// bits (see above). The forward transform and the threshold are exact; the
// inverse runs in single precision (eight lanes, products and sums rounded
// one at a time) under the screen of kernels/denoise_screen.h, which says
// why every gain is the plain form's.

// The first pass of one pixel row: out[j] = sum_n (p[n] - 128) * transposed[16 n + j].
ZAVRO_AVX2 inline void denoiseRow16(const uint8_t* p, const double* transposed, double* out) {
    alignas(32) double x[16];
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m256d offset = _mm256_set1_pd(128.0);
    const __m128i parts[4] = {_mm_cvtepu8_epi32(bytes), _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 4)),
                              _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 8)),
                              _mm_cvtepu8_epi32(_mm_srli_si128(bytes, 12))};
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) _mm256_store_pd(x + 4 * q, _mm256_sub_pd(_mm256_cvtepi32_pd(parts[q]), offset));
    __m256d acc[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) acc[k] = _mm256_setzero_pd();
#pragma GCC unroll 16
    for (int n = 0; n < 16; ++n) {
        const __m256d v = _mm256_broadcast_sd(x + n);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(v, _mm256_loadu_pd(transposed + 16 * n + 4 * k)));
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) _mm256_store_pd(out + 4 * k, acc[k]);
}

// The gains of eight outputs y (clamped truncations of y + 128.5), each
// decided from its interval y -+ margin; lanes whose two ends differ are
// marked in the returned bits.
ZAVRO_AVX2 inline __m256i screenedGains(__m256 y, __m256 margin, unsigned& open) {
    const __m256 half = _mm256_set1_ps(128.5f), zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    const __m256 w = _mm256_add_ps(y, half);
    const __m256i low = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(w, margin), zero), top));
    const __m256i high = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_add_ps(w, margin), zero), top));
    open = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(low, high)))) & 0xff;
    return low;
}

// Lane j of exact where bit j of open is set, else of screened.
ZAVRO_AVX2 inline __m256i openBlend(__m256i screened, __m256i exact, unsigned open) {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i lanes = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int(open)), bit), bit);
    return _mm256_blendv_epi8(screened, exact, lanes);
}

// The inverse's first pass in double for the rows used[q], q < count, in
// columns 8 h .. 8 h + 7: u[16 n + j] = sum over m of c[16 n + m] * basis[16
// m + j], in order from +0.0, the dropped coefficients (zeros) included: the
// plain form's sums.
ZAVRO_AVX2 inline void exactInverseRows(const double* c, const int* used, int count, const double* basis, int h,
                                        double* u) {
    for (int q = 0; q < count; ++q) {
        const int n = used[q];
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
#pragma GCC unroll 4
        for (int m = 0; m < 16; ++m) {
            const __m256d v = _mm256_broadcast_sd(c + 16 * n + m);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(v, _mm256_loadu_pd(basis + 16 * m + 8 * h)));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(v, _mm256_loadu_pd(basis + 16 * m + 8 * h + 4)));
        }
        _mm256_store_pd(u + 16 * n + 8 * h, s0);
        _mm256_store_pd(u + 16 * n + 8 * h + 4, s1);
    }
}

// The plain form's gains of output row a, columns 8 h .. 8 h + 7: its second
// pass over the used rows in order, then min(255, trunc(y + 128.5)), 0
// below 0.
ZAVRO_AVX2 inline __m256i exactGains(const double* u, const int* used, int count, const double* transposed, int a,
                                     int h) {
    __m256d y0 = _mm256_setzero_pd(), y1 = _mm256_setzero_pd();
    for (int q = 0; q < count; ++q) {
        const int n = used[q];
        const __m256d b = _mm256_broadcast_sd(transposed + 16 * a + n);
        y0 = _mm256_add_pd(y0, _mm256_mul_pd(b, _mm256_load_pd(u + 16 * n + 8 * h)));
        y1 = _mm256_add_pd(y1, _mm256_mul_pd(b, _mm256_load_pd(u + 16 * n + 8 * h + 4)));
    }
    const __m256d half = _mm256_set1_pd(128.5), zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    const __m256d v0 = _mm256_round_pd(_mm256_add_pd(y0, half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d v1 = _mm256_round_pd(_mm256_add_pd(y1, half), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128i g0 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v0, zero), top));
    const __m128i g1 = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(v1, zero), top));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(g0), g1, 1);
}

// One block from the first-pass rows ring[16 ((first + n) & 15)], n < 16.
ZAVRO_AVX2 inline void denoiseBlock16(const double* ring, int first, double strength, const double* basis,
                                      const double* transposed, const denoise_screen::Bases& screen, uint16_t* acc,
                                      ptrdiff_t accStride) {
    alignas(32) double c[256];
    alignas(32) float c32[256];
    alignas(32) float u32[256];
    alignas(32) double u[256];
    unsigned keep[16];
    const __m256d bound = _mm256_set1_pd(strength);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    __m256d magnitudes = _mm256_setzero_pd();
    // Forward second pass, two output rows at a time, then the threshold.
    for (int a = 0; a < 16; a += 2) {
        __m256d r0[4], r1[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) r0[k] = r1[k] = _mm256_setzero_pd();
#pragma GCC unroll 4
        for (int n = 0; n < 16; ++n) {
            const double* row = ring + 16 * ((first + n) & 15);
            const __m256d b0 = _mm256_broadcast_sd(basis + 16 * a + n);
            const __m256d b1 = _mm256_broadcast_sd(basis + 16 * (a + 1) + n);
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const __m256d t = _mm256_load_pd(row + 4 * k);
                r0[k] = _mm256_add_pd(r0[k], _mm256_mul_pd(b0, t));
                r1[k] = _mm256_add_pd(r1[k], _mm256_mul_pd(b1, t));
            }
        }
        unsigned m0 = 0, m1 = 0;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m256d k0 = _mm256_cmp_pd(_mm256_and_pd(r0[k], magnitude), bound, _CMP_NLT_UQ);
            const __m256d k1 = _mm256_cmp_pd(_mm256_and_pd(r1[k], magnitude), bound, _CMP_NLT_UQ);
            const __m256d v0 = _mm256_and_pd(k0, r0[k]), v1 = _mm256_and_pd(k1, r1[k]);
            _mm256_store_pd(c + 16 * a + 4 * k, v0);
            _mm256_store_pd(c + 16 * (a + 1) + 4 * k, v1);
            _mm_store_ps(c32 + 16 * a + 4 * k, _mm256_cvtpd_ps(v0));
            _mm_store_ps(c32 + 16 * (a + 1) + 4 * k, _mm256_cvtpd_ps(v1));
            magnitudes = _mm256_add_pd(magnitudes, _mm256_add_pd(_mm256_and_pd(v0, magnitude), _mm256_and_pd(v1, magnitude)));
            m0 |= unsigned(_mm256_movemask_pd(k0)) << (4 * k);
            m1 |= unsigned(_mm256_movemask_pd(k1)) << (4 * k);
        }
        keep[a] = m0;
        keep[a + 1] = m1;
    }
    // U32 = C32 B32 over the rows that kept a coefficient.
    int used[16];
    int usedCount = 0;
    for (int n = 0; n < 16; ++n) {
        if (keep[n] == 0) continue;
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
#pragma GCC unroll 16
        for (int m = 0; m < 16; ++m) {
            const __m256 v = _mm256_broadcast_ss(c32 + 16 * n + m);
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(v, _mm256_load_ps(screen.basis + 16 * m)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(v, _mm256_load_ps(screen.basis + 16 * m + 8)));
        }
        _mm256_store_ps(u32 + 16 * n, s0);
        _mm256_store_ps(u32 + 16 * n + 8, s1);
        used[usedCount++] = n;
    }
    // Y32 = B32^T U32, four output rows at a time, then the counters.
    double sum[4];
    _mm256_storeu_pd(sum, magnitudes);
    const double e = screen.boundPerSum * ((sum[0] + sum[1]) + (sum[2] + sum[3]));
    const bool screened = e <= denoise_screen::kLimit;
    const __m256 margin = _mm256_set1_ps(float(e + denoise_screen::kMargin));
    bool exactRows[2] = {false, false};  // by halves of the columns
    for (int a = 0; a < 16; a += 4) {
        __m256 y[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) y[k] = _mm256_setzero_ps();
        for (int q = 0; q < usedCount; ++q) {
            const int n = used[q];
            const __m256 r0 = _mm256_load_ps(u32 + 16 * n), r1 = _mm256_load_ps(u32 + 16 * n + 8);
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const __m256 b = _mm256_broadcast_ss(screen.transposed + 16 * (a + k) + n);
                y[2 * k] = _mm256_add_ps(y[2 * k], _mm256_mul_ps(b, r0));
                y[2 * k + 1] = _mm256_add_ps(y[2 * k + 1], _mm256_mul_ps(b, r1));
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            unsigned open0 = 0, open1 = 0;
            __m256i g0 = screenedGains(y[2 * k], margin, open0);
            __m256i g1 = screenedGains(y[2 * k + 1], margin, open1);
            if (!screened) open0 = open1 = 0xff;
            if ((open0 | open1) != 0) [[unlikely]] {
                // Computed again exactly in the open half of the columns: the
                // inverse's first pass in double (once a block and half),
                // then this row of its second pass.
                __m256i* gains[2] = {&g0, &g1};
                const unsigned opens[2] = {open0, open1};
                for (int h = 0; h < 2; ++h) {
                    if (opens[h] == 0) continue;
                    if (!exactRows[h]) {
                        exactInverseRows(c, used, usedCount, basis, h, u);
                        exactRows[h] = true;
                    }
                    *gains[h] = openBlend(*gains[h], exactGains(u, used, usedCount, transposed, a + k, h), opens[h]);
                }
            }
            // Gains 0 .. 255: packing to 16 bits keeps them; the pack works
            // within 128-bit halves, so the quarters are put back in order.
            const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(g0, g1), 0xd8);
            __m256i* at = reinterpret_cast<__m256i*>(acc + (a + k) * accStride);
            _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at), words));
        }
    }
}

ZAVRO_AVX2 void denoiseColumn16(const uint8_t* in, ptrdiff_t inStride, int count, double strength,
                                const double* basis, const double* transposed, uint16_t* acc, ptrdiff_t accStride) {
    if (count <= 0) return;
    const denoise_screen::Bases screen(basis, transposed);
    alignas(32) double ring[256];
    for (int r = 0; r < 15; ++r) denoiseRow16(in + r * inStride, transposed, ring + 16 * r);
    for (int b = 0; b < count; ++b) {
        denoiseRow16(in + (b + 15) * inStride, transposed, ring + 16 * ((b + 15) & 15));
        denoiseBlock16(ring, b & 15, strength, basis, transposed, screen, acc + b * accStride, accStride);
    }
}

// --- inverse16x16 -------------------------------------------------------------
//
// The plain form sums 64-bit products and keeps the low 32 bits of each sum;
// the low 32 bits of a sum are the 32-bit wrapping sum of the low 32 bits of
// its terms, which is what 32-bit lanes compute.

struct alignas(32) Matrix16 {
    int32_t m[256];
};

constexpr Matrix16 makeFlatMatrix16() {
    Matrix16 flat{};
    for (size_t n = 0; n < 16; ++n)
        for (size_t j = 0; j < 16; ++j) flat.m[16 * n + j] = matrix16[n][j];
    return flat;
}

// matrix16, row-major, aligned for the loads.
constexpr Matrix16 kMatrix16 = makeFlatMatrix16();

ZAVRO_AVX2 void inverse16x16(int32_t block[256]) {
    const int32_t* m = kMatrix16.m;
    alignas(32) int32_t t[256];
    bool rowUsed[16];
    for (int i = 0; i < 16; ++i) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        bool used = false;
        for (int n = 0; n < 16; ++n) {
            const int32_t v = block[16 * i + n];
            if (v == 0) continue;
            used = true;
            const __m256i b = _mm256_set1_epi32(v);
            lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(m + 16 * n))));
            hi = _mm256_add_epi32(hi, _mm256_mullo_epi32(b, _mm256_load_si256(reinterpret_cast<const __m256i*>(m + 16 * n + 8))));
        }
        rowUsed[i] = used;
        _mm256_store_si256(reinterpret_cast<__m256i*>(t + 16 * i), lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(t + 16 * i + 8), hi);
    }
    for (int a = 0; a < 16; a += 2) {
        __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0;
        for (int n = 0; n < 16; ++n) {
            if (!rowUsed[n]) continue;
            const __m256i b0 = _mm256_set1_epi32(m[16 * n + a]);
            const __m256i b1 = _mm256_set1_epi32(m[16 * n + a + 1]);
            const __m256i r0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t + 16 * n));
            const __m256i r1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(t + 16 * n + 8));
            lo0 = _mm256_add_epi32(lo0, _mm256_mullo_epi32(b0, r0));
            hi0 = _mm256_add_epi32(hi0, _mm256_mullo_epi32(b0, r1));
            lo1 = _mm256_add_epi32(lo1, _mm256_mullo_epi32(b1, r0));
            hi1 = _mm256_add_epi32(hi1, _mm256_mullo_epi32(b1, r1));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * a), lo0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * a + 8), hi0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * (a + 1)), lo1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * (a + 1) + 8), hi1);
    }
}

// --- 8x8 integer transforms -----------------------------------------------------
//
// Eight registers hold the eight rows; a one-dimensional pass across the
// registers transforms all eight columns at once, and a transpose before it
// makes it the row pass. The plain form computes in 64 bits; 32-bit lanes give
// the same values while no intermediate leaves the 32-bit range, which holds
// when every input is below 2^23 in magnitude (a pass grows magnitudes at most
// ninefold). Other blocks, which only damaged streams produce, take the plain
// form.

constexpr int32_t kTransformInputBound = 1 << 23;

ZAVRO_AVX2 inline bool withinBound(const __m256i* r, int32_t bound) {
    // x + bound < 2 * bound, unsigned, for every lane: |x| < bound roughly
    // (-bound <= x < bound).
    const __m256i offset = _mm256_set1_epi32(bound);
    const __m256i limit = _mm256_set1_epi32(2 * bound - 1);
    __m256i bad = _mm256_setzero_si256();
    for (int i = 0; i < 8; ++i) {
        const __m256i shifted = _mm256_add_epi32(r[i], offset);
        // unsigned shifted > limit  <=>  max(shifted, limit) != limit
        bad = _mm256_or_si256(bad, _mm256_xor_si256(_mm256_max_epu32(shifted, limit), limit));
    }
    return _mm256_testz_si256(bad, bad) != 0;
}

ZAVRO_AVX2 inline void transpose8(__m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

ZAVRO_AVX2 inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
ZAVRO_AVX2 inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
ZAVRO_AVX2 inline __m256i shr(__m256i a, int s) { return _mm256_srai_epi32(a, s); }

// The plain forward8 / inverse8 across registers.
ZAVRO_AVX2 inline void forward8Across(__m256i* s) {
    const __m256i s07 = add(s[0], s[7]), s16 = add(s[1], s[6]), s25 = add(s[2], s[5]), s34 = add(s[3], s[4]);
    const __m256i d07 = sub(s[0], s[7]), d16 = sub(s[1], s[6]), d25 = sub(s[2], s[5]), d34 = sub(s[3], s[4]);
    const __m256i a0 = add(s07, s34), a1 = add(s16, s25), a2 = sub(s07, s34), a3 = sub(s16, s25);
    const __m256i a4 = add(add(add(d16, d25), d07), shr(d07, 1));
    const __m256i a5 = sub(sub(sub(d07, d34), d25), shr(d25, 1));
    const __m256i a6 = sub(sub(add(d07, d34), d16), shr(d16, 1));
    const __m256i a7 = add(add(sub(d16, d25), d34), shr(d34, 1));
    s[0] = add(a0, a1);
    s[1] = add(a4, shr(a7, 2));
    s[2] = add(a2, shr(a3, 1));
    s[3] = add(a5, shr(a6, 2));
    s[4] = sub(a0, a1);
    s[5] = sub(a6, shr(a5, 2));
    s[6] = sub(shr(a2, 1), a3);
    s[7] = sub(shr(a4, 2), a7);
}

ZAVRO_AVX2 inline void inverse8Across(__m256i* w) {
    const __m256i a0 = add(w[0], w[4]), a2 = sub(w[0], w[4]);
    const __m256i a4 = sub(shr(w[2], 1), w[6]), a6 = add(w[2], shr(w[6], 1));
    const __m256i b0 = add(a0, a6), b2 = add(a2, a4), b4 = sub(a2, a4), b6 = sub(a0, a6);
    const __m256i a1 = sub(sub(sub(w[5], w[3]), w[7]), shr(w[7], 1));
    const __m256i a3 = sub(sub(add(w[1], w[7]), w[3]), shr(w[3], 1));
    const __m256i a5 = add(add(sub(w[7], w[1]), w[5]), shr(w[5], 1));
    const __m256i a7 = add(add(add(w[3], w[5]), w[1]), shr(w[1], 1));
    const __m256i b1 = add(a1, shr(a7, 2)), b3 = add(a3, shr(a5, 2));
    const __m256i b5 = sub(shr(a3, 2), a5), b7 = sub(a7, shr(a1, 2));
    w[0] = add(b0, b7);
    w[1] = add(b2, b5);
    w[2] = add(b4, b3);
    w[3] = add(b6, b1);
    w[4] = sub(b6, b1);
    w[5] = sub(b4, b3);
    w[6] = sub(b2, b5);
    w[7] = sub(b0, b7);
}

template <void (*Pass)(__m256i*), void (*Plain)(int32_t*)>
ZAVRO_AVX2 inline void transform8x8(int32_t block[64]) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * i));
    if (!withinBound(r, kTransformInputBound)) return Plain(block);
    transpose8(r);
    Pass(r);  // the row pass, on transposed registers
    transpose8(r);
    Pass(r);  // the column pass
    for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * i), r[i]);
}

ZAVRO_AVX2 void forward8x8(int32_t block[64]) { transform8x8<forward8Across, plain::forward8x8>(block); }
ZAVRO_AVX2 void inverse8x8(int32_t block[64]) { transform8x8<inverse8Across, plain::inverse8x8>(block); }

// --- Dequantise-add ---------------------------------------------------------------

// floor((r + 2^(s-1)) / 2^s) without overflow: (r >> s) + (((r & (2^s - 1)) + 2^(s-1)) >> s).
template <int S>
ZAVRO_AVX2 inline __m256i roundShift(__m256i r) {
    const __m256i low = _mm256_and_si256(r, _mm256_set1_epi32((1 << S) - 1));
    return _mm256_add_epi32(_mm256_srai_epi32(r, S),
                            _mm256_srai_epi32(_mm256_add_epi32(low, _mm256_set1_epi32(1 << (S - 1))), S));
}

// clip(pred + c) for |c| <= 2^25 + 1 (a residual shifted by 6 or more): a
// prediction beyond +-2^26 lands on the same side of 0 .. 255 as the clamped
// one, and the clamped sum cannot overflow.
ZAVRO_AVX2 inline __m256i clipSum(__m256i pred, __m256i c) {
    const __m256i bound = _mm256_set1_epi32(1 << 26);
    const __m256i p = _mm256_max_epi32(_mm256_min_epi32(pred, bound), _mm256_sub_epi32(_mm256_setzero_si256(), bound));
    const __m256i sum = _mm256_add_epi32(p, c);
    return _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(255)), _mm256_setzero_si256());
}

// Eight 32-bit values 0 .. 255 to eight bytes at dst.
ZAVRO_AVX2 inline void store8Pixels(uint8_t* dst, __m256i v) {
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w, w));
}

ZAVRO_AVX2 inline __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
ZAVRO_AVX2 inline void store8(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The plain form's results are the low 32 bits of 64-bit sums and products,
// which are the 32-bit wrapping sums and products of the low 32 bits of the
// factors: delta * rowBasis[a] wrapped once per row, then eight columns at a
// time in 32-bit lanes.
ZAVRO_AVX2 void addBasis16(const int32_t from[256], const int32_t rowBasis[16], const int32_t columnBasis[16],
                           int64_t delta, int32_t to[256]) {
    const __m256i left = load8(columnBasis), right = load8(columnBasis + 8);
    for (int a = 0; a < 16; ++a) {
        const uint32_t low = uint32_t(uint64_t(delta) * uint64_t(int64_t(rowBasis[a])));
        const __m256i scale = _mm256_set1_epi32(int32_t(low));
        store8(to + 16 * a, _mm256_add_epi32(load8(from + 16 * a), _mm256_mullo_epi32(scale, left)));
        store8(to + 16 * a + 8, _mm256_add_epi32(load8(from + 16 * a + 8), _mm256_mullo_epi32(scale, right)));
    }
}

// pred << S + residual + 2^(S-1), shifted down by S: pred + floor((residual + 2^(S-1)) / 2^S).
ZAVRO_AVX2 void addResidual8(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const int32_t residual[64]) {
    for (int r = 0; r < 8; ++r, dst += stride)
        store8Pixels(dst, clipSum(load8(pred + 8 * r), roundShift<8>(load8(residual + 8 * r))));
}

ZAVRO_AVX2 void addResidual4(uint8_t* dst, ptrdiff_t stride, const int32_t pred[16], const int32_t residual[16]) {
    for (int r = 0; r < 4; r += 2) {
        const __m256i v = clipSum(load8(pred + 4 * r), roundShift<6>(load8(residual + 4 * r)));
        const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        const __m128i bytes = _mm_packus_epi16(w, w);
        const int32_t first = _mm_cvtsi128_si32(bytes), second = _mm_extract_epi32(bytes, 1);
        __builtin_memcpy(dst + r * stride, &first, 4);
        __builtin_memcpy(dst + (r + 1) * stride, &second, 4);
    }
}

// The 16x16 dequantise-add for predictions 0 .. 255 and steps 0 .. 2^20. The
// scaled value s = m * step (m = round(|v| / 256)) decides a pixel through
// pred + floor((+-s + 32768) / 65536); once s reaches 2^25 that term is at
// least 512 in magnitude and the pixel saturates whatever the prediction, so m
// is capped where its product first reaches 2^25 and the product fits 32 bits.
ZAVRO_AVX2 void dequantAdd16(uint8_t* dst, ptrdiff_t stride, const int32_t pred[256], const int32_t block[256],
                             int64_t step) {
    __m256i outside = _mm256_setzero_si256();
    for (int i = 0; i < 256; i += 8) {
        const __m256i p = load8(pred + i);
        outside = _mm256_or_si256(outside, _mm256_andnot_si256(_mm256_set1_epi32(255), p));
    }
    if (step < 0 || step > (int64_t(1) << 20) || !_mm256_testz_si256(outside, outside))
        return plain::dequantAdd16(dst, stride, pred, block, step);
    const int64_t saturating = int64_t(1) << 25;
    const uint32_t cap = step == 0 ? uint32_t(saturating) : uint32_t((saturating + step - 1) / step);
    const __m256i capV = _mm256_set1_epi32(int32_t(cap));
    const __m256i stepV = _mm256_set1_epi32(int32_t(step));
    const __m256i half = _mm256_set1_epi32(128);
    const __m256i rounding = _mm256_set1_epi32(32768);
    for (int r = 0; r < 16; ++r, dst += stride) {
        for (int c = 0; c < 16; c += 8) {
            const __m256i v = load8(block + 16 * r + c);
            // |v| as unsigned (2^31 for INT32_MIN), + 128, >> 8: at most 2^23 + 1.
            const __m256i m = _mm256_srli_epi32(_mm256_add_epi32(_mm256_abs_epi32(v), half), 8);
            const __m256i s = _mm256_mullo_epi32(_mm256_min_epu32(m, capV), stepV);
            const __m256i signedS = _mm256_sign_epi32(s, v);  // -s where v < 0, s where v > 0, 0 where v = 0
            const __m256i term = _mm256_srai_epi32(_mm256_add_epi32(signedS, rounding), 16);
            const __m256i sum = _mm256_add_epi32(load8(pred + 16 * r + c), term);
            store8Pixels(dst + c, _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(255)), _mm256_setzero_si256()));
        }
    }
}

// --- The uniform quantiser ------------------------------------------------------
// Four coefficients at a time in 64-bit lanes: |c| (2^31 for INT32_MIN) times
// the scale is an exact unsigned 32 x 32 -> 64 product, the offset is added
// and the sum shifted in 64 bits, as in the plain form; the low 32 bits are
// the magnitude, negated where c < 0.

ZAVRO_AVX2 void quantise(const int32_t* coef, const int32_t* scale, int count, int64_t offset, int shift,
                         int32_t* levels) {
    const __m256i offsetV = _mm256_set1_epi64x(offset);
    const __m128i shiftV = _mm_cvtsi32_si128(shift);
    // The low 32 bits of each 64-bit lane into the low 128 bits.
    const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + i));
        const __m256i a = _mm256_cvtepu32_epi64(_mm_abs_epi32(c));
        const __m256i s = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + i)));
        const __m256i sum = _mm256_add_epi64(_mm256_mul_epu32(a, s), offsetV);
        const __m256i shifted = _mm256_srl_epi64(sum, shiftV);
        const __m128i magnitude = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(shifted, gather));
        const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i),
                         _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative));
    }
    if (i < count) plain::quantise(coef + i, scale + i, count - i, offset, shift, levels + i);
}

// Whole-number division in double: for a numerator below 2^31 and any
// divisor >= 1 the correctly rounded quotient never reaches the next whole
// number unless the quotient is one, so truncating it gives the plain
// form's integer quotient.
ZAVRO_AVX2 void divideRounded(const int32_t* value, const int32_t* divisor, int count, int32_t* out) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(divisor + i));
        const __m128i numerator = _mm_add_epi32(_mm_abs_epi32(v), _mm_srai_epi32(d, 1));
        const __m256d q = _mm256_div_pd(_mm256_cvtepi32_pd(numerator), _mm256_cvtepi32_pd(d));
        const __m128i magnitude = _mm256_cvttpd_epi32(q);
        const __m128i negative = _mm_cmpgt_epi32(_mm_setzero_si128(), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative));
    }
    if (i < count) plain::divideRounded(value + i, divisor + i, count - i, out + i);
}

// Four 64-bit products at a time (signed 32 x 32 -> 64), the shift, the
// halving with an arithmetic shift made of a logical one and the sign bit,
// and the absolute sum; a block past its limit takes the plain form.
ZAVRO_AVX2 void dequantise(const int32_t* levels, const int32_t* scale, int count, int shift, bool halve,
                           int64_t limit, int32_t* out) {
    if (count % 4 != 0 || count > 64) return plain::dequantise(levels, scale, count, shift, halve, limit, out);
    alignas(32) int64_t wide[64];
    const __m128i shiftV = _mm_cvtsi32_si128(shift);
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i signBit = _mm256_set1_epi64x(INT64_MIN);
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero;
    for (int i = 0; i < count; i += 4) {
        const __m256i l = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i)));
        const __m256i s = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + i)));
        __m256i w = _mm256_sll_epi64(_mm256_mul_epi32(l, s), shiftV);
        if (halve) {
            const __m256i t = _mm256_add_epi64(w, one);
            w = _mm256_or_si256(_mm256_srli_epi64(t, 1), _mm256_and_si256(t, signBit));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(wide + i), w);
        const __m256i negative = _mm256_cmpgt_epi64(zero, w);
        sum = _mm256_add_epi64(sum, _mm256_sub_epi64(_mm256_xor_si256(w, negative), negative));
    }
    alignas(32) int64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    if (lanes[0] + lanes[1] + lanes[2] + lanes[3] > limit) return plain::boundCoefficients(wide, out, count, limit);
    // Within the limit every w fits 32 bits: keep the low halves.
    const __m256i gather = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (int i = 0; i < count; i += 4) {
        const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(w, gather)));
    }
}

// --- Sums of squared differences ---------------------------------------------------
// Source samples are pixels (0 .. 255): every square and every sum fits 32 bits.

ZAVRO_AVX2 inline __m256i squaredDifference8(const uint8_t* plane, const int32_t* source) {
    const __m256i p = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(plane)));
    const __m256i d = _mm256_sub_epi32(load8(source), p);
    return _mm256_mullo_epi32(d, d);
}

ZAVRO_AVX2 inline int32_t horizontalSum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4e));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xb1));
    return _mm_cvtsi128_si32(s);
}

ZAVRO_AVX2 int32_t ssd8(const uint8_t* plane, ptrdiff_t stride, const int32_t source[64]) {
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 8; ++r, plane += stride) acc = _mm256_add_epi32(acc, squaredDifference8(plane, source + 8 * r));
    return horizontalSum(acc);
}

ZAVRO_AVX2 int32_t ssd16(const uint8_t* plane, ptrdiff_t stride, const int32_t source[256]) {
    __m256i acc = _mm256_setzero_si256();
    for (int r = 0; r < 16; ++r, plane += stride) {
        acc = _mm256_add_epi32(acc, squaredDifference8(plane, source + 16 * r));
        acc = _mm256_add_epi32(acc, squaredDifference8(plane + 8, source + 16 * r + 8));
    }
    return horizontalSum(acc);
}

// --- Least-squares sums (integers on samples 0 .. 255, exact in 32 bits) ------

ZAVRO_AVX2 void pairProducts(const int32_t* a, int n, const int32_t* prev, int32_t* next) {
    int e = 0;
    for (int i = 0; i < n; ++i) {
        const __m256i ai = _mm256_set1_epi32(a[i]);
        int j = i;
        for (; j + 8 <= n; j += 8, e += 8) {
            const __m256i products = _mm256_mullo_epi32(ai, load8(a + j));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + e), _mm256_add_epi32(load8(prev + e), products));
        }
        for (; j < n; ++j, ++e) next[e] = prev[e] + a[i] * a[j];
    }
}

ZAVRO_AVX2 void addDifference(int32_t* sum, const int32_t* hi, const int32_t* lo, int count) {
    int e = 0;
    for (; e + 8 <= count; e += 8) {
        const __m256i d = _mm256_sub_epi32(load8(hi + e), load8(lo + e));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + e), _mm256_add_epi32(load8(sum + e), d));
    }
    for (; e < count; ++e) sum[e] += hi[e] - lo[e];
}

// Pairs of 16-bit products summed in 32 bits: with samples 0 .. 255 a pair
// is at most 2 * 255^2.
ZAVRO_AVX2 int32_t dotProduct16(const int16_t* a, const int16_t* b, int count) {
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < count; k += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(x, y));
    }
    return horizontalSum(acc);
}

// cross[i] += design[12 rows[q] + i] * target[q] over q < count in order, i < 12.
ZAVRO_AVX2 inline void addCross(const double* design, const int32_t* rows, const double* target, int count,
                                double* cross) {
    __m256d c0 = _mm256_loadu_pd(cross), c1 = _mm256_loadu_pd(cross + 4), c2 = _mm256_loadu_pd(cross + 8);
    for (int q = 0; q < count; ++q) {
        const double* a = design + size_t(rows[q]) * 12;
        const __m256d b = _mm256_broadcast_sd(target + q);
        c0 = _mm256_add_pd(c0, _mm256_mul_pd(_mm256_loadu_pd(a), b));
        c1 = _mm256_add_pd(c1, _mm256_mul_pd(_mm256_loadu_pd(a + 4), b));
        c2 = _mm256_add_pd(c2, _mm256_mul_pd(_mm256_loadu_pd(a + 8), b));
    }
    _mm256_storeu_pd(cross, c0);
    _mm256_storeu_pd(cross + 4, c1);
    _mm256_storeu_pd(cross + 8, c2);
}

// Two rows i, i + 1 of G at a time over all twelve columns (the columns past n
// and a row i + 1 = n are formed and dropped); the last column, over i.
ZAVRO_AVX2 void weightedNormal(const double* design, const double* weighted, const int32_t* rows,
                               const double* target, int count, int n, double* g) {
    constexpr int kRow = 12;
    if (n < 1 || n > kRow - 1) return;
    alignas(32) double sums[kRow][kRow];
    alignas(32) double cross[kRow] = {};
    const __m256d zero = _mm256_setzero_pd();
    addCross(design, rows, target, count, cross);
    for (int i = 0; i < n; i += 2) {
        __m256d s00 = zero, s01 = zero, s02 = zero, s10 = zero, s11 = zero, s12 = zero;
        for (int q = 0; q < count; ++q) {
            const size_t row = size_t(rows[q]) * kRow;
            const double* a = design + row;
            const double* d = weighted + row;
            const __m256d a0 = _mm256_broadcast_sd(a + i), a1 = _mm256_broadcast_sd(a + i + 1);
            const __m256d d0 = _mm256_loadu_pd(d), d1 = _mm256_loadu_pd(d + 4), d2 = _mm256_loadu_pd(d + 8);
            s00 = _mm256_add_pd(s00, _mm256_mul_pd(a0, d0));
            s01 = _mm256_add_pd(s01, _mm256_mul_pd(a0, d1));
            s02 = _mm256_add_pd(s02, _mm256_mul_pd(a0, d2));
            s10 = _mm256_add_pd(s10, _mm256_mul_pd(a1, d0));
            s11 = _mm256_add_pd(s11, _mm256_mul_pd(a1, d1));
            s12 = _mm256_add_pd(s12, _mm256_mul_pd(a1, d2));
        }
        _mm256_store_pd(sums[i], s00);
        _mm256_store_pd(sums[i] + 4, s01);
        _mm256_store_pd(sums[i] + 8, s02);
        _mm256_store_pd(sums[i + 1], s10);
        _mm256_store_pd(sums[i + 1] + 4, s11);
        _mm256_store_pd(sums[i + 1] + 8, s12);
    }
    const int stride = n + 1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) g[i * stride + j] = sums[i][j];
        g[i * stride + n] = cross[i];
    }
}

// The plain elimination with each row update over four columns at a time
// (g[k][j] - ratio * g[i][j]: one product, one subtraction per entry); the
// pivot search and the back substitution as in the plain form.
ZAVRO_AVX2 bool solveNormal(double* g, int n, double* coef) {
    const int stride = n + 1;
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        double best = __builtin_fabs(g[i * stride + i]);
        for (int p = i + 1; p < n; ++p) {
            const double v = __builtin_fabs(g[p * stride + i]);
            if (v > best) {  // strictly larger: the first maximum wins
                best = v;
                pivot = p;
            }
        }
        if (pivot != i) {
            for (int j = i; j <= n; ++j) {
                const double held = g[i * stride + j];
                g[i * stride + j] = g[pivot * stride + j];
                g[pivot * stride + j] = held;
            }
        }
        const double diag = g[i * stride + i];
        if (__builtin_fabs(diag) <= 1e-10) return false;
        const double* source = g + i * stride;
        for (int k = i + 1; k < n; ++k) {
            double* row = g + k * stride;
            const double ratio = row[i] / diag;
            const __m256d r = _mm256_set1_pd(ratio);
            int j = i;
            for (; j + 4 <= n + 1; j += 4)
                _mm256_storeu_pd(row + j, _mm256_sub_pd(_mm256_loadu_pd(row + j),
                                                        _mm256_mul_pd(r, _mm256_loadu_pd(source + j))));
            for (; j <= n; ++j) row[j] = row[j] - ratio * source[j];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        coef[i] = g[i * stride + n] / g[i * stride + i];
        for (int j = 0; j < i; ++j) g[j * stride + n] = g[j * stride + n] - coef[i] * g[j * stride + i];
    }
    return true;
}

// out[i * n + j] = a[i] * d[j]: row i is twelve products in three vectors,
// of which the first n are kept. The rows are written in order, each over
// the excess of the one before (which stays inside the n * n products for n
// >= 6); the last one goes through a scratch row.
ZAVRO_AVX2 void outerProducts(const double* a, const double* d, int n, int width, double* out) {
    if (n < 6 || n > 11) return plain::outerProducts(a, d, n, width, out);
    const __m256d d0 = _mm256_loadu_pd(d), d1 = _mm256_loadu_pd(d + 4), d2 = _mm256_loadu_pd(d + 8);
    for (int i = 0; i + 1 < n; ++i) {
        const __m256d b = _mm256_broadcast_sd(a + i);
        _mm256_storeu_pd(out + i * n, _mm256_mul_pd(b, d0));
        _mm256_storeu_pd(out + i * n + 4, _mm256_mul_pd(b, d1));
        _mm256_storeu_pd(out + i * n + 8, _mm256_mul_pd(b, d2));
    }
    alignas(32) double row[12];
    const __m256d b = _mm256_broadcast_sd(a + n - 1);
    _mm256_store_pd(row, _mm256_mul_pd(b, d0));
    _mm256_store_pd(row + 4, _mm256_mul_pd(b, d1));
    _mm256_store_pd(row + 8, _mm256_mul_pd(b, d2));
    for (int j = 0; j < n; ++j) out[(n - 1) * n + j] = row[j];
    for (int e = n * n; e < width; ++e) out[e] = 0.0;
}

// The sums in passes of 32 entries (eight vectors in registers over the
// run), the cross sums in a pass of their own.
ZAVRO_AVX2 void addProductRows(const double* products, int width, int base, const double* design, const int32_t* rows,
                               const double* target, int count, double* sums, double* cross) {
    if (width < 0 || width % 8 != 0) return plain::addProductRows(products, width, base, design, rows, target, count, sums, cross);
    int e = 0;
    for (; e + 32 <= width; e += 32) {
        __m256d s[8];
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) s[v] = _mm256_loadu_pd(sums + e + 4 * v);
        for (int q = 0; q < count; ++q) {
            const double* p = products + size_t(rows[q] - base) * size_t(width) + e;
#pragma GCC unroll 8
            for (int v = 0; v < 8; ++v) s[v] = _mm256_add_pd(s[v], _mm256_loadu_pd(p + 4 * v));
        }
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) _mm256_storeu_pd(sums + e + 4 * v, s[v]);
    }
    for (; e < width; e += 8) {
        __m256d s0 = _mm256_loadu_pd(sums + e), s1 = _mm256_loadu_pd(sums + e + 4);
        for (int q = 0; q < count; ++q) {
            const double* p = products + size_t(rows[q] - base) * size_t(width) + e;
            s0 = _mm256_add_pd(s0, _mm256_loadu_pd(p));
            s1 = _mm256_add_pd(s1, _mm256_loadu_pd(p + 4));
        }
        _mm256_storeu_pd(sums + e, s0);
        _mm256_storeu_pd(sums + e + 4, s1);
    }
    addCross(design, rows, target, count, cross);
}

// The mask's origins as a list, then the passes above.
ZAVRO_AVX2 void addProductMask(const double* products, int width, int base, uint32_t mask, const double* design,
                               const uint8_t* samples, const int32_t* offsets, const double* weights, double* sums,
                               double* cross) {
    int32_t rows[32];
    double target[32];
    const int count = plain::maskedRows(base, mask, samples, offsets, weights, rows, target);
    addProductRows(products, width, base, design, rows, target, count, sums, cross);
}

// Eight systems one after another with this file's solveNormal.
ZAVRO_AVX2 uint32_t solveNormal8(double* g, int n, double* coef);

// v = double(pred) + residual + 0.5, clamped to 0 .. 255 and truncated: a v
// below 0 truncates to 0 and one above 255 to 255 after the clamp, as the
// plain form's tests give.
ZAVRO_AVX2 void addFloatResidual8(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const double residual[64]) {
    const __m256d half = _mm256_set1_pd(0.5), top = _mm256_set1_pd(255.0), zero = _mm256_setzero_pd();
    for (int r = 0; r < 8; ++r, dst += stride) {
        __m128i pixels[2];
        for (int h = 0; h < 2; ++h) {
            const int at = 8 * r + 4 * h;
            const __m256d p = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pred + at)));
            const __m256d v = _mm256_add_pd(_mm256_add_pd(p, _mm256_loadu_pd(residual + at)), half);
            pixels[h] = _mm256_cvttpd_epi32(_mm256_max_pd(_mm256_min_pd(v, top), zero));
        }
        const __m128i words = _mm_packus_epi32(pixels[0], pixels[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
    }
}

uint32_t solveNormal8(double* g, int n, double* coef) { return plain::solveNormal8With(solveNormal, g, n, coef); }

}  // namespace

bool installAvx2Kernels(KernelTable& table) {
    if (!__builtin_cpu_supports("avx2")) return false;
    table.floatTransform16 = floatTransform16;
    table.floatTransform8 = floatTransform8;
    table.denoiseColumn16 = denoiseColumn16;
    table.inverse16x16 = inverse16x16;
    table.addBasis16 = addBasis16;
    table.forward8x8 = forward8x8;
    table.inverse8x8 = inverse8x8;
    table.addResidual8 = addResidual8;
    table.addResidual4 = addResidual4;
    table.dequantAdd16 = dequantAdd16;
    table.quantise = quantise;
    table.dequantise = dequantise;
    table.divideRounded = divideRounded;
    table.ssd8 = ssd8;
    table.ssd16 = ssd16;
    table.pairProducts = pairProducts;
    table.addDifference = addDifference;
    table.dotProduct16 = dotProduct16;
    table.weightedNormal = weightedNormal;
    table.solveNormal = solveNormal;
    table.solveNormal8 = solveNormal8;
    table.outerProducts = outerProducts;
    table.addProductMask = addProductMask;
    table.addFloatResidual8 = addFloatResidual8;
    installAvx2PixelKernels(table);
    return true;
}

#else

bool installAvx2Kernels(KernelTable&) { return false; }

#endif

}  // namespace zavro
