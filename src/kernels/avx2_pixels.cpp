// AVX2 forms of the pixel kernels: the deblocking edge filters, the
// colour conversion's rows and the directional intra predictors, over independent lines and pixels only: every
// output is the plain form's integer value (the same sums, products and
// shifts in 16- or 32-bit lanes that hold them, the clips by saturating
// packs or min / max). The ends of a row that fill no whole vector go
// through the plain forms' own per-pixel code.
#include "kernels/avx2_kernels.h"

#include <cstring>

#include "kernels/avx2_target.h"
#include "kernels/colour_row.h"
#include "kernels/intra_edge.h"
#include "kernels/plain_kernels.h"

namespace zavro {

#if ZAVRO_HAVE_AVX2

namespace {

// pshufb masks that interleave 16 R, 16 G and 16 B bytes into 48 bytes of
// R, G, B triples: output vector j, channel c, byte k takes pixel (16j+k)/3
// of channel c where (16j+k) % 3 == c, else nothing (0x80).
struct InterleaveMasks {
    alignas(16) int8_t m[3][3][16];
};
constexpr InterleaveMasks makeInterleaveMasks() {
    InterleaveMasks s{};
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 16; ++k) {
                const int i = 16 * j + k;
                s.m[j][c][k] = i % 3 == c ? int8_t(i / 3) : int8_t(-128);
            }
    return s;
}
constexpr InterleaveMasks kInterleave = makeInterleaveMasks();

ZAVRO_AVX2 inline __m256i widen8(const uint8_t* at) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

// 16 32-bit values (8 in each) clipped to bytes, in order.
ZAVRO_AVX2 inline __m128i narrow(__m256i lo, __m256i hi) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

ZAVRO_AVX2 void yccToRgbRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width, uint8_t* rgb) {
    const __m256i centre = _mm256_set1_epi32(128), half = _mm256_set1_epi32(32768);
    const __m256i crToR = _mm256_set1_epi32(91881), cbToG = _mm256_set1_epi32(-22554);
    const __m256i crToG = _mm256_set1_epi32(-46802), cbToB = _mm256_set1_epi32(116130);
    const auto load = [](const int8_t* mask) { return _mm_load_si128(reinterpret_cast<const __m128i*>(mask)); };
    size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m256i r[2], g[2], b[2];
        for (int h = 0; h < 2; ++h) {
            const size_t at = x + 8 * size_t(h);
            const __m256i luma = widen8(y + at);
            const __m256i blue = _mm256_sub_epi32(widen8(cb + at), centre);
            const __m256i red = _mm256_sub_epi32(widen8(cr + at), centre);
            r[h] = _mm256_add_epi32(luma, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(red, crToR), half), 16));
            g[h] = _mm256_add_epi32(
                luma, _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(blue, cbToG),
                                                                          _mm256_mullo_epi32(red, crToG)),
                                                         half),
                                        16));
            b[h] = _mm256_add_epi32(luma, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(blue, cbToB), half), 16));
        }
        const __m128i channels[3] = {narrow(r[0], r[1]), narrow(g[0], g[1]), narrow(b[0], b[1])};
        for (int j = 0; j < 3; ++j) {
            __m128i out = _mm_shuffle_epi8(channels[0], load(kInterleave.m[j][0]));
            out = _mm_or_si128(out, _mm_shuffle_epi8(channels[1], load(kInterleave.m[j][1])));
            out = _mm_or_si128(out, _mm_shuffle_epi8(channels[2], load(kInterleave.m[j][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * x + 16 * size_t(j)), out);
        }
    }
    for (; x < width; ++x) colour_row::pixel(y[x], cb[x], cr[x], rgb + 3 * x);
}

// v = 3 near + far of 16 columns from `at`, in 16-bit lanes.
ZAVRO_AVX2 inline __m256i sums16(const uint8_t* nearRow, const uint8_t* farRow, size_t at) {
    const __m256i n = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nearRow + at)));
    const __m256i f = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(farRow + at)));
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(n, n), n), f);
}

ZAVRO_AVX2 void upsampleChromaRow(const uint8_t* nearRow, const uint8_t* farRow, size_t columns, uint8_t* out) {
    if (columns == 0) return;
    colour_row::pair(nearRow, farRow, 0, columns, out);
    const __m256i eight = _mm256_set1_epi16(8), seven = _mm256_set1_epi16(7);
    size_t m = 1;
    // Columns m .. m + 15 with both neighbours inside the row.
    for (; m + 17 <= columns; m += 16) {
        const __m256i here = sums16(nearRow, farRow, m);
        const __m256i three = _mm256_add_epi16(_mm256_add_epi16(here, here), here);
        const __m256i even =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(three, sums16(nearRow, farRow, m - 1)), eight), 4);
        const __m256i odd =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(three, sums16(nearRow, farRow, m + 1)), seven), 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * m), _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
    }
    for (; m < columns; ++m) colour_row::pair(nearRow, farRow, m, columns, out);
}

// --- Deblocking edge filters ------------------------------------------------
//
// The 8 lines of an edge are independent (each reads and writes only its own
// pixels), so they run in the 8 16-bit lanes of one vector; every value of
// the plain form fits 16 bits for strengths within +-kLaneBound, and other
// strengths go to the plain form.

constexpr int32_t kLaneBound = 1024;

bool laneStrength(int32_t v) { return v >= -kLaneBound && v <= kLaneBound; }

// The six pixels p2 p1 p0 q0 q1 q2 of the 8 lines, one vector each.
struct EdgePixels {
    __m128i p2, p1, p0, q0, q1, q2;
};

ZAVRO_AVX2 inline __m128i widenBytes(__m128i v) { return _mm_cvtepu8_epi16(v); }

ZAVRO_AVX2 inline __m128i loadLine8(const uint8_t* at) {
    return widenBytes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

ZAVRO_AVX2 inline int32_t load32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

ZAVRO_AVX2 inline __attribute__((always_inline)) EdgePixels loadEdge(const uint8_t* q0, ptrdiff_t across, ptrdiff_t along) {
    EdgePixels e;
    if (along == 1) {
        e.p2 = loadLine8(q0 - 3 * across);
        e.p1 = loadLine8(q0 - 2 * across);
        e.p0 = loadLine8(q0 - across);
        e.q0 = loadLine8(q0);
        e.q1 = loadLine8(q0 + across);
        e.q2 = loadLine8(q0 + 2 * across);
        return e;
    }
    // across == 1: each line's p2 p1 p0 q0 and p0 q0 q1 q2 (the bytes the
    // plain form reads), then an 8 x 8 byte transpose.
    __m128i rows[8];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* line = q0 + i * along;
        rows[i] = _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(line - 3)), _mm_cvtsi32_si128(load32(line - 1)));
    }
    const __m128i t0 = _mm_unpacklo_epi8(rows[0], rows[1]), t1 = _mm_unpacklo_epi8(rows[2], rows[3]);
    const __m128i t2 = _mm_unpacklo_epi8(rows[4], rows[5]), t3 = _mm_unpacklo_epi8(rows[6], rows[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i w0 = _mm_unpacklo_epi32(u0, u2);  // p2, p1
    const __m128i w1 = _mm_unpackhi_epi32(u0, u2);  // p0, q0
    const __m128i w3 = _mm_unpackhi_epi32(u1, u3);  // q1, q2
    e.p2 = widenBytes(w0);
    e.p1 = widenBytes(_mm_srli_si128(w0, 8));
    e.p0 = widenBytes(w1);
    e.q0 = widenBytes(_mm_srli_si128(w1, 8));
    e.q1 = widenBytes(w3);
    e.q2 = widenBytes(_mm_srli_si128(w3, 8));
    return e;
}

// Writes p1 p0 q0 q1 of the 8 lines (16-bit lanes, clipped to bytes here).
ZAVRO_AVX2 inline __attribute__((always_inline)) void storeEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, __m128i p1, __m128i p0, __m128i q0v,
                          __m128i q1) {
    const __m128i bp1 = _mm_packus_epi16(p1, p1), bp0 = _mm_packus_epi16(p0, p0);
    const __m128i bq0 = _mm_packus_epi16(q0v, q0v), bq1 = _mm_packus_epi16(q1, q1);
    if (along == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - 2 * across), bp1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 - across), bp0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q0), bq0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q0 + across), bq1);
        return;
    }
    const __m128i left = _mm_unpacklo_epi8(bp1, bp0), right = _mm_unpacklo_epi8(bq0, bq1);
    const __m128i lines[2] = {_mm_unpacklo_epi16(left, right), _mm_unpackhi_epi16(left, right)};
    alignas(16) uint8_t bytes[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), lines[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes + 16), lines[1]);
    for (int i = 0; i < 8; ++i) std::memcpy(q0 + i * along - 2, bytes + 4 * i, 4);
}

// clampTo(v, bound) of the plain form: -bound below -bound, else at most bound.
ZAVRO_AVX2 inline __m128i clampLanes(__m128i v, __m128i bound) {
    const __m128i negative = _mm_sub_epi16(_mm_setzero_si128(), bound);
    return _mm_blendv_epi8(_mm_min_epi16(v, bound), negative, _mm_cmplt_epi16(v, negative));
}

ZAVRO_AVX2 inline __m128i absDiff(__m128i a, __m128i b) { return _mm_abs_epi16(_mm_sub_epi16(a, b)); }

// Clipped to 0 .. 255 in 16-bit lanes.
ZAVRO_AVX2 inline __m128i clipLanes(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

ZAVRO_AVX2 void deblockLumaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const LumaEdgeStrength& s) {
    if ((along != 1 && across != 1) || !laneStrength(s.innerBound) || !laneStrength(s.outerBound) ||
        !laneStrength(s.edgeClip) || !laneStrength(s.sideClip)) {
        plain::deblockLumaEdge(q0, across, along, s);
        return;
    }
    const EdgePixels e = loadEdge(q0, across, along);
    const __m128i inner = _mm_set1_epi16(int16_t(s.innerBound)), outer = _mm_set1_epi16(int16_t(s.outerBound));
    const __m128i side = _mm_set1_epi16(int16_t(s.sideClip));
    const __m128i filtered =
        _mm_and_si128(_mm_cmplt_epi16(absDiff(e.p1, e.p0), inner), _mm_cmplt_epi16(absDiff(e.q1, e.q0), inner));
    if (_mm_movemask_epi8(filtered) == 0) return;
    const __m128i one = _mm_set1_epi16(1);
    const __m128i average = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e.p0, e.q0), one), 1);
    const __m128i useP = _mm_cmplt_epi16(absDiff(e.p2, e.p0), outer);
    const __m128i useQ = _mm_cmplt_epi16(absDiff(e.q2, e.q0), outer);
    const auto sideTap = [&](__m128i x2, __m128i x1) {
        const __m128i t = _mm_sub_epi16(_mm_add_epi16(x2, average), _mm_add_epi16(x1, x1));
        return clipLanes(_mm_add_epi16(x1, clampLanes(_mm_srai_epi16(t, 1), side)));
    };
    const __m128i p1 = _mm_blendv_epi8(e.p1, sideTap(e.p2, e.p1), _mm_and_si128(useP, filtered));
    const __m128i q1 = _mm_blendv_epi8(e.q1, sideTap(e.q2, e.q1), _mm_and_si128(useQ, filtered));
    // clip = edgeClip + one for each side filtered (the masks are -1).
    const __m128i clip = _mm_sub_epi16(_mm_sub_epi16(_mm_set1_epi16(int16_t(s.edgeClip)), useP), useQ);
    const __m128i step = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(e.p1, e.q1), _mm_set1_epi16(3)),
                                       _mm_slli_epi16(_mm_sub_epi16(e.q0, e.p0), 3));
    const __m128i d = clampLanes(_mm_srai_epi16(_mm_add_epi16(step, _mm_set1_epi16(8)), 4), clip);
    const __m128i p0 = _mm_blendv_epi8(e.p0, clipLanes(_mm_add_epi16(e.p0, d)), filtered);
    const __m128i q0v = _mm_blendv_epi8(e.q0, clipLanes(_mm_sub_epi16(e.q0, d)), filtered);
    storeEdge(q0, across, along, p1, p0, q0v, q1);
}

ZAVRO_AVX2 void deblockChromaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const ChromaEdgeStrength& s) {
    if ((along != 1 && across != 1) || !laneStrength(s.rampBound) || !laneStrength(s.flatBound) ||
        !laneStrength(s.edgeClip)) {
        plain::deblockChromaEdge(q0, across, along, s);
        return;
    }
    const EdgePixels e = loadEdge(q0, across, along);
    const __m128i flat = _mm_set1_epi16(int16_t(s.flatBound));
    __m128i ramp = _mm_cmplt_epi16(absDiff(e.p0, e.q0), _mm_set1_epi16(int16_t(s.rampBound)));
    ramp = _mm_and_si128(ramp, _mm_cmplt_epi16(absDiff(e.p0, e.p2), flat));
    ramp = _mm_and_si128(ramp, _mm_cmplt_epi16(absDiff(e.p1, e.p2), flat));
    ramp = _mm_and_si128(ramp, _mm_cmplt_epi16(absDiff(e.q0, e.q2), flat));
    ramp = _mm_and_si128(ramp, _mm_cmplt_epi16(absDiff(e.q1, e.q2), flat));
    // The ramp from p2 to q2.
    const __m128i two = _mm_set1_epi16(2);
    const __m128i span = _mm_sub_epi16(e.q2, e.p2);
    const __m128i quarter = _mm_srai_epi16(_mm_add_epi16(span, two), 2);
    const __m128i halfSpan = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(span, span), two), 2);
    // The step of the other lines.
    const __m128i step = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(e.q0, e.p0), 4),
                                       _mm_mullo_epi16(_mm_sub_epi16(e.p1, e.q1), _mm_set1_epi16(5)));
    const __m128i d = clampLanes(_mm_srai_epi16(_mm_add_epi16(step, _mm_set1_epi16(16)), 5),
                                 _mm_set1_epi16(int16_t(s.edgeClip)));
    const __m128i p1 = _mm_blendv_epi8(e.p1, clipLanes(_mm_add_epi16(e.p2, quarter)), ramp);
    const __m128i p0 = _mm_blendv_epi8(clipLanes(_mm_add_epi16(e.p0, d)), clipLanes(_mm_add_epi16(e.p2, halfSpan)), ramp);
    const __m128i q0v = _mm_blendv_epi8(clipLanes(_mm_sub_epi16(e.q0, d)), clipLanes(_mm_sub_epi16(e.q2, halfSpan)), ramp);
    const __m128i q1 = _mm_blendv_epi8(e.q1, clipLanes(_mm_sub_epi16(e.q2, quarter)), ramp);
    storeEdge(q0, across, along, p1, p0, q0v, q1);
}


// --- Intra predictors ---------------------------------------------------------
//
// Each directional mode's value at (r, c) is a function of one index of the
// pair (c - r, r + c, 2r - c, ...): the values are formed once along that
// line, with the plain form's own formula for each index, and the rows are
// windows of it, so the block needs no branch per pixel.

using intra_edge::avg2;
using intra_edge::avg3;
using intra_edge::Edge;

template <int N>
ZAVRO_AVX2 void diagonalDownLeft(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    int32_t line[2 * N - 1];  // r + c
    for (int s = 0; s < 2 * N - 2; ++s) line[s] = avg3(p.top(s), p.top(s + 1), p.top(s + 2));
    line[2 * N - 2] = (p.top(2 * N - 2) + 3 * p.top(2 * N - 1) + 2) >> 2;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[N * r + c] = line[r + c];
}

template <int N>
ZAVRO_AVX2 void diagonalDownRight(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    int32_t line[2 * N - 1];  // c - r + N - 1
    for (int d = 1; d < N; ++d) {
        line[N - 1 + d] = avg3(p.top(d - 2), p.top(d - 1), p.top(d));
        line[N - 1 - d] = avg3(p.side(d - 2), p.side(d - 1), p.side(d));
    }
    line[N - 1] = avg3(p.top(0), p.top(-1), p.side(0));
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[N * r + c] = line[c - r + N - 1];
}

// The line of vertical-right (z = 2c - r) and, with the sides swapped,
// horizontal-down (z = 2r - c), at z + N - 1 for z = -(N - 1) .. 2N - 2.
template <int N, bool fromTop>
ZAVRO_AVX2 void halfStepLine(const Edge& p, int32_t* line) {
    const auto along = [&](int k) { return fromTop ? p.top(k) : p.side(k); };
    const auto across = [&](int k) { return fromTop ? p.side(k) : p.top(k); };
    for (int z = 0; z <= 2 * N - 2; ++z) {
        const int j = (z + 1) >> 1;
        line[z + N - 1] = (z & 1) == 0 ? avg2(along(j - 1), along(j)) : avg3(along(j - 2), along(j - 1), along(j));
    }
    line[N - 2] = avg3(p.side(0), p.side(-1), p.top(0));
    for (int z = -(N - 1); z < -1; ++z) line[z + N - 1] = avg3(across(-z - 1), across(-z - 2), across(-z - 3));
}

template <int N>
ZAVRO_AVX2 void verticalRight(int32_t* out, const IntraEdges& edges) {
    int32_t line[3 * N - 2];
    halfStepLine<N, true>(Edge{edges}, line);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[N * r + c] = line[2 * c - r + N - 1];
}

template <int N>
ZAVRO_AVX2 void horizontalDown(int32_t* out, const IntraEdges& edges) {
    int32_t line[3 * N - 2];
    halfStepLine<N, false>(Edge{edges}, line);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[N * r + c] = line[2 * r - c + N - 1];
}

template <int N>
ZAVRO_AVX2 void verticalLeft(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    constexpr int kLength = N + (N - 1) / 2;  // j = c + r / 2
    int32_t even[kLength], odd[kLength];
    for (int j = 0; j < kLength; ++j) {
        even[j] = avg2(p.top(j), p.top(j + 1));
        odd[j] = avg3(p.top(j), p.top(j + 1), p.top(j + 2));
    }
    for (int r = 0; r < N; ++r) {
        const int32_t* line = ((r & 1) == 0 ? even : odd) + (r >> 1);
        for (int c = 0; c < N; ++c) out[N * r + c] = line[c];
    }
}

template <int N>
ZAVRO_AVX2 void horizontalUp(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    int32_t line[3 * N - 2];  // z = c + 2r
    for (int z = 0; z < 2 * N - 3; ++z) {
        const int j = z >> 1;
        line[z] = (z & 1) == 0 ? avg2(p.side(j), p.side(j + 1)) : avg3(p.side(j), p.side(j + 1), p.side(j + 2));
    }
    line[2 * N - 3] = (p.side(N - 2) + 3 * p.side(N - 1) + 2) >> 2;
    for (int z = 2 * N - 2; z < 3 * N - 2; ++z) line[z] = p.side(N - 1);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[N * r + c] = line[2 * r + c];
}

// Modes 3 .. 8 (diagonal down-left .. horizontal-up); the others keep the
// plain forms.
template <int N>
void installIntraLines(void (*slots[kIntraKernelModes])(int32_t*, const IntraEdges&)) {
    slots[3] = diagonalDownLeft<N>;
    slots[4] = diagonalDownRight<N>;
    slots[5] = verticalRight<N>;
    slots[6] = horizontalDown<N>;
    slots[7] = verticalLeft<N>;
    slots[8] = horizontalUp<N>;
}

}  // namespace

void installAvx2PixelKernels(KernelTable& table) {
    installIntraLines<4>(table.intra4);
    installIntraLines<8>(table.intra8);
    installIntraLines<16>(table.intra16);
    table.deblockLumaEdge = deblockLumaEdge;
    table.deblockChromaEdge = deblockChromaEdge;
    table.yccToRgbRow = yccToRgbRow;
    table.upsampleChromaRow = upsampleChromaRow;
}

#else

void installAvx2PixelKernels(KernelTable&) {}

#endif

}  // namespace zavro
