/*
 * Smooths block edges in place, then denoises whole planes with overlapping 16x16 DCT blocks.
 * filterOptimisedPicture sets the order: luma macroblock edges for one stream variant, chroma
 * edges, then the denoiser on the planes whose quality number is high enough, so the denoiser sees
 * pixels that are already ramped. An edge function clamps h, looks up its bounds, takes a start
 * pixel and two strides from locateEdgeLines and rewrites one line at a time. Later edges
 * therefore read what earlier ones changed, and the order of the loops is part of the result.
 */
#include "filter/optimised_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "filter/denoise_work.h"
#include "filter/filter_tables.h"
#include "predict/float_dct.h"

namespace zavro {
namespace {

constexpr int kMacroblockEdgeLength = 16;
// Pixels used on each side of an edge: six are rewritten and the seventh is the fixed end of the
// ramp. Parallel edges lie 16 apart and use 7 + 7 = 14 of the pixels between them, so their ramps
// do not meet.
constexpr int kMacroblockReach = 7;
constexpr int kChromaEdgeLength = 8;
constexpr int kChromaReach = 3;

void smoothMacroblockLine(uint8_t* q0Pixel, ptrdiff_t across, int32_t stepBound, int32_t flatBound) {
    // Both sides are copied before anything is written, because the tests and the ramp need the
    // old values. p[0] and q[0] touch the edge; p[6] and q[6] are never rewritten.
    int32_t p[7], q[7];
    for (int i = 0; i < 7; ++i) {
        p[i] = q0Pixel[-(i + 1) * across];
        q[i] = q0Pixel[i * across];
    }
    if (std::abs(p[0] - q[0]) >= stepBound) return;
    // Flatness is measured against the outermost pixel, the end of the ramp, so a slow drift
    // across the side also counts. One pixel at or over the bound leaves the whole line unchanged.
    for (int i = 0; i < 6; ++i)
        if (std::abs(p[i] - p[6]) >= flatBound || std::abs(q[i] - q[6]) >= flatBound) return;
    // A ramp of 13 steps from p6 to q6, each step rounded to nearest.
    const int32_t u = q[6] - p[6];
    // Integer division truncates toward zero, so the rounding term takes the sign of u. Falling
    // and rising ramps then mirror each other.
    const int32_t r = u >= 0 ? 6 : -6;
    for (int n = 1; n <= 6; ++n) {
        // With p6 = 100 and q6 = 113, u is 13: n = 1 gives p5 = 101 and q5 = 112, n = 6 gives p0 =
        // 106 and q0 = 107.
        q0Pixel[-(7 - n) * across] = clipPixel(p[6] + (n * u + r) / 13);  // p5 .. p0
        q0Pixel[(6 - n) * across] = clipPixel(q[6] - (n * u + r) / 13);   // q5 .. q0
    }
}

void smoothChromaPlaneEdge(uint8_t* plane, int width, int height, int32_t stepBound, int y, int x,
                           EdgeDirection direction) {
    EdgeLines lines;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = direction == VerticalEdge ? x : y;
    if (!locateEdgeLines(plane, width, height, direction, start, edgePos, kChromaEdgeLength, kChromaReach, lines))
        return;
    uint8_t* line = lines.firstQ0;
    const ptrdiff_t a = lines.across;
    for (int i = 0; i < kChromaEdgeLength; ++i, line += lines.along) {
        const int32_t p2 = line[-3 * a], p1 = line[-2 * a], p0 = line[-a];
        const int32_t q0 = line[0], q1 = line[a], q2 = line[2 * a];
        // The sides must be exactly equal here, with no tolerance as in luma. It follows that q2 -
        // p2 below is the step at the edge itself, already known to be under stepBound.
        if (std::abs(p0 - q0) >= stepBound || p0 != p1 || p1 != p2 || q0 != q1 || q1 != q2) continue;
        const int32_t e = q2 - p2;
        const int32_t r = e >= 0 ? 2 : -2;
        // Five steps lead from p2 to q2, and those two stay. For p2 = 100 and q2 = 110, e is 10
        // and the four pixels become 102, 104, 106 and 108.
        line[-2 * a] = clipPixel(p2 + (e + r) / 5);
        line[-a] = clipPixel(p2 + (2 * e + r) / 5);
        line[0] = clipPixel(q2 - (2 * e + r) / 5);
        line[a] = clipPixel(q2 - (e + r) / 5);
    }
}

}  // namespace

void smoothMacroblockEdge(uint8_t* plane, int width, int height, int h, int y, int x, bool mseMode,
                          EdgeDirection direction) {
    if (h < kMacroblockSmoothFirstH) return;
    // Larger h share the bounds of the last one, which keeps the lookups below within their range.
    h = std::min(h, kMacroblockSmoothLastH);
    EdgeLines lines;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = direction == VerticalEdge ? x : y;
    if (!locateEdgeLines(plane, width, height, direction, start, edgePos, kMacroblockEdgeLength,
                         kMacroblockReach, lines))
        return;
    const int32_t stepBound = macroblockStepBound(h);
    const int32_t flatBound = macroblockFlatBound(h, mseMode);
    uint8_t* line = lines.firstQ0;
    for (int i = 0; i < kMacroblockEdgeLength; ++i, line += lines.along)
        smoothMacroblockLine(line, lines.across, stepBound, flatBound);
}

void smoothChromaEdge(uint8_t* cbPlane, uint8_t* crPlane, int width, int height, int h, int y, int x,
                      EdgeDirection direction) {
    if (h < kChromaSmoothFirstH) return;
    h = std::min(h, kChromaDeblockLastH);
    // The table starts at kChromaDeblockFirstH while the guard uses kChromaSmoothFirstH, so the
    // index is non-negative only while the second is not the smaller.
    const int32_t stepBound = chromaRampBound[h - kChromaDeblockFirstH];
    smoothChromaPlaneEdge(cbPlane, width, height, stepBound, y, x, direction);
    smoothChromaPlaneEdge(crPlane, width, height, stepBound, y, x, direction);
}

void dctDenoise16(uint8_t* plane, int width, int height, double strength, ThreadPool* pool,
                  const std::function<void(int)>& afterStep) {
    if (plane == nullptr || width <= 0 || height <= 0) return;
    DenoiseWork work = makeDenoiseWork(plane, width, height);
    // A column of blocks runs down a band of tops, its first-pass rows
    // computed once; a tile's pixels and counters stay in the L1 cache. Each
    // column computes 15 first-pass rows beyond its band, so taller planes
    // take taller bands (5 to 9% less time for a 1200 x 800 plane); shorter
    // ones keep enough tiles a step for every thread.
    const int bandTops = height >= 512 ? 64 : 32;
    constexpr int kStripLefts = 16;
    const ptrdiff_t stride = ptrdiff_t(work.stride);
    const KernelTable& k = kernels();
    forEachDenoiseTile(16, width, height, bandTops, kStripLefts, pool,
                       [&](int topBegin, int topEnd, int leftBegin, int leftEnd) {
                           // A block reaches 15 pixels past its top left corner, so a strip of 16
                           // lefts covers 31 columns. Neighbouring tiles thus add to the same
                           // accumulator cells, and forEachDenoiseTile must not run such tiles at
                           // the same time.
                           for (int left = leftBegin; left < leftEnd; ++left) {
                               const size_t at = work.at(topBegin, left);
                               k.denoiseColumn16(work.padded.data() + at, stride, topEnd - topBegin, strength,
                                                 &kDctBases.basis16[0][0], &kDctBases.transposed16[0][0],
                                                 work.accumulator.data() + at, stride);
                           }
                       },
                       afterStep);
    // 256 contributions of at most 255 each.
    storeDenoised(work, plane, width, height, 8);
}

int lumaDctStrength(int streamVariant, int qualityIndex) {
    if (qualityIndex < kDenoiseFirstQ) return 0;
    // Indices above the last row use the last row. Any variant other than kVariantZA reads the
    // second table.
    const int row = std::min(qualityIndex, kDenoiseLastQ) - kDenoiseFirstQ;
    const double s = streamVariant == kVariantZA ? dctStrengthVariant0[row] : dctStrengthVariant4[row];
    return int(s);  // truncation toward zero
}

double chromaDctStrength(int chromaQp) {
    if (chromaQp < kChromaDenoiseFirstQp) return 0.0;
    // The fraction is kept here, unlike in the luma strength.
    return dctStrengthChroma[std::min(chromaQp, kChromaDenoiseLastQp) - kChromaDenoiseFirstQp];
}

void smoothChromaEdges(Plane& cr, Plane& cb, int chromaQp) {
    const int h = chromaQp >> 1;
    // Only whole 8x8 blocks are visited. The size comes from cr alone, so cb must have the same
    // dimensions.
    for (int y = 0; y + 8 <= cr.height; y += 8)
        for (int x = 0; x + 8 <= cr.width; x += 8) {
            if (x > 0) smoothChromaEdge(cb.data, cr.data, cr.width, cr.height, h, y, x, VerticalEdge);
            // The left edge goes first: at (8, 8) it may change columns 6 to 9, and the top edge
            // then reads columns 8 and 9 again. Swapping the two calls can change the output.
            if (y > 0) smoothChromaEdge(cb.data, cr.data, cr.width, cr.height, h, y, x, HorizontalEdge);
        }
}

void filterOptimisedPicture(Picture& picture, const CodingParams& params, int strength, ThreadPool* pool,
                            const FilterProgress& progress) {
    const int q = strength;  // the stream's quality index
    const bool chroma = !params.grayscale;
    Plane& luma = picture.luma;
    if (params.streamVariant == kVariantZA) {
        for (int y = 0; y + 16 <= luma.height; y += 16)
            for (int x = 0; x + 16 <= luma.width; x += 16) {
                // h is half the quality index, so q = 39 gives 19 and no ramp, while q = 40 gives
                // 20, the first that smooths.
                if (x > 0)
                    smoothMacroblockEdge(luma.data, luma.width, luma.height, q >> 1, y, x, params.mseMode != 0,
                                         VerticalEdge);
                if (y > 0)
                    smoothMacroblockEdge(luma.data, luma.width, luma.height, q >> 1, y, x, params.mseMode != 0,
                                         HorizontalEdge);
            }
    }
    const int lumaStrength = lumaDctStrength(params.streamVariant, q);
    if (chroma) smoothChromaEdges(picture.cr, picture.cb, params.chromaQp);
    // These limits match the first indices with a non-zero range in the strength functions. Below
    // them the denoiser is skipped altogether, not run with strength 0.
    const bool lumaDenoise = q > 29, chromaDenoise = chroma && params.chromaQp > 37;
    // 16 steps a plane.
    const int total = 16 * ((lumaDenoise ? 1 : 0) + (chromaDenoise ? 2 : 0));
    int planesDone = 0;
    // planesDone is captured by reference, so each increment must come between two denoiser calls.
    // With all three planes on, total is 48 and step n of Cb is reported as 32 + n.
    const auto told = [&](int steps) {
        if (progress) progress(16 * planesDone + steps, total);
    };
    if (lumaDenoise) {
        dctDenoise16(luma.data, luma.width, luma.height, double(lumaStrength), pool, told);
        ++planesDone;
    }
    if (chromaDenoise) {
        const double s = chromaDctStrength(params.chromaQp);
        dctDenoise16(picture.cr.data, picture.cr.width, picture.cr.height, s, pool, told);
        ++planesDone;
        dctDenoise16(picture.cb.data, picture.cb.width, picture.cb.height, s, pool, told);
    }
}

}  // namespace zavro
