// The kernel layer: the codec's inner loops as pure functions on pointers
// and strides, reached through one table of function pointers. The table is
// filled with the plain forms first; faster forms for the processor at hand
// are installed over them. Every form of an entry gives the same output, bit
// for bit, for every input (tests/kernels/ checks each against the plain
// form). Kernels decide nothing about neighbours or bounds: the callers pass
// what is available and where.
//
// This layer includes nothing of the codec but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavro {

// Reference samples of one intra block of size N (4, 8, 16), filled by the
// caller: top[0] the corner, top[1 .. N] the row above, top[N + 1 .. 2N] the
// row above-right; left[0] the corner, left[1 .. N] the column to the left.
// hasAbove / hasLeft say which sides exist: the DC predictor averages only
// those, and the other modes are asked for only when their sides exist.
struct IntraEdges {
    bool hasAbove = false;
    bool hasLeft = false;
    int top[33] = {};
    int left[17] = {};
};

// Strength of the luma edge filter (one row of the deblocking tables).
struct LumaEdgeStrength {
    int32_t innerBound, outerBound, edgeClip, sideClip;
};

// Strength of the chroma edge filter.
struct ChromaEdgeStrength {
    int32_t rampBound, flatBound, edgeClip;
};

// Number of directional/DC intra modes; mode numbers as in predict/intra.h.
constexpr int kIntraKernelModes = 9;

struct KernelTable {
    // --- Integer transforms, in place on a raster block (rows first, then
    // columns). 64-bit intermediates, 32-bit wrapped results.
    void (*forward4x4)(int32_t block[16]);
    void (*inverse4x4)(int32_t block[16]);  // residual * 64
    void (*forward8x8)(int32_t block[64]);
    void (*inverse8x8)(int32_t block[64]);       // residual * 256
    void (*inverse16x16)(int32_t block[256]);    // M^T X M, M = matrix16
    // to[16a + b] = from[16a + b] + delta * rowBasis[a] * columnBasis[b],
    // the products and the sum in 64 bits (the caller keeps them there),
    // the results wrapped to 32 bits: one level's change added to a 16x16
    // inverse transform. `to` may be `from`.
    void (*addBasis16)(const int32_t from[256], const int32_t rowBasis[16], const int32_t columnBasis[16],
                       int64_t delta, int32_t to[256]);

    // --- Dequantise-add into a picture: dst (row stride `stride`) receives
    // the clipped sum of the prediction and the residual of an inverse
    // transform.
    // clip(((pred << 6) + residual + 32) >> 6), a 4x4 block.
    void (*addResidual4)(uint8_t* dst, ptrdiff_t stride, const int32_t pred[16], const int32_t residual[16]);
    // clip(((pred << 8) + residual + 128) >> 8), an 8x8 block.
    void (*addResidual8)(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const int32_t residual[64]);
    // A 16x16 block of inverse16x16 output v: s = round(|v| / 256) * step
    // with the sign of v, then clip(((pred << 16) + s + 32768) >> 16).
    void (*dequantAdd16)(uint8_t* dst, ptrdiff_t stride, const int32_t pred[256], const int32_t block[256],
                         int64_t step);
    // The floating-point 8x8 reconstruction: v = pred + residual + 0.5 is 0
    // below 0, 255 above 255 and truncated otherwise.
    void (*addFloatResidual8)(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const double residual[64]);

    // The dequantisation before an integer inverse transform, count <= 64:
    // w = (scale[i] * level[i]) * 2^shift in 64 bits, then (w + 1) >> 1 when
    // halve; a block whose absolute sum passes `limit` has every w clamped to
    // +-(limit / count); out[i] = (int32) w. For |scale * level| * 2^shift
    // below 2^56 (the absolute sum stays inside 64 bits).
    void (*dequantise)(const int32_t* levels, const int32_t* scale, int count, int shift, bool halve,
                       int64_t limit, int32_t* out);

    // --- Separable floating-point transforms of an N x N block in place:
    // T = X * first, then X = second * T (first, second: N x N, row-major).
    // Every output is a sum of its terms in index order from +0.0, one
    // product and one addition rounded to double at a time; a term whose
    // block factor is exactly 0 is skipped (it never changes such a sum).
    void (*floatTransform16)(double block[256], const double* first, const double* second);
    void (*floatTransform8)(double block[64], const double* first, const double* second);

    // --- The 16x16 transform denoiser over a column of `count` blocks one
    // row apart: block b reads the 16 x 16 bytes at in + b * inStride (row
    // stride inStride) and adds to the 16 x 16 counters at acc + b * accStride
    // (row stride accStride). With X = pixel - 128 and B = basis (row-major,
    // transposed = B^T), each block is C = B X B^T computed as floatTransform16
    // with (transposed, basis); every coefficient with |C| < strength becomes
    // 0; then Y = B^T C B as floatTransform16 with (basis, transposed); and
    // each counter gains min(v, 255) when v = trunc(Y + 128.5) >= 0 (16-bit
    // wrapping). The first pass of a row of pixels depends only on that row,
    // so it may be computed once for the 16 blocks that share it.
    void (*denoiseColumn16)(const uint8_t* in, ptrdiff_t inStride, int count, double strength, const double* basis,
                            const double* transposed, uint16_t* acc, ptrdiff_t accStride);

    // --- Intra predictors: mode m (0 .. 8) of an N x N block into out
    // (raster). The caller passes only modes whose sides exist.
    void (*intra4[kIntraKernelModes])(int32_t out[16], const IntraEdges& edges);
    void (*intra8[kIntraKernelModes])(int32_t out[64], const IntraEdges& edges);
    void (*intra16[kIntraKernelModes])(int32_t out[256], const IntraEdges& edges);

    // --- Deblocking edge filters over 8 lines crossing an edge: q0 is the
    // first pixel after the edge on the first line, `across` the step to the
    // next pixel across the edge, `along` the step to the next line. Three
    // pixels on either side are read.
    void (*deblockLumaEdge)(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const LumaEdgeStrength& strength);
    void (*deblockChromaEdge)(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const ChromaEdgeStrength& strength);
    // --- Colour conversion rows. The triangular 2x upsampling of a row of
    // chroma: with v[k] = 3 nearRow[k] + farRow[k] (k < max(columns, 2): a
    // row of one column reads column 1 too), out[2m] = (4 v[0] + 8) >> 4 for
    // m = 0, else (3 v[m] + v[m - 1] + 8) >> 4; out[2m + 1] = (4 v[m] + 7) >>
    // 4 for the last m of a row of two columns or more, else (3 v[m] +
    // v[m + 1] + 7) >> 4; for m < columns.
    void (*upsampleChromaRow)(const uint8_t* nearRow, const uint8_t* farRow, size_t columns, uint8_t* out);
    // Y, Cb, Cr samples of `width` pixels to interleaved R, G, B: with b =
    // cb - 128 and r = cr - 128, R = clip(y + ((91881 r + 32768) >> 16)),
    // G = clip(y + ((-22554 b - 46802 r + 32768) >> 16)),
    // B = clip(y + ((116130 b + 32768) >> 16)), clip to 0 .. 255.
    void (*yccToRgbRow)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width, uint8_t* rgb);

    // --- The uniform quantiser: levels[i] = sign(c) * (int32)((|c| *
    // scale[i] + offset) >> shift), c = coef[i], in 64 bits; for scales
    // 0 .. 2^16, offsets 0 .. 2^40 and shifts 0 .. 40.
    void (*quantise)(const int32_t* coef, const int32_t* scale, int count, int64_t offset, int shift,
                     int32_t* levels);
    // out[i] = sign(v) * ((|v| + d / 2) / d), v = value[i], d = divisor[i] >= 1,
    // for |v| + d / 2 < 2^31.
    void (*divideRounded)(const int32_t* value, const int32_t* divisor, int count, int32_t* out);

    // --- Sum of squared differences of an N x N source block (raster,
    // samples 0 .. 255) and the block at `plane` (row stride `stride`).
    int32_t (*ssd4)(const uint8_t* plane, ptrdiff_t stride, const int32_t source[16]);
    int32_t (*ssd8)(const uint8_t* plane, ptrdiff_t stride, const int32_t source[64]);
    int32_t (*ssd16)(const uint8_t* plane, ptrdiff_t stride, const int32_t source[256]);

    // --- Integer sums of the least-squares fits, on samples 0 .. 255 (every
    // sum below stays inside 32 bits for the fits' sizes).
    // next[e] = prev[e] + a[i] * a[j] over the pairs i <= j < n in the order
    // (0,0), (0,1) .. (0,n-1), (1,1) .. (n-1,n-1).
    void (*pairProducts)(const int32_t* a, int n, const int32_t* prev, int32_t* next);
    // sum[e] += hi[e] - lo[e] for e < count.
    void (*addDifference)(int32_t* sum, const int32_t* hi, const int32_t* lo, int count);
    // sum of a[k] * b[k] for k < count, count a multiple of 16.
    int32_t (*dotProduct16)(const int16_t* a, const int16_t* b, int count);
    // The weighted normal equations of a 4x4 fit, n <= 11 terms: rows[q]
    // (q < count) picks a design row a and its weighted twin d (rows of 12
    // doubles, zero past n); g (n rows of n + 1) receives
    // G[i][j] = sum_q a[i] * d[j] and G[i][n] = sum_q a[i] * target[q], each
    // sum from +0.0 in the order of q.
    void (*weightedNormal)(const double* design, const double* weighted, const int32_t* rows,
                           const double* target, int count, int n, double* g);
    // The 4x4 fits' products, shared by the pixels of a block: out[i * n + j]
    // = a[i] * d[j] for i, j < n (n <= 11; a, d rows of 12 doubles), then
    // zeros up to width (a multiple of 8, n * n <= width <= 128).
    void (*outerProducts)(const double* a, const double* d, int n, int width, double* out);
    // One pixel's accepted origins of a chunk over such products: for each
    // set bit i of mask in increasing order (origin q = base + i),
    // sums[e] += products[i * width + e] (e < width) and cross[j] +=
    // design[12 q + j] * b (j < 12), its target b = double(samples[offsets[q]])
    // * weights[q]; one rounding per operation. From +0.0, with the products
    // of the design rows and their weighted twins, these are weightedNormal's
    // sums over the accepted origins, in its order. Width 0 forms the cross
    // sums alone.
    void (*addProductMask)(const double* products, int width, int base, uint32_t mask, const double* design,
                           const uint8_t* samples, const int32_t* offsets, const double* weights, double* sums,
                           double* cross);
    // Gaussian elimination with partial pivoting (the first largest
    // magnitude) on the n x (n + 1) normal equations g (row-major, changed),
    // then back substitution into coef; each update g[k][j] - ratio * g[i][j]
    // is one product and one subtraction. False, coef unset, when a pivot
    // magnitude is <= 1e-10.
    bool (*solveNormal)(double* g, int n, double* coef);
    // solveNormal on eight systems at once, laid out by lanes: entry (i, j)
    // of system s at g[8 (i (n + 1) + j) + s], coefficient i at coef[8 i +
    // s]. Bit s of the result says whether system s was solved (its
    // coefficients are then solveNormal's); g is changed, and the
    // coefficients of the others are unset.
    uint32_t (*solveNormal8)(double* g, int n, double* coef);
};

// The sets of fast forms this codec has, for the tests and benchmarks.
enum class KernelSet {
    Plain,
    Avx2,
    Avx512,  // the AVX2 forms, with AVX-512 forms over the entries that have one
};

// Fills every entry with its plain form.
void initPlainKernels(KernelTable& table);

// Fills the table with the plain forms, then installs the forms of `set`
// over them. Returns false, leaving the plain forms, when this build or this
// processor lacks the set.
bool initKernels(KernelTable& table, KernelSet set);

// Plain forms, then the fastest set this processor has.
void initKernels(KernelTable& table);

// The table of this process: that of initKernels, or, when the environment
// variable ZAVRO_KERNELS names a set ("plain", "avx2", "avx512"), that set
// (the plain forms when this build or processor lacks it).
KernelTable selectKernels();

// The codec's table, chosen once on first use (thread-safe) and constant
// afterwards. Inline, so that a kernel call costs one guarded load.
inline const KernelTable& kernels() {
    static const KernelTable table = selectKernels();
    return table;
}

}  // namespace zavro
