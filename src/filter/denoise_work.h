// Work buffers of the two transform denoisers: a copy of the plane with 16
// replicated pixels on every side and a 16-bit accumulator of the same size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/thread_pool.h"

namespace zavro {

constexpr int kDenoiseBorder = 16;

// Told, on the thread that runs the filter, that `done` of `total` units of
// its work are finished (the denoisers count 16 steps a plane). Empty:
// nothing is told.
using FilterProgress = std::function<void(int done, int total)>;

struct DenoiseWork {
    size_t stride = 0;  // width + 32
    std::vector<uint16_t> accumulator;
    std::vector<uint8_t> padded;

    // Offset of plane pixel (row, column) in both buffers; row and column
    // may reach 16 pixels beyond the plane on every side.
    size_t at(int row, int column) const {
        return size_t(row + kDenoiseBorder) * stride + size_t(column + kDenoiseBorder);
    }
};

// Allocates (zero-filled) and fills the work buffers for a width x height
// plane (row stride = width). Throws CodecError with "Failed to allocate
// memory." when they cannot be had.
DenoiseWork makeDenoiseWork(const uint8_t* plane, int width, int height);

// Writes (accumulator + 2^(shift-1)) >> shift back to every plane pixel.
void storeDenoised(const DenoiseWork& work, uint8_t* plane, int width, int height, int shift);

// Calls tile(topBegin, topEnd, leftBegin, leftEnd) for tiles of blocks that
// together hold every n x n block (top, left) of every alignment of the grid
// of a width x height plane, -(n - 1) <= top < height and
// -(n - 1) <= left < width, each once: bands of bandTops tops across strips
// of stripLefts lefts. A block writes only its own n x n accumulator pixels
// and every pixel's contributions are integer sums, so the blocks may run in
// any order. A tile writes only rows [topBegin, topEnd + n - 1) and columns
// [leftBegin, leftEnd + n - 1); with bandTops, stripLefts >= n - 1, tiles two
// bands or two strips apart share no pixel. So the tiles run in four phases,
// one for each parity of band and of strip, each cut into four steps; on a
// pool the tiles of one step run side by side. A phase's tiles are handed
// out down each strip first, so that the tiles running at once are two bands
// apart: two strips apart, the counters at their edges would share cache
// lines (every row of a tile), and the threads would contend for them. After each of the 16 steps,
// afterStep(steps done) is called on the caller's thread when given.
template <typename Tile>
void forEachDenoiseTile(int n, int width, int height, int bandTops, int stripLefts, ThreadPool* pool,
                        const Tile& tile, const std::function<void(int)>& afterStep = {}) {
    constexpr int kStepsPerPhase = 4;
    const int first = -(n - 1);
    const int bands = (height - first + bandTops - 1) / bandTops;
    const int strips = (width - first + stripLefts - 1) / stripLefts;
    int step = 0;
    for (int bandParity = 0; bandParity < 2; ++bandParity)
        for (int stripParity = 0; stripParity < 2; ++stripParity) {
            const size_t phaseBands = size_t(std::max(0, (bands - bandParity + 1) / 2));
            const size_t phaseStrips = size_t(std::max(0, (strips - stripParity + 1) / 2));
            const size_t tasks = phaseBands * phaseStrips;
            for (int part = 0; part < kStepsPerPhase; ++part) {
                const size_t begin = tasks * size_t(part) / kStepsPerPhase;
                const size_t end = tasks * size_t(part + 1) / kStepsPerPhase;
                parallelFor(pool, end - begin, [&](size_t i) {
                    const size_t task = begin + i;
                    const int band = 2 * int(task % phaseBands) + bandParity;
                    const int strip = 2 * int(task / phaseBands) + stripParity;
                    const int top = first + band * bandTops, left = first + strip * stripLefts;
                    tile(top, std::min(height, top + bandTops), left, std::min(width, left + stripLefts));
                });
                if (afterStep) afterStep(++step);
            }
        }
}

// block(top, left) once for every block, as forEachDenoiseTile.
template <typename Block>
void forEachDenoiseBlock(int n, int width, int height, ThreadPool* pool, const Block& block,
                         const std::function<void(int)>& afterStep = {}) {
    constexpr int kTilePixels = 128;
    forEachDenoiseTile(n, width, height, std::max(n - 1, kTilePixels / 4), std::max(n - 1, kTilePixels), pool,
                       [&](int topBegin, int topEnd, int leftBegin, int leftEnd) {
                           for (int top = topBegin; top < topEnd; ++top)
                               for (int left = leftBegin; left < leftEnd; ++left) block(top, left);
                       },
                       afterStep);
}

}  // namespace zavro
