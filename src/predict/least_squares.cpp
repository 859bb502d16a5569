#include "predict/least_squares.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "image/thread_pool.h"
#include "kernels/kernel_table.h"
#include "predict/intra.h"
#include "predict/ls_workspace.h"

namespace zavro {

namespace {

// Support templates, in fitting order.
constexpr int8_t kOffsets8[19][2] = {{-1, 7}, {-1, 6}, {-1, 5}, {-1, 4}, {-1, 3}, {-1, 2}, {-1, 1},
                                     {-1, 0}, {0, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1},
                                     {6, -1}, {7, -1}, {8, -1}, {9, -1}, {10, -1}};
constexpr int8_t kOffsets4[11][2] = {{-1, 3}, {-1, 2}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1},
                                     {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, -1}};
constexpr int8_t kOffsets4Corner[6][2] = {{-1, 2}, {-1, 1}, {-1, 0}, {0, -1}, {1, -1}, {2, -1}};

// Whether offsets[0 .. size) are exactly the column (-1, 0 .. maxDy) and the
// row (0 .. maxDx, -1), in any order: the shape collectOrigins tests by runs.
constexpr bool isLShape(const int8_t (*offsets)[2], int size, int maxDx, int maxDy) {
    if (size != maxDx + maxDy + 2) return false;
    bool column[32] = {}, row[32] = {};
    for (int k = 0; k < size; ++k) {
        const int dx = offsets[k][0], dy = offsets[k][1];
        if (dx == -1 && dy >= 0 && dy <= maxDy && !column[dy])
            column[dy] = true;
        else if (dy == -1 && dx >= 0 && dx <= maxDx && !row[dx])
            row[dx] = true;
        else
            return false;
    }
    return true;
}
// Whether the offsets are the column (-1, maxDy .. 0) upwards, then the row
// (0 .. maxDx, -1): the order the design rows are read in (DesignRow).
constexpr bool isColumnThenRow(const int8_t (*offsets)[2], int size, int maxDx, int maxDy) {
    if (size != maxDx + maxDy + 2) return false;
    for (int k = 0; k < size; ++k) {
        const bool column = k <= maxDy;
        if (offsets[k][0] != (column ? -1 : k - maxDy - 1) || offsets[k][1] != (column ? maxDy - k : -1)) return false;
    }
    return true;
}
// collectOrigins picks the design row's form by the arms: 8 and 11 or 8 (8x8),
// 4 and 7 or 4, 3 and 3 (4x4).
static_assert(isColumnThenRow(kOffsets8, 19, 10, 7) && isColumnThenRow(kOffsets8, 16, 7, 7) &&
              isColumnThenRow(kOffsets4, 11, 6, 3) && isColumnThenRow(kOffsets4, 8, 3, 3) &&
              isColumnThenRow(kOffsets4Corner, 6, 2, 2));
static_assert(isLShape(kOffsets8, 19, 10, 7) && isLShape(kOffsets8, 16, 7, 7) && isLShape(kOffsets4, 11, 6, 3) &&
              isLShape(kOffsets4, 8, 3, 3) && isLShape(kOffsets4Corner, 6, 2, 2));

// Which positions around a block at (x, y) lie inside the plane and are
// reconstructed, as bits: bit c of row r is the position (x0 + c, y0 + r),
// x0 = x - half - 1, y0 = y - half - 1, over the union of the displaced
// templates of the block's origins (templates up to maxDx, maxDy).
struct DoneMasks {
    static constexpr int kMaxRows = 2 * kLsHalf8 + 2 + 7, kMaxCols = 2 * kLsHalf8 + 2 + 10;
    static_assert(kMaxCols <= 64, "a row's positions are one 64-bit mask");
    int x0 = 0, y0 = 0, half = 0, rows = 0;
    uint64_t row[kMaxRows] = {};

    DoneMasks(const ls::Source& s, int x, int y, int windowHalf, int maxDx, int maxDy)
        : x0(x - windowHalf - 1), y0(y - windowHalf - 1), half(windowHalf), rows(2 * windowHalf + 2 + maxDy) {
        const int cols = 2 * windowHalf + 2 + maxDx;
        const int first = std::max(0, -x0), end = std::min(cols, s.luma.width - x0);
        for (int r = 0; r < rows; ++r) {
            const int py = y0 + r;
            uint64_t bits = 0;
            if (py >= 0 && py < s.luma.height)
                for (int c = first; c < end; ++c) bits |= uint64_t(s.reconstructed(x0 + c, py)) << c;
            row[r] = bits;
        }
    }
};

// A design row of the template whose column arm holds Column samples and
// whose row arm holds Row (isColumnThenRow), from the origin's sample in a
// plane of this stride: as integers, or as doubles zero-padded to
// kLsRowStride4 with their weighted twins d = w * a.
template <int Column, int Row>
struct DesignRow {
    static void ints(const uint8_t* origin, ptrdiff_t stride, int32_t* a) {
        for (int i = 0; i < Column; ++i) a[i] = origin[ptrdiff_t(Column - 1 - i) * stride - 1];
        for (int j = 0; j < Row; ++j) a[Column + j] = origin[j - stride];
    }
    static void doubles(const uint8_t* origin, ptrdiff_t stride, double w, double* a, double* d) {
        static_assert(Column + Row <= kLsRowStride4);
        for (int i = 0; i < Column; ++i) a[i] = double(origin[ptrdiff_t(Column - 1 - i) * stride - 1]);
        for (int j = 0; j < Row; ++j) a[Column + j] = double(origin[j - stride]);
        for (int k = Column + Row; k < kLsRowStride4; ++k) a[k] = 0.0;
        for (int k = 0; k < kLsRowStride4; ++k) d[k] = w * a[k];
    }
};

// The displaced origins (bx, by) of a block at (x, y), in visiting order:
// rows y - K .. y - 1 with columns x - K .. x + K, then rows y .. y + K with
// columns x - K .. x - 1. They are the same for every pixel of the block (a
// pixel's training position is its origin plus the pixel's offset). An origin
// is kept when the displaced template lies inside the plane and every
// template sample is reconstructed. Every template is the column (-1, 0 ..
// maxDy) and the row (0 .. maxDx, -1), whose ends are the corners of its
// bounding box, so an origin is kept exactly when both arms are runs of
// samples inside the plane and reconstructed: a row of origins' tests are
// ANDs of shifted masks (DoneMasks, which must cover the template). Fills
// originX/Y and the design rows: integers (8x8) or, with `weighted`, the
// doubles, the distance weights and the weighted rows (4x4). Returns the
// number kept.
template <int Column, int Row, bool Weighted>
int collectOriginsOf(const ls::Source& s, const LsTemplate& t, int x, int y, const DoneMasks& done, LsWorkspace& ws) {
    const int half = done.half;
    const ptrdiff_t stride = ptrdiff_t(s.luma.stride);
    int count = 0;
    const auto keep = [&](int bx, int by) {
        ws.originX[count] = bx;
        ws.originY[count] = by;
        const uint8_t* origin = &s.luma.at(bx, by);
        if constexpr (Weighted) {
            const int dx = bx - x, dy = by - y;
            const double wk = kLsDistanceWeight[size_t(dx * dx + dy * dy)];
            ws.weight[count] = wk;
            DesignRow<Column, Row>::doubles(origin, stride, wk, &ws.design[size_t(count) * kLsRowStride4],
                                            &ws.weightedDesign[size_t(count) * kLsRowStride4]);
        } else {
            DesignRow<Column, Row>::ints(origin, stride, &ws.intDesign[size_t(count) * t.size]);
        }
        ++count;
    };
    // Origin columns c = bx - x0 run 1 .. 2K + 1 above the block, 1 .. K
    // beside it; row r = by - y0.
    for (int r = 1; r <= 2 * half + 1; ++r) {
        // The row arm at c: bits c .. c + maxDx of the row above.
        uint64_t arms = done.row[r - 1];
        for (int d = 1; d <= t.maxDx; ++d) arms &= done.row[r - 1] >> d;
        // The column arm at c: bit c - 1 of rows r .. r + maxDy.
        uint64_t column = done.row[r];
        for (int d = 1; d <= t.maxDy; ++d) column &= done.row[r + d];
        const int lastColumn = r <= half ? 2 * half + 1 : half;
        const uint64_t columns = ((uint64_t{1} << lastColumn) - 1) << 1;
        const int by = done.y0 + r;
        for (uint64_t kept = arms & (column << 1) & columns; kept != 0; kept &= kept - 1)
            keep(done.x0 + std::countr_zero(kept), by);
    }
    return count;
}

int collectOrigins(const ls::Source& s, const LsTemplate& t, int x, int y, const DoneMasks& done, LsWorkspace& ws,
                   bool weighted) {
    const int column = t.maxDy + 1, row = t.maxDx + 1;
    if (!weighted)
        return row == 11 ? collectOriginsOf<8, 11, false>(s, t, x, y, done, ws)
                         : collectOriginsOf<8, 8, false>(s, t, x, y, done, ws);
    if (column == 4) return row == 7 ? collectOriginsOf<4, 7, true>(s, t, x, y, done, ws)
                                     : collectOriginsOf<4, 4, true>(s, t, x, y, done, ws);
    return collectOriginsOf<3, 3, true>(s, t, x, y, done, ws);
}

// The training positions of a block's fits, read once for all its pixels:
// the samples and ReconMap flags of the side x side square at (x0, y0), 0
// outside the plane, and each origin's offset into it. Origin k's training
// position for pixel (c, r) is offset[k] + r * side + c: an origin lies
// within `half` of the block and a pixel offset within its size, so
// side = 2 * half + size holds them all.
struct TrainingWindow {
    static constexpr int kMaxSide = 2 * kLsHalf8 + 8;
    int side = 0;
    uint8_t reconstructed[kMaxSide * kMaxSide];
    uint8_t sample[kMaxSide * kMaxSide];
    int32_t offset[kLsMaxPositions8];

    TrainingWindow(const ls::Source& s, int x, int y, int half, int size) : side(2 * half + size) {
        const int x0 = x - half, y0 = y - half;
        // The columns inside the plane.
        const int first = std::max(0, -x0), end = std::min(side, s.luma.width - x0);
        for (int r = 0; r < side; ++r) {
            uint8_t* done = reconstructed + r * side;
            uint8_t* value = sample + r * side;
            std::fill_n(done, side, uint8_t{0});
            std::fill_n(value, side, uint8_t{0});
            const int py = y0 + r;
            if (py < 0 || py >= s.luma.height) continue;
            for (int c = first; c < end; ++c) {
                const uint8_t flag = s.reconstructed(x0 + c, py) ? 1 : 0;
                done[c] = flag;
                value[c] = uint8_t(flag * s.sample(x0 + c, py));
            }
        }
    }
    // The offsets of the origins collected for a block at (x, y).
    void setOffsets(const LsWorkspace& ws, int count, int x, int y, int half) {
        const int x0 = x - half, y0 = y - half;
        for (int k = 0; k < count; ++k) offset[k] = (ws.originY[k] - y0) * side + (ws.originX[k] - x0);
    }
};

struct BlockContext {
    bool above = false, left = false, aboveRight = false;
    int dc = 128;
};

BlockContext blockContext(const ls::Source& s, int x, int y, int n) {
    BlockContext b;
    b.above = y > 0 && s.reconstructed(x, y - 1);
    b.left = x > 0 && s.reconstructed(x - 1, y);
    b.dc = ls::blockDc(s, x, y, n, b.above, b.left);
    // Not in the last column of n-blocks (x != W - n for aligned blocks).
    b.aboveRight = b.above && x + 2 * n <= s.luma.width && s.reconstructed(x + n, y - 1);
    return b;
}

LsWorkspace& workspace(PredictionBuffers& buffers) {
    if (!buffers.lsWork) buffers.lsWork = std::make_unique<LsWorkspace>();
    return *buffers.lsWork;
}

bool insidePlane(const ls::Source& s, int x, int y, int n) {
    return x >= 0 && y >= 0 && x + n <= s.luma.width && y + n <= s.luma.height;
}

// Up to eight pixels' normal equations, solved side by side (solveNormal8):
// add() gives a lane to fill, solve() hands each pixel its coefficients, or
// none where the solver refused the system.
struct SolveBatch {
    static constexpr int kLanes = 8;
    int n = 0;
    int lanes = 0;
    int pixel[kLanes] = {};
    alignas(64) double g[kLanes * kLsMaxTerms * (kLsMaxTerms + 1)];
    double coef[kLanes * kLsMaxTerms];

    explicit SolveBatch(int terms) : n(terms) {}
    // Entry (i, j) of the lane being filled.
    double& at(int i, int j) { return g[kLanes * (i * (n + 1) + j) + lanes]; }
    bool full() const { return lanes == kLanes; }
    void add(int p) { pixel[lanes++] = p; }

    template <class Apply>
    void solve(Apply&& apply) {
        if (lanes == 0) return;
        const int entries = n * (n + 1);
        // Unused lanes repeat the first system; their results are dropped.
        for (int e = 0; e < entries; ++e)
            for (int l = lanes; l < kLanes; ++l) g[kLanes * e + l] = g[kLanes * e];
        const uint32_t solved = kernels().solveNormal8(g, n, coef);
        for (int l = 0; l < lanes; ++l) {
            double c[kLsMaxTerms];
            for (int i = 0; i < n; ++i) c[i] = coef[kLanes * i + l];
            apply(pixel[l], (solved >> l) & 1 ? c : nullptr);
        }
        lanes = 0;
    }
};

// 8x8: the unweighted normal equations are sums of products of 8-bit samples
// (at most 901 * 255 * 255 < 2^31), exact in integers as in doubles, so they
// may be formed in any order. The products of each origin's row are summed
// once per block into running totals; a pixel adds the totals of each run of
// consecutive accepted origins.
void fitBlock8(const ls::Source& s, LsWorkspace& ws, int x, int y, const LsTemplate& t, int dc, int32_t out[64],
               ThreadPool* pool) {
    const int n = t.size;
    const DoneMasks done(s, x, y, kLsHalf8, t.maxDx, t.maxDy);
    const int count = collectOrigins(s, t, x, y, done, ws, false);
    const int pairs = n * (n + 1) / 2;
    int32_t* prefix = ws.productPrefix.data();
    for (int e = 0; e < pairs; ++e) prefix[e] = 0;
    const KernelTable& kernel = kernels();
    for (int k = 0; k < count; ++k)
        kernel.pairProducts(&ws.intDesign[size_t(k) * n], n, prefix + size_t(k) * pairs,
                            prefix + size_t(k + 1) * pairs);

    // The design columns as 16-bit values, padded with zeros to whole chunks,
    // for the per-pixel sums a_i * b (exact in 32 bits).
    static_assert(kLsChunk == 16, "dotProduct16 sums whole runs of 16");
    const int padded = (count + kLsChunk - 1) / kLsChunk * kLsChunk;
    for (int i = 0; i < n; ++i) {
        int16_t* col = &ws.designColumns[size_t(i) * kLsColumnStride];
        for (int k = 0; k < count; ++k) col[k] = int16_t(ws.intDesign[size_t(k) * n + i]);
        for (int k = count; k < padded; ++k) col[k] = 0;
    }

    TrainingWindow window(s, x, y, kLsHalf8, 8);
    window.setOffsets(ws, count, x, y, kLsHalf8);

    // The origins some pixel rejects (its training position is not
    // reconstructed), in order, with their footprints: bit 8 r + c says
    // pixel (c, r) accepts the origin. Every pixel accepts the others.
    static_assert(TrainingWindow::kMaxSide <= 64, "a window row's flags are one 64-bit mask");
    uint64_t rowFlags[TrainingWindow::kMaxSide];
    for (int r = 0; r < window.side; ++r) {
        uint64_t bits = 0;
        for (int c = 0; c < window.side; ++c) bits |= uint64_t(window.reconstructed[r * window.side + c]) << c;
        rowFlags[r] = bits;
    }
    int partial[kLsMaxPositions8];
    uint64_t partialFoot[kLsMaxPositions8];
    int partials = 0;
    // Runs of origins at consecutive offsets (neighbours in a window row):
    // their targets are a run of the window's row.
    int segmentStart[kLsMaxPositions8 + 1];
    int segments = 0;
    for (int k = 0; k < count; ++k)
        if (k == 0 || window.offset[k] != window.offset[k - 1] + 1) segmentStart[segments++] = k;
    segmentStart[segments] = count;
    for (int k = 0; k < count; ++k) {
        const int ox = ws.originX[k] - (x - kLsHalf8), oy = ws.originY[k] - (y - kLsHalf8);
        uint64_t foot = 0;
        for (int r = 0; r < 8; ++r) foot |= ((rowFlags[oy + r] >> ox) & 0xff) << (8 * r);
        if (foot == ~uint64_t{0}) continue;
        partial[partials] = k;
        partialFoot[partials++] = foot;
    }

    // Each pixel's fit reads only what is above; rows are tasks (eight
    // pixels' systems, solved side by side), each with targets and normal
    // equations of its own.
    parallelFor(pool, 8, [&](size_t task) {
        int16_t targets[kLsColumnStride];
        for (int k = count; k < padded; ++k) targets[k] = 0;
        int32_t pairSum[kLsMaxPairs];
        int32_t crossSum[kLsMaxTerms];
        SolveBatch batch(n);
        const auto apply = [&](int p, const double* coef) { out[p] = coef ? ls::applyFit(s, t, x, y, coef) : dc; };
        const int r = int(task);
        for (int c = 0; c < 8; ++c) {
            for (int e = 0; e < pairs; ++e) pairSum[e] = 0;
            // The runs of accepted origins between the rejected ones.
            const int pixel = 8 * r + c;
            int accepted = count, runStart = 0;
            const auto addRun = [&](int end) {
                if (end > runStart)
                    kernel.addDifference(pairSum, prefix + size_t(end) * pairs, prefix + size_t(runStart) * pairs,
                                         pairs);
            };
            for (int j = 0; j < partials; ++j) {
                if ((partialFoot[j] >> pixel) & 1) continue;
                addRun(partial[j]);
                runStart = partial[j] + 1;
                --accepted;
            }
            addRun(count);
            // Targets of the accepted origins, 0 for the others (the window
            // holds 0 where a sample is not reconstructed).
            const int shift = r * window.side + c;
            for (int g = 0; g < segments; ++g) {
                const int k0 = segmentStart[g], length = segmentStart[g + 1] - k0;
                const uint8_t* from = window.sample + window.offset[k0] + shift;
                int16_t* to = targets + k0;
                for (int i = 0; i < length; ++i) to[i] = int16_t(from[i]);
            }
            for (int i = 0; i < n; ++i)
                crossSum[i] = kernel.dotProduct16(&ws.designColumns[size_t(i) * kLsColumnStride], targets, padded);

            if (accepted == 0) {
                out[8 * r + c] = dc;
                continue;
            }
            int e = 0;
            for (int i = 0; i < n; ++i) {
                for (int j = i; j < n; ++j, ++e) batch.at(i, j) = batch.at(j, i) = double(pairSum[e]);
                batch.at(i, n) = double(crossSum[i]);
            }
            batch.add(8 * r + c);
            if (batch.full()) batch.solve(apply);
        }
        batch.solve(apply);
    });
}

// 4x4, several pixels of a block: the products a_i * d_j of an origin are the
// same for every pixel (its weight depends on the origin alone), so they are
// formed once, a chunk of origins at a time, and each pixel adds those of its
// accepted origins in their order: the same terms in the same order as
// weightedNormal, so the same sums. Pixels that accepted the same origins so
// far have the same sums of products, so each group of them sums once (its
// first pixel) and a pixel that leaves its group starts from a copy of the
// group's sums; the cross sums, over each pixel's own targets, are its own.
void fitPixels4Together(const ls::Source& s, LsWorkspace& ws, const TrainingWindow& window, int count, int x, int y,
                        const LsTemplate& t, int dc, int firstPixel, int lastPixel, int32_t out[16]) {
    static_assert(kLsProductChunk <= 32, "a chunk's acceptance is a 32-bit mask");
    const int n = t.size;
    const int width = (n * n + 7) / 8 * 8;
    const KernelTable& kernel = kernels();
    constexpr int kChunks = (kLsMaxPositions4 + kLsProductChunk - 1) / kLsProductChunk;
    const int chunks = (count + kLsProductChunk - 1) / kLsProductChunk;
    // Which of a chunk's origins each pixel accepts: its training position
    // is reconstructed. An origin's footprint (bit p for pixel p) is the 4x4
    // square of the window's flags (0 or 1) at its offset.
    uint32_t acceptsAny[16] = {};
    uint32_t chunkMask[16][kChunks];
    const uint32_t pixels = ((uint32_t{2} << lastPixel) - 1) & ~((uint32_t{1} << firstPixel) - 1);
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const int k0 = chunk * kLsProductChunk, end = std::min(count, k0 + kLsProductChunk);
        uint32_t foot[kLsProductChunk];
        uint32_t everyPixel = pixels;
        for (int k = k0; k < end; ++k) {
            const uint8_t* f = window.reconstructed + window.offset[k];
            uint32_t bits = 0;
            for (int r = 0; r < 4; ++r, f += window.side)
                bits |= uint32_t(f[0] | f[1] << 1 | f[2] << 2 | f[3] << 3) << (4 * r);
            foot[k - k0] = bits;
            everyPixel &= bits;
        }
        const uint32_t all = end - k0 == 32 ? ~uint32_t{0} : (uint32_t{1} << (end - k0)) - 1;
        for (int p = firstPixel; p <= lastPixel; ++p) {
            uint32_t mask = all;
            if (!((everyPixel >> p) & 1)) {
                mask = 0;
                for (int k = k0; k < end; ++k) mask |= ((foot[k - k0] >> p) & 1) << (k - k0);
            }
            chunkMask[p][chunk] = mask;
            acceptsAny[p] |= mask;
        }
    }
    for (int p = firstPixel; p <= lastPixel; ++p)
        std::fill_n(&ws.pixelCross[size_t(p) * kLsRowStride4], kLsRowStride4, 0.0);
    // group[p]: the first pixel of p's group.
    int group[16];
    for (int p = firstPixel; p <= lastPixel; ++p) group[p] = firstPixel;
    std::fill_n(&ws.pixelSums[size_t(firstPixel) * kLsMaxProducts4], width, 0.0);
    auto sumsOf = [&](int p) { return &ws.pixelSums[size_t(p) * kLsMaxProducts4]; };
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const int k0 = chunk * kLsProductChunk, end = std::min(count, k0 + kLsProductChunk);
        for (int k = k0; k < end; ++k)
            kernel.outerProducts(&ws.design[size_t(k) * kLsRowStride4], &ws.weightedDesign[size_t(k) * kLsRowStride4],
                                 n, width, &ws.products[size_t(k - k0) * size_t(width)]);
        // The groups after this chunk: the same group before it and the same
        // origins accepted in it.
        int next[16];
        for (int p = firstPixel; p <= lastPixel; ++p) {
            next[p] = p;
            for (int q = firstPixel; q < p; ++q)
                if (next[q] == q && group[q] == group[p] && chunkMask[q][chunk] == chunkMask[p][chunk]) {
                    next[p] = q;
                    break;
                }
        }
        // A new group starts from its old group's sums, copied before any
        // group adds this chunk.
        for (int p = firstPixel; p <= lastPixel; ++p)
            if (next[p] == p && group[p] != p) std::copy_n(sumsOf(group[p]), width, sumsOf(p));
        for (int p = firstPixel; p <= lastPixel; ++p) {
            group[p] = next[p];
            if (chunkMask[p][chunk] == 0) continue;
            kernel.addProductMask(ws.products.data(), next[p] == p ? width : 0, k0, chunkMask[p][chunk],
                                  ws.design.data(), window.sample + (p / 4) * window.side + p % 4, window.offset,
                                  ws.weight.data(), sumsOf(p), &ws.pixelCross[size_t(p) * kLsRowStride4]);
        }
    }
    SolveBatch batch(n);
    const auto apply = [&](int p, const double* coef) { out[p] = coef ? ls::applyFit(s, t, x, y, coef) : dc; };
    for (int p = firstPixel; p <= lastPixel; ++p) {
        if (acceptsAny[p] == 0) {
            out[p] = dc;
            continue;
        }
        const double* sums = sumsOf(group[p]);
        const double* cross = &ws.pixelCross[size_t(p) * kLsRowStride4];
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) batch.at(i, j) = sums[i * n + j];
            batch.at(i, n) = cross[i];
        }
        batch.add(p);
        if (batch.full()) batch.solve(apply);
    }
    batch.solve(apply);
}

// 4x4: weighted sums in double, each in the order of the training positions.
// A position's weight depends only on its origin's distance from the block
// (the pixel offset cancels), so the weighted rows are formed once per block.
// The masks and the window are the block's, for every template it fits.
void fitPixels4(const ls::Source& s, LsWorkspace& ws, const DoneMasks& done, TrainingWindow& window, int x, int y,
                const LsTemplate& t, int dc, int firstPixel, int lastPixel, int32_t out[16]) {
    const int n = t.size;
    static_assert(kLsRowStride4 == 12, "weightedNormal reads rows of 12 doubles");
    const int count = collectOrigins(s, t, x, y, done, ws, true);
    window.setOffsets(ws, count, x, y, kLsHalf4);
    if (lastPixel > firstPixel) return fitPixels4Together(s, ws, window, count, x, y, t, dc, firstPixel, lastPixel, out);
    double coef[kLsMaxTerms];
    for (int p = firstPixel; p <= lastPixel; ++p) {
        const int r = p / 4, c = p % 4;
        const int shift = r * window.side + c;
        int accepted = 0;
        for (int k = 0; k < count; ++k) {
            const int at = window.offset[k] + shift;
            if (!window.reconstructed[at]) continue;
            ws.accepted[accepted] = k;
            ws.target[accepted] = double(window.sample[at]) * ws.weight[k];
            ++accepted;
        }
        int32_t value = dc;
        if (accepted > 0) {
            // The weighted normal equations of the accepted origins, each
            // sum in their order.
            double* g = ws.normal.data();
            kernels().weightedNormal(ws.design.data(), ws.weightedDesign.data(), ws.accepted.data(),
                                     ws.target.data(), accepted, n, g);
            if (ls::solveNormalEquations(g, n, coef)) value = ls::applyFit(s, t, x, y, coef);
        }
        out[p] = value;
    }
}

}  // namespace

const LsTemplate kLsTemplate8{kOffsets8, 19, -1, 10, -1, 7};
const LsTemplate kLsTemplate8NoRight{kOffsets8, 16, -1, 7, -1, 7};
const LsTemplate kLsTemplate4{kOffsets4, 11, -1, 6, -1, 3};
const LsTemplate kLsTemplate4NoRight{kOffsets4, 8, -1, 3, -1, 3};
const LsTemplate kLsTemplate4Corner{kOffsets4Corner, 6, -1, 2, -1, 2};

LsWorkspace::LsWorkspace()
    : originX(kLsMaxPositions8, 0),
      originY(kLsMaxPositions8, 0),
      intDesign(size_t(kLsMaxPositions8) * kLsMaxTerms, 0),
      design(size_t(kLsMaxPositions4) * kLsRowStride4, 0.0),
      weight(kLsMaxPositions4, 0.0),
      weightedDesign(size_t(kLsMaxPositions4) * kLsRowStride4, 0.0),
      productPrefix(size_t(kLsMaxPositions8 + 1) * kLsMaxPairs, 0),
      designColumns(size_t(kLsMaxTerms) * kLsColumnStride, 0),
      accepted(kLsMaxPositions8, 0),
      target(kLsMaxPositions8, 0.0),
      normal(size_t(kLsMaxTerms) * (kLsMaxTerms + 1), 0.0),
      products(size_t(kLsProductChunk) * kLsMaxProducts4, 0.0),
      pixelSums(size_t(16) * kLsMaxProducts4, 0.0),
      pixelCross(size_t(16) * kLsRowStride4, 0.0) {}

namespace ls {

int blockDc(const Source& s, int x, int y, int n, bool above, bool left) {
    const int lg = n == 8 ? 3 : 2;
    int sumAbove = 0, sumLeft = 0;
    if (above)
        for (int i = 0; i < n; ++i) sumAbove += s.sample(x + i, y - 1);
    if (left)
        for (int i = 0; i < n; ++i) sumLeft += s.sample(x - 1, y + i);
    if (above && left) return (sumAbove + sumLeft + n) >> (lg + 1);
    if (above) return (sumAbove + n / 2) >> lg;
    if (left) return (sumLeft + n / 2) >> lg;
    return 128;
}

bool solveNormalEquations(double* g, int n, double* coef) { return kernels().solveNormal(g, n, coef); }

int32_t applyFit(const Source& s, const LsTemplate& t, int x, int y, const double* coef) {
    double v = 0.0;
    for (int k = 0; k < t.size; ++k) v += s.sample(x + t.offsets[k][0], y + t.offsets[k][1]) * coef[k];
    const double rounded = std::floor(v + 0.5);
    if (!(rounded > 0.0)) return 0;  // also a NaN from a degenerate fit
    if (rounded > 255.0) return 255;
    return int32_t(rounded);
}

}  // namespace ls

size_t lsWorkspaceBytes() {
    const LsWorkspace ws;
    const auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return sizeof(ws) + bytes(ws.originX) + bytes(ws.originY) + bytes(ws.intDesign) + bytes(ws.design) +
           bytes(ws.weight) + bytes(ws.weightedDesign) + bytes(ws.productPrefix) + bytes(ws.designColumns) +
           bytes(ws.accepted) + bytes(ws.target) + bytes(ws.normal) + bytes(ws.products) +
           bytes(ws.pixelSums) + bytes(ws.pixelCross);
}

bool solveLeastSquares(const double* a, double* b, const double* w, double* coef, int count,
                       int n, bool weighted) {
    if (n < 1 || n > kLsMaxTerms || count < 0) return false;
    std::vector<double> scaled;
    const double* d = a;
    if (weighted) {
        scaled.resize(size_t(count) * size_t(n));
        for (int s = 0; s < count; ++s) {
            b[s] = b[s] * w[s];
            for (int j = 0; j < n; ++j) scaled[size_t(s) * n + j] = w[s] * a[size_t(s) * n + j];
        }
        d = scaled.data();
    }
    double g[kLsMaxTerms * (kLsMaxTerms + 1)];
    const int stride = n + 1;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int s = 0; s < count; ++s) sum += a[size_t(s) * n + i] * d[size_t(s) * n + j];
            g[i * stride + j] = sum;
        }
        double sum = 0.0;
        for (int s = 0; s < count; ++s) sum += a[size_t(s) * n + i] * b[s];
        g[i * stride + n] = sum;
    }
    return ls::solveNormalEquations(g, n, coef);
}

void predictLs8(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y) {
    const ls::Source s{luma, map};
    int32_t* out = buffers.pred8[LeastSquares];
    if (!insidePlane(s, x, y, 8)) {
        for (int i = 0; i < 64; ++i) out[i] = 128;
        return;
    }
    const BlockContext b = blockContext(s, x, y, 8);
    if (!b.above || !b.left || !buffers.fitLeastSquares) {
        for (int i = 0; i < 64; ++i) out[i] = b.dc;
        return;
    }
    const LsTemplate& t = b.aboveRight ? kLsTemplate8 : kLsTemplate8NoRight;
    fitBlock8(s, workspace(buffers), x, y, t, b.dc, out, buffers.pool);
}

void predictLs4(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y) {
    const ls::Source s{luma, map};
    int32_t* out = buffers.pred4[LeastSquares];
    if (!insidePlane(s, x, y, 4)) {
        for (int i = 0; i < 16; ++i) out[i] = 128;
        return;
    }
    const BlockContext b = blockContext(s, x, y, 4);
    if (!b.above || !b.left || !buffers.fitLeastSquares) {
        for (int i = 0; i < 16; ++i) out[i] = b.dc;
        return;
    }
    LsWorkspace& ws = workspace(buffers);
    // The masks cover the largest template; the corner's lies inside it.
    const LsTemplate& widest = b.aboveRight ? kLsTemplate4 : kLsTemplate4NoRight;
    const DoneMasks done(s, x, y, kLsHalf4, widest.maxDx, widest.maxDy);
    TrainingWindow window(s, x, y, kLsHalf4, 4);
    if (b.aboveRight) {
        fitPixels4(s, ws, done, window, x, y, kLsTemplate4Corner, b.dc, 0, 0, out);
        fitPixels4(s, ws, done, window, x, y, kLsTemplate4, b.dc, 1, 15, out);
    } else {
        fitPixels4(s, ws, done, window, x, y, kLsTemplate4NoRight, b.dc, 0, 15, out);
    }
}

}  // namespace zavro
