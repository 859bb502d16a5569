// The block records of a picture: one MacroblockInfo per 16x16 luma
// macroblock, one ChromaBlockInfo per 8x8 chroma position, and the ReconMap,
// one flag per padded luma sample, set once the sample is reconstructed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/block_records.h"
#include "image/picture.h"
#include "image/zeroed_vector.h"

namespace zavro {

// One flag per padded luma sample, set once the sample is reconstructed:
// what the luma predictors may read.
class ReconMap {
public:
    // A cleared map for the geometry. Throws std::bad_alloc or
    // std::length_error when the memory cannot be had.
    void allocate(const FrameGeometry& g) {
        flags_ = ZeroedVector<uint8_t>(g.planeSize());
        stride_ = size_t(g.paddedWidth);
    }
    bool reconstructed(int x, int y) const { return flags_[size_t(y) * stride_ + size_t(x)] != 0; }
    // Marks the width x height block at (x, y).
    void mark(int x, int y, int width, int height) {
        // The row pointer and stride in locals: the byte stores could
        // otherwise alias them and have them read again every row.
        uint8_t* row = flags_.data() + size_t(y) * stride_ + size_t(x);
        const size_t stride = stride_;
        for (int r = 0; r < height; ++r, row += stride) std::fill_n(row, width, uint8_t{1});
    }
    void clear() { std::fill(flags_.begin(), flags_.end(), uint8_t{0}); }
    // The flags, row by row.
    std::span<uint8_t> flags() { return flags_; }
    std::span<const uint8_t> flags() const { return flags_; }

private:
    ZeroedVector<uint8_t> flags_;
    size_t stride_ = 0;
};

struct BlockMaps {
    FrameGeometry geometry;                    // of the picture the maps describe
    ZeroedVector<MacroblockInfo> macroblocks;  // raster order
    ZeroedVector<ChromaBlockInfo> chromaBlocks;
    ReconMap reconMap;

    // Zero-filled records and map for the geometry. Throws std::bad_alloc or
    // std::length_error when the memory cannot be had.
    void allocate(const FrameGeometry& g) {
        geometry = g;
        macroblocks = ZeroedVector<MacroblockInfo>(g.macroblockCount());
        chromaBlocks = ZeroedVector<ChromaBlockInfo>(g.chromaBlockCount());
        reconMap.allocate(g);
    }
};

// A picture and the block maps of its blocks, each with storage of its own:
// what a run, or one of its trials, codes into.
struct Frame {
    Picture picture;
    BlockMaps maps;
};

}  // namespace zavro
