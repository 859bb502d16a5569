// The plain forms of the kernel table: the reference every faster form must
// reproduce bit for bit. Declared for the table's initialisation and the
// kernel tests; the codec calls them through kernels().
#pragma once

#include "kernels/kernel_table.h"
#include "kernels/pixel_clip.h"

namespace zavro::plain {

void forward4x4(int32_t block[16]);
void inverse4x4(int32_t block[16]);
void forward8x8(int32_t block[64]);
void inverse8x8(int32_t block[64]);
void inverse16x16(int32_t block[256]);
void addBasis16(const int32_t from[256], const int32_t rowBasis[16], const int32_t columnBasis[16], int64_t delta,
                int32_t to[256]);

void addResidual4(uint8_t* dst, ptrdiff_t stride, const int32_t pred[16], const int32_t residual[16]);
void addResidual8(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const int32_t residual[64]);
void dequantAdd16(uint8_t* dst, ptrdiff_t stride, const int32_t pred[256], const int32_t block[256], int64_t step);
void dequantise(const int32_t* levels, const int32_t* scale, int count, int shift, bool halve, int64_t limit,
                int32_t* out);

// A coefficient block whose absolute sum stays within the limit cannot
// overflow the 32-bit inverse transform it feeds. The limits sit far above
// anything quantised image data produces; only the levels of a damaged stream
// can pass them. Such a block has every coefficient clamped to
// +-(limit / count), which keeps the transform defined and the result a
// deterministic (damaged) picture.
inline void boundCoefficients(const int64_t* in, int32_t* out, int count, int64_t limit) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += in[i] < 0 ? -in[i] : in[i];
    const int64_t cap = sum <= limit ? limit : limit / count;
    for (int i = 0; i < count; ++i) {
        const int64_t v = in[i] > cap ? cap : (in[i] < -cap ? -cap : in[i]);
        out[i] = int32_t(v);
    }
}

void addFloatResidual8(uint8_t* dst, ptrdiff_t stride, const int32_t pred[64], const double residual[64]);

void floatTransform16(double block[256], const double* first, const double* second);
void floatTransform8(double block[64], const double* first, const double* second);
void denoiseColumn16(const uint8_t* in, ptrdiff_t inStride, int count, double strength, const double* basis,
                     const double* transposed, uint16_t* acc, ptrdiff_t accStride);

// Fills the intra entries of the table.
void installIntra(KernelTable& table);

void deblockLumaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const LumaEdgeStrength& strength);
void deblockChromaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const ChromaEdgeStrength& strength);

void upsampleChromaRow(const uint8_t* nearRow, const uint8_t* farRow, size_t columns, uint8_t* out);
void yccToRgbRow(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, size_t width, uint8_t* rgb);

int32_t ssd4(const uint8_t* plane, ptrdiff_t stride, const int32_t source[16]);
int32_t ssd8(const uint8_t* plane, ptrdiff_t stride, const int32_t source[64]);
int32_t ssd16(const uint8_t* plane, ptrdiff_t stride, const int32_t source[256]);

void quantise(const int32_t* coef, const int32_t* scale, int count, int64_t offset, int shift, int32_t* levels);

void divideRounded(const int32_t* value, const int32_t* divisor, int count, int32_t* out);

void pairProducts(const int32_t* a, int n, const int32_t* prev, int32_t* next);
void addDifference(int32_t* sum, const int32_t* hi, const int32_t* lo, int count);
int32_t dotProduct16(const int16_t* a, const int16_t* b, int count);
void weightedNormal(const double* design, const double* weighted, const int32_t* rows, const double* target,
                    int count, int n, double* g);
void outerProducts(const double* a, const double* d, int n, int width, double* out);
void addProductMask(const double* products, int width, int base, uint32_t mask, const double* design,
                    const uint8_t* samples, const int32_t* offsets, const double* weights, double* sums,
                    double* cross);
// addProductMask's origins as a list: rows[q] = base + i for the set bits i
// of mask, with target[q] their b; returns their count (at most 32).
int maskedRows(int base, uint32_t mask, const uint8_t* samples, const int32_t* offsets, const double* weights,
               int32_t rows[32], double target[32]);
// addProductMask over such a list.
void addProductRows(const double* products, int width, int base, const double* design, const int32_t* rows,
                    const double* target, int count, double* sums, double* cross);
bool solveNormal(double* g, int n, double* coef);
uint32_t solveNormal8(double* g, int n, double* coef);
// solveNormal8 lane by lane with `solve` (a form of solveNormal).
uint32_t solveNormal8With(bool (*solve)(double*, int, double*), double* g, int n, double* coef);

// One pixel of the floating-point reconstruction: v = prediction + value + 0.5
// is 0 below 0, 255 above 255, and truncated otherwise.
inline uint8_t floatPixel(int32_t prediction, double value) {
    const double v = prediction + value + 0.5;
    return v < 0.0 ? 0 : (v > 255.0 ? 255 : static_cast<uint8_t>(static_cast<int>(v)));
}

}  // namespace zavro::plain
