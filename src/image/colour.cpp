#include "image/colour.h"

#include <algorithm>
#include <vector>

#include "image/thread_pool.h"

namespace zavro {
namespace {

const ColourTables& tables() { return kColourTables; }

int32_t lumaOf(const ColourTables& t, const uint8_t* px) {
    return (t.rToY[px[0]] + t.gToY[px[1]] + t.bToY[px[2]]) >> 16;
}
int32_t cbTermOf(const ColourTables& t, const uint8_t* px) {
    return t.rToCb[px[0]] + t.gToCb[px[1]] + t.halfC[px[2]];
}
int32_t crTermOf(const ColourTables& t, const uint8_t* px) {
    return t.halfC[px[0]] + t.gToCr[px[1]] + t.bToCr[px[2]];
}

// Writes the R, G, B of one pixel from its Y, Cb and Cr samples.
void toRgb(const ColourTables& t, int32_t y, int32_t cb, int32_t cr, uint8_t* out) {
    out[0] = t.rangeLimit[256 + y + t.crToR[cr]];
    out[1] = t.rangeLimit[256 + y + ((t.cbToG[cb] + t.crToG[cr]) >> 16)];
    out[2] = t.rangeLimit[256 + y + t.cbToB[cb]];
}

// Converts the visible pixels, with Cb and Cr at row stride chromaStride.
void planesToRgb(const uint8_t* luma, size_t lumaStride, const uint8_t* cb, const uint8_t* cr,
                 size_t chromaStride, uint8_t* rgb, size_t width, size_t height) {
    const ColourTables& t = tables();
    for (size_t r = 0; r < height; ++r) {
        const uint8_t* yRow = luma + r * lumaStride;
        const uint8_t* cbRow = cb + r * chromaStride;
        const uint8_t* crRow = cr + r * chromaStride;
        uint8_t* out = rgb + r * 3 * width;
        for (size_t x = 0; x < width; ++x) toRgb(t, yRow[x], cbRow[x], crRow[x], out + 3 * x);
    }
}

// Row j (of he) of one plane of the triangular 2x upsampling: input rows of
// stride inputStride, we samples out. v holds at least max(2, we / 2) values.
void upsampleRow(const uint8_t* in, size_t inputStride, size_t j, size_t we, size_t he, int32_t* v, uint8_t* row) {
    const size_t columns = we / 2;
    if (columns == 0) return;
    const size_t nearRow = j / 2;
    size_t farRow = nearRow;
    if (j != 0 && j != he - 1) farRow = (j & 1) ? nearRow + 1 : nearRow - 1;
    const uint8_t* nearSamples = in + nearRow * inputStride;
    const uint8_t* farSamples = in + farRow * inputStride;
    // With one output column pair the second sample still reads input
    // column 1, which the padded chroma plane always has.
    const size_t inputColumns = columns == 1 ? 2 : columns;
    for (size_t m = 0; m < inputColumns; ++m) v[m] = 3 * nearSamples[m] + farSamples[m];
    for (size_t m = 0; m < columns; ++m) {
        int32_t first, second;
        if (m == 0) {
            first = (4 * v[0] + 8) >> 4;
            second = (3 * v[0] + v[1] + 7) >> 4;
        } else if (m + 1 < columns) {
            first = (3 * v[m] + v[m - 1] + 8) >> 4;
            second = (3 * v[m] + v[m + 1] + 7) >> 4;
        } else {
            first = (3 * v[m] + v[m - 1] + 8) >> 4;
            second = (4 * v[m] + 7) >> 4;
        }
        row[2 * m] = static_cast<uint8_t>(first);
        row[2 * m + 1] = static_cast<uint8_t>(second);
    }
}

}  // namespace

void rgbToYcc444(const uint8_t* rgb, uint8_t* planar, size_t width, size_t height) {
    const ColourTables& t = tables();
    const size_t n = width * height;
    uint8_t* yPlane = planar;
    uint8_t* cbPlane = planar + n;
    uint8_t* crPlane = planar + 2 * n;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* px = rgb + 3 * i;
        yPlane[i] = static_cast<uint8_t>(lumaOf(t, px));
        cbPlane[i] = static_cast<uint8_t>((cbTermOf(t, px) + 32767) >> 16);
        crPlane[i] = static_cast<uint8_t>((crTermOf(t, px) + 32767) >> 16);
    }
}

void rgbToYcc420(const uint8_t* rgb, uint8_t* planar, size_t width, size_t height) {
    const ColourTables& t = tables();
    const size_t chromaWidth = (width + 1) / 2;
    const size_t chromaHeight = (height + 1) / 2;
    uint8_t* yPlane = planar;
    uint8_t* cbPlane = planar + width * height;
    uint8_t* crPlane = cbPlane + chromaWidth * chromaHeight;

    for (size_t i = 0; i < width * height; ++i) yPlane[i] = static_cast<uint8_t>(lumaOf(t, rgb + 3 * i));

    // Each chroma sample is the rounded mean of the chroma terms of the
    // pixels of its 2x2 block that exist; the rounding constant is half the
    // divisor minus one.
    for (size_t n = 0; n < chromaHeight; ++n) {
        const size_t rows = (2 * n + 1 < height) ? 2 : 1;
        for (size_t m = 0; m < chromaWidth; ++m) {
            const size_t columns = (2 * m + 1 < width) ? 2 : 1;
            int32_t cbSum = 0, crSum = 0;
            for (size_t r = 0; r < rows; ++r) {
                for (size_t c = 0; c < columns; ++c) {
                    const uint8_t* px = rgb + 3 * ((2 * n + r) * width + 2 * m + c);
                    cbSum += cbTermOf(t, px);
                    crSum += crTermOf(t, px);
                }
            }
            const int shift = 16 + (rows == 2) + (columns == 2);
            const int32_t rounding = (int32_t{1} << (shift - 1)) - 1;
            cbPlane[n * chromaWidth + m] = static_cast<uint8_t>((cbSum + rounding) >> shift);
            crPlane[n * chromaWidth + m] = static_cast<uint8_t>((crSum + rounding) >> shift);
        }
    }
}

ColourRowScratch::ColourRowScratch(size_t paddedWidth)
    : upsampled(kColourTaskRows * paddedWidth, 0), sums(paddedWidth / 2 < 2 ? 2 : paddedWidth / 2, 0) {}

void yccToRgb444Rows(const uint8_t* lumaPlane, uint8_t* rgb, size_t rgbStride, size_t paddedWidth,
                     size_t paddedHeight, size_t width, size_t first, size_t rows) {
    const size_t p = paddedWidth * paddedHeight;
    for (size_t r = first; r < first + rows; ++r) {
        const size_t at = r * paddedWidth;
        planesToRgb(lumaPlane + at, paddedWidth, lumaPlane + p + at, lumaPlane + 2 * p + at, paddedWidth,
                    rgb + (r - first) * rgbStride, width, 1);
    }
}

void yccToRgb420Rows(const uint8_t* lumaPlane, uint8_t* rgb, size_t rgbStride, size_t paddedWidth,
                     size_t paddedHeight, size_t width, size_t height, size_t first, size_t rows,
                     ColourRowScratch& scratch) {
    const size_t p = paddedWidth * paddedHeight;
    const size_t chromaStride = paddedWidth / 2;
    const size_t we = (width + 1) & ~size_t{1};
    const size_t he = (height + 1) & ~size_t{1};
    const uint8_t* cb = lumaPlane + p;
    const uint8_t* cr = lumaPlane + 2 * p;
    // One row of upsampled Cb, then Cr, at a time.
    static_assert(kColourTaskRows == 2);
    uint8_t* cbRow = scratch.upsampled.data();
    uint8_t* crRow = cbRow + paddedWidth;
    for (size_t r = first; r < first + rows; ++r) {
        upsampleRow(cb, chromaStride, r, we, he, scratch.sums.data(), cbRow);
        upsampleRow(cr, chromaStride, r, we, he, scratch.sums.data(), crRow);
        planesToRgb(lumaPlane + r * paddedWidth, paddedWidth, cbRow, crRow, paddedWidth,
                    rgb + (r - first) * rgbStride, width, 1);
    }
}

void yccToRgb444(const uint8_t* lumaPlane, uint8_t* rgb, size_t paddedWidth, size_t paddedHeight,
                 size_t width, size_t height, ThreadPool* pool) {
    parallelFor(pool, (height + kColourBandRows - 1) / kColourBandRows, [&](size_t band) {
        const size_t first = band * kColourBandRows, rows = std::min(kColourBandRows, height - first);
        yccToRgb444Rows(lumaPlane, rgb + 3 * width * first, 3 * width, paddedWidth, paddedHeight, width, first,
                        rows);
    });
}

void yccToRgb420(const uint8_t* lumaPlane, uint8_t* rgb, size_t paddedWidth, size_t paddedHeight,
                 size_t width, size_t height, ThreadPool* pool) {
    const size_t bands = (height + kColourBandRows - 1) / kColourBandRows;
    const size_t tasks = std::min(bands, kMaxColourTasks);
    parallelFor(pool, tasks, [&](size_t task) {
        ColourRowScratch scratch(paddedWidth);
        for (size_t band = task; band < bands; band += tasks) {
            const size_t first = band * kColourBandRows, rows = std::min(kColourBandRows, height - first);
            yccToRgb420Rows(lumaPlane, rgb + 3 * width * first, 3 * width, paddedWidth, paddedHeight, width,
                            height, first, rows, scratch);
        }
    });
}

}  // namespace zavro
