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
// its work are finished (the denoisers count vertical alignments). Empty:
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

// Calls block(top, left) once for every n x n block of every alignment
// (a, b), -(n - 1) <= a, b <= 0, of the grid of a width x height plane:
// top = a + n * k < height, left = b + n * j < width. A block writes only its
// own n x n accumulator pixels and every pixel's contributions are integer
// sums, so the blocks may run in any order; on a pool, no two blocks that
// run at the same time share a pixel. The work is cut into phases, one for
// each vertical alignment a and each parity of column chunk: in a phase the
// block rows of a are apart, and a chunk of kChunk >= 2 block columns (every
// horizontal alignment) keeps clear of the chunks two away from it.
// After each vertical alignment, afterAlignment(number of alignments done)
// is called on the caller's thread when given.
template <typename Block>
void forEachDenoiseBlock(int n, int width, int height, ThreadPool* pool, const Block& block,
                         const std::function<void(int)>& afterAlignment = {}) {
    constexpr int kChunkPixels = 128;
    const int chunk = std::max(2, kChunkPixels / n);
    // Block columns of the alignment that reaches furthest left.
    const int columns = (width + 2 * n - 2) / n;
    const int chunks = (columns + chunk - 1) / chunk;
    // Block rows per task: about kChunkPixels rows.
    const int rowsPerTask = std::max(1, kChunkPixels / (n * n));
    for (int a = -(n - 1); a <= 0; ++a) {
        const int blockRows = (height - 1 - a) / n + 1;
        const int rowTasks = (blockRows + rowsPerTask - 1) / rowsPerTask;
        for (int parity = 0; parity < 2; ++parity) {
            const int parityChunks = (chunks - parity + 1) / 2;
            if (parityChunks <= 0) continue;
            parallelFor(pool, size_t(rowTasks) * size_t(parityChunks), [&](size_t task) {
                const int rowTask = int(task / size_t(parityChunks));
                const int c = 2 * int(task % size_t(parityChunks)) + parity;
                const int kEnd = std::min(blockRows, (rowTask + 1) * rowsPerTask);
                const int jEnd = std::min(columns, (c + 1) * chunk);
                for (int k = rowTask * rowsPerTask; k < kEnd; ++k) {
                    const int top = a + n * k;
                    for (int b = -(n - 1); b <= 0; ++b)
                        for (int j = c * chunk; j < jEnd; ++j) {
                            const int left = b + n * j;
                            if (left < width) block(top, left);
                        }
                }
            });
        }
        if (afterAlignment) afterAlignment(a + n);
    }
}

}  // namespace zavro
