// Plain forms of the integer transforms and of the dequantise-add kernels.
#include <cstddef>
#include <cstdint>

#include "kernels/plain_kernels.h"
#include "kernels/transform_matrix.h"

namespace zavro::plain {

// The one-dimensional passes compute in 64 bits and store 32-bit results, so
// that the huge levels of a damaged stream wrap instead of overflowing; for
// every value an encoder produces the results are those of 32-bit arithmetic.

namespace {

// Keeps the low 32 bits: 2^31 becomes -2^31.
inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(v); }

// One pass in place over four values stride apart; all are read before the first is written. 1, 2,
// 3, 4 becomes 10, -7, 0, -1.
inline void forward4(int32_t* p, int stride) {
    const int64_t x0 = p[0], x1 = p[stride], x2 = p[2 * stride], x3 = p[3 * stride];
    p[0] = wrap32(x0 + x1 + x2 + x3);
    p[stride] = wrap32(2 * (x0 - x3) + (x1 - x2));
    p[2 * stride] = wrap32((x0 + x3) - (x1 + x2));
    p[3 * stride] = wrap32((x0 - x3) - 2 * (x1 - x2));
}

// Undoes forward4 only up to scale: a 4x4 block of ones transforms to a single 16, which comes
// back as 16 everywhere. The shifts round down, so -3 >> 1 is -2.
inline void inverse4(int32_t* p, int stride) {
    const int64_t w0 = p[0], w1 = p[stride], w2 = p[2 * stride], w3 = p[3 * stride];
    const int64_t e = w1 + (w3 >> 1), f = (w1 >> 1) - w3;
    p[0] = wrap32(w0 + w2 + e);
    p[stride] = wrap32((w0 - w2) + f);
    p[2 * stride] = wrap32((w0 - w2) - f);
    p[3 * stride] = wrap32(w0 + w2 - e);
}

// The even outputs come from the sums of mirrored samples, the odd ones from their differences, so
// a symmetric input leaves every odd output zero. x + (x >> 1) stands for 1.5 * x, rounded down.
inline void forward8(int32_t* p, int stride) {
    int64_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = p[i * stride];
    const int64_t s07 = s[0] + s[7], s16 = s[1] + s[6], s25 = s[2] + s[5], s34 = s[3] + s[4];
    const int64_t d07 = s[0] - s[7], d16 = s[1] - s[6], d25 = s[2] - s[5], d34 = s[3] - s[4];
    const int64_t a0 = s07 + s34, a1 = s16 + s25, a2 = s07 - s34, a3 = s16 - s25;
    const int64_t a4 = d16 + d25 + d07 + (d07 >> 1);
    const int64_t a5 = d07 - d34 - d25 - (d25 >> 1);
    const int64_t a6 = d07 + d34 - d16 - (d16 >> 1);
    const int64_t a7 = d16 - d25 + d34 + (d34 >> 1);
    p[0] = wrap32(a0 + a1);
    p[stride] = wrap32(a4 + (a7 >> 2));
    p[2 * stride] = wrap32(a2 + (a3 >> 1));
    p[3 * stride] = wrap32(a5 + (a6 >> 2));
    p[4 * stride] = wrap32(a0 - a1);
    p[5 * stride] = wrap32(a6 - (a5 >> 2));
    p[6 * stride] = wrap32((a2 >> 1) - a3);
    p[7 * stride] = wrap32((a4 >> 2) - a7);
}

// Even inputs form b0, b2, b4, b6 and odd inputs b1, b3, b5, b7. Mirrored outputs are then the sum
// and difference of one pair, such as b0 + b7 and b0 - b7.
inline void inverse8(int32_t* p, int stride) {
    int64_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = p[i * stride];
    const int64_t a0 = w[0] + w[4], a2 = w[0] - w[4];
    const int64_t a4 = (w[2] >> 1) - w[6], a6 = w[2] + (w[6] >> 1);
    const int64_t b0 = a0 + a6, b2 = a2 + a4, b4 = a2 - a4, b6 = a0 - a6;
    const int64_t a1 = w[5] - w[3] - w[7] - (w[7] >> 1);
    const int64_t a3 = w[1] + w[7] - w[3] - (w[3] >> 1);
    const int64_t a5 = w[7] - w[1] + w[5] + (w[5] >> 1);
    const int64_t a7 = w[3] + w[5] + w[1] + (w[1] >> 1);
    const int64_t b1 = a1 + (a7 >> 2), b3 = a3 + (a5 >> 2);
    const int64_t b5 = (a3 >> 2) - a5, b7 = a7 - (a1 >> 2);
    p[0] = wrap32(b0 + b7);
    p[stride] = wrap32(b2 + b5);
    p[2 * stride] = wrap32(b4 + b3);
    p[3 * stride] = wrap32(b6 + b1);
    p[4 * stride] = wrap32(b6 - b1);
    p[5 * stride] = wrap32(b4 - b3);
    p[6 * stride] = wrap32(b2 - b5);
    p[7 * stride] = wrap32(b0 - b7);
}

}  // namespace

void forward4x4(int32_t block[16]) {
    for (int r = 0; r < 4; ++r) forward4(block + 4 * r, 1);
    for (int c = 0; c < 4; ++c) forward4(block + c, 4);
}

// Rows must go first, because the shifts round: ones at block[4] and block[6] alone leave block[4]
// = 1 this way, but 0 with the columns first.
void inverse4x4(int32_t block[16]) {
    for (int r = 0; r < 4; ++r) inverse4(block + 4 * r, 1);
    for (int c = 0; c < 4; ++c) inverse4(block + c, 4);
}

void forward8x8(int32_t block[64]) {
    for (int r = 0; r < 8; ++r) forward8(block + 8 * r, 1);
    for (int c = 0; c < 8; ++c) forward8(block + c, 8);
}

void inverse8x8(int32_t block[64]) {
    for (int r = 0; r < 8; ++r) inverse8(block + 8 * r, 1);
    for (int c = 0; c < 8; ++c) inverse8(block + c, 8);
}

void inverse16x16(int32_t block[256]) {
    // T = X * M, then result = M^T * T. Every sum is exact in 64 bits, so the
    // zero levels (most of a quantised block) and zero rows of T are skipped
    // without changing a result.
    int32_t t[256];
    bool rowUsed[16];
    int64_t acc[16];
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) acc[j] = 0;
        bool used = false;
        for (int n = 0; n < 16; ++n) {
            const int64_t v = block[16 * i + n];
            if (v == 0) continue;
            used = true;
            for (int j = 0; j < 16; ++j) acc[j] += v * matrix16[size_t(n)][size_t(j)];
        }
        rowUsed[i] = used;
        // Row i of block is finished with here, but t is still needed in full: each output row of
        // the second pass draws on all used rows of t.
        for (int j = 0; j < 16; ++j) t[16 * i + j] = wrap32(acc[j]);
    }
    for (int a = 0; a < 16; ++a) {
        for (int b = 0; b < 16; ++b) acc[b] = 0;
        for (int n = 0; n < 16; ++n) {
            if (!rowUsed[n]) continue;
            // The row index n runs over the sum and a picks the column, which is the transpose of
            // M. A lone block[0] = c therefore gives 64 * 64 * c = 4096 * c everywhere.
            const int64_t m = matrix16[size_t(n)][size_t(a)];
            for (int b = 0; b < 16; ++b) acc[b] += m * t[16 * n + b];
        }
        for (int b = 0; b < 16; ++b) block[16 * a + b] = wrap32(acc[b]);
    }
}

void quantise(const int32_t* coef, const int32_t* scale, int count, int64_t offset, int shift, int32_t* levels) {
    for (int i = 0; i < count; ++i) {
        const int32_t c = coef[i];
        // Widened before negation, since -2^31 has no positive 32-bit counterpart. Working on the
        // magnitude makes rounding symmetric: coefficient -100 with scale 10, offset 16 and shift
        // 5 gives 1016 >> 5 = 31, so level -31.
        const int64_t a = c < 0 ? -int64_t(c) : int64_t(c);
        // The low 32 bits of the magnitude, negated modulo 2^32 (a magnitude
        // past 2^31 - 1 comes only from coefficients no residual produces).
        const uint32_t magnitude = uint32_t((a * scale[i] + offset) >> shift);
        levels[i] = int32_t(c < 0 ? 0u - magnitude : magnitude);
    }
}

void dequantise(const int32_t* levels, const int32_t* scale, int count, int shift, bool halve, int64_t limit,
                int32_t* out) {
    // Limits count to 64, one 8x8 block.
    int64_t wide[64];
    for (int i = 0; i < count; ++i) {
        const int64_t w = (int64_t(scale[i]) * levels[i]) * (int64_t(1) << shift);
        // Halves round upwards, not away from zero: 5 becomes 3 and -5 becomes -2.
        wide[i] = halve ? (w + 1) >> 1 : w;
    }
    boundCoefficients(wide, out, count, limit);
}

// Rounds to nearest with halves away from zero: -7 / 2 gives (7 + 1) / 2 = 4, so -4. Divisors must
// be positive, and the magnitude plus d / 2 must fit in 32 bits.
void divideRounded(const int32_t* value, const int32_t* divisor, int count, int32_t* out) {
    for (int i = 0; i < count; ++i) {
        const int32_t v = value[i], d = divisor[i];
        const int32_t a = v < 0 ? -v : v;
        const int32_t magnitude = (a + d / 2) / d;
        out[i] = v < 0 ? -magnitude : magnitude;
    }
}

// The residual carries 6 fractional bits and 32 is one half: with prediction 100, a residual of
// -32 still gives 100 and -33 gives 99.
void addResidual4(uint8_t* dst, ptrdiff_t stride, const int32_t pred[16], const int32_t residual[16]) {
    for (int r = 0; r < 4; ++r, dst += stride)
        for (int c = 0; c < 4; ++c)
            dst[c] = clipPixel(((int64_t(pred[4 * r + c]) << 6) + residual[4 * r + c] + 32) >> 6);
}

// As addResidual4, but with 8 fractional bits, so a residual of 128 already raises the pixel by
// one.
void addResidual8(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const int32_t residual[64]) {
    for (int r = 0; r < 8; ++r, dst += stride)
        for (int c = 0; c < 8; ++c)
            dst[c] = clipPixel(((int64_t(pred[8 * r + c]) << 8) + residual[8 * r + c] + 128) >> 8);
}

void dequantAdd16(uint8_t* dst, ptrdiff_t stride, const int32_t pred[256], const int32_t block[256], int64_t step) {
    for (int r = 0; r < 16; ++r, dst += stride) {
        for (int c = 0; c < 16; ++c) {
            const int64_t v = block[16 * r + c];
            // The magnitude is rounded before the sign returns: v = -384 gives -2 * step, where
            // shifting the signed value would give -1 * step. The product has 16 fractional bits,
            // which the next line rounds away.
            const int64_t scaled = v < 0 ? -(((-v + 128) >> 8) * step) : ((v + 128) >> 8) * step;
            dst[c] = clipPixel(((int64_t(pred[16 * r + c]) << 16) + scaled + 32768) >> 16);
        }
    }
}

void addFloatResidual8(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const double residual[64]) {
    for (int r = 0; r < 8; ++r, dst += stride)
        for (int c = 0; c < 8; ++c) dst[c] = floatPixel(pred[8 * r + c], residual[8 * r + c]);
}

// Updates an inverse16x16 result without a new transform: if coefficient (i, n) changes by delta,
// the output changes by delta * matrix16[i][a] * matrix16[n][b], with those two rows passed as the
// bases. from and to may be the same array.
void addBasis16(const int32_t from[256], const int32_t rowBasis[16], const int32_t columnBasis[16], int64_t delta,
                int32_t to[256]) {
    for (int a = 0; a < 16; ++a) {
        const int64_t scale = delta * rowBasis[a];
        for (int b = 0; b < 16; ++b) to[16 * a + b] = int32_t(from[16 * a + b] + scale * columnBasis[b]);
    }
}

}  // namespace zavro::plain
