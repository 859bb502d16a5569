/*
 * Converts RGB to planar Y/Cb/Cr and back, using fixed-point tables with 16 fraction bits. The
 * forward functions sum table entries per pixel and pack their planes tightly. The way back
 * expects Cb and Cr at one and two padded luma plane sizes after luma, even when chroma is
 * subsampled. There the whole-picture functions split the height into bands for the pool and call
 * the row functions, which leave the pixel work to the kernels.
 */
#include "image/colour.h"

#include <algorithm>
#include <vector>

#include "image/thread_pool.h"
#include "kernels/kernel_table.h"

namespace zavro {
namespace {

const ColourTables& tables() { return kColourTables; }

int32_t lumaOf(const ColourTables& t, const uint8_t* px) {
    // The three weights add up to 65536 and bToY carries the rounding half, so white gives exactly
    // 255 and no clamp is needed.
    return (t.rToY[px[0]] + t.gToY[px[1]] + t.bToY[px[2]]) >> 16;
}
int32_t cbTermOf(const ColourTables& t, const uint8_t* px) {
    // The red and green weights add up to -32768 and cancel the blue one for grey, leaving the
    // offset of 128. The sum stays positive, so the later shift is plain rounding.
    return t.rToCb[px[0]] + t.gToCb[px[1]] + t.halfC[px[2]];
}
int32_t crTermOf(const ColourTables& t, const uint8_t* px) {
    return t.halfC[px[0]] + t.gToCr[px[1]] + t.bToCr[px[2]];
}

// Row j (of he) of one plane of the triangular 2x upsampling: input rows of
// stride inputStride, we samples out.
void upsampleRow(const uint8_t* in, size_t inputStride, size_t j, size_t we, size_t he, uint8_t* row) {
    const size_t nearRow = j / 2;
    size_t farRow = nearRow;
    // Odd rows lean on the chroma row below, even rows on the one above: j = 1 pairs rows 0 and 1,
    // j = 2 pairs 1 and 0. The first and last rows use their near row twice, which avoids reading
    // outside the plane.
    if (j != 0 && j != he - 1) farRow = (j & 1) ? nearRow + 1 : nearRow - 1;
    // With one output column pair the second sample still reads input
    // column 1, which the padded chroma plane always has.
    kernels().upsampleChromaRow(in + nearRow * inputStride, in + farRow * inputStride, we / 2, row);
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
        // The rounding term is one less than half on purpose of range: pure blue sums to 16744448,
        // and adding 32767 gives 255, whereas 32768 would give 256 and wrap to 0.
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
            // An odd width leaves one column in the last block: for width 5, m = 2 covers column 4
            // only.
            const size_t columns = (2 * m + 1 < width) ? 2 : 1;
            int32_t cbSum = 0, crSum = 0;
            for (size_t r = 0; r < rows; ++r) {
                for (size_t c = 0; c < columns; ++c) {
                    const uint8_t* px = rgb + 3 * ((2 * n + r) * width + 2 * m + c);
                    cbSum += cbTermOf(t, px);
                    crSum += crTermOf(t, px);
                }
            }
            // The shift also divides by the number of pixels: 18 for four, 17 for two, 16 for one.
            // Four terms stay below 2^26, well inside int32_t.
            const int shift = 16 + (rows == 2) + (columns == 2);
            const int32_t rounding = (int32_t{1} << (shift - 1)) - 1;
            cbPlane[n * chromaWidth + m] = static_cast<uint8_t>((cbSum + rounding) >> shift);
            crPlane[n * chromaWidth + m] = static_cast<uint8_t>((crSum + rounding) >> shift);
        }
    }
}

ColourRowScratch::ColourRowScratch(size_t paddedWidth) : upsampled(kColourTaskRows * paddedWidth, 0) {}

void yccToRgb444Rows(const uint8_t* lumaPlane, uint8_t* rgb, size_t rgbStride, size_t paddedWidth,
                     size_t paddedHeight, size_t width, size_t first, size_t rows) {
    const size_t p = paddedWidth * paddedHeight;
    for (size_t r = first; r < first + rows; ++r) {
        const size_t at = r * paddedWidth;
        kernels().yccToRgbRow(lumaPlane + at, lumaPlane + p + at, lumaPlane + 2 * p + at, width,
                              rgb + (r - first) * rgbStride);
    }
}

void yccToRgb420Rows(const uint8_t* lumaPlane, uint8_t* rgb, size_t rgbStride, size_t paddedWidth,
                     size_t paddedHeight, size_t width, size_t height, size_t first, size_t rows,
                     ColourRowScratch& scratch) {
    const size_t p = paddedWidth * paddedHeight;
    const size_t chromaStride = paddedWidth / 2;
    const size_t we = (width + 1) & ~size_t{1};
    // The even height is that of the whole picture, not of the requested rows. A band starting at
    // row 32 thus still blends chroma rows 16 and 15, and no seam appears between bands.
    const size_t he = (height + 1) & ~size_t{1};
    const uint8_t* cb = lumaPlane + p;
    const uint8_t* cr = lumaPlane + 2 * p;
    // One row of upsampled Cb, then Cr, at a time.
    static_assert(kColourTaskRows == 2);
    uint8_t* cbRow = scratch.upsampled.data();
    // Each half of the scratch holds paddedWidth bytes, so the even width must not exceed that or
    // Cb would run into Cr.
    uint8_t* crRow = cbRow + paddedWidth;
    for (size_t r = first; r < first + rows; ++r) {
        upsampleRow(cb, chromaStride, r, we, he, cbRow);
        upsampleRow(cr, chromaStride, r, we, he, crRow);
        kernels().yccToRgbRow(lumaPlane + r * paddedWidth, cbRow, crRow, width, rgb + (r - first) * rgbStride);
    }
}

void yccToRgb444(const uint8_t* lumaPlane, uint8_t* rgb, size_t paddedWidth, size_t paddedHeight,
                 size_t width, size_t height, ThreadPool* pool) {
    parallelFor(pool, (height + kColourBandRows - 1) / kColourBandRows, [&](size_t band) {
        // The last band may be shorter: height 70 gives bands of 32, 32 and 6 rows.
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
        // Bands are dealt out in turn, so each belongs to one task and output rows are never
        // shared. With 38 bands and 16 tasks, task 0 converts bands 0, 16 and 32 and reuses its
        // scratch for them.
        for (size_t band = task; band < bands; band += tasks) {
            const size_t first = band * kColourBandRows, rows = std::min(kColourBandRows, height - first);
            yccToRgb420Rows(lumaPlane, rgb + 3 * width * first, 3 * width, paddedWidth, paddedHeight, width,
                            height, first, rows, scratch);
        }
    });
}

}  // namespace zavro
