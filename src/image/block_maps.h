// The block records of a picture: one MacroblockInfo per 16x16 luma
// macroblock, one ChromaBlockInfo per 8x8 chroma position, and the ReconMap,
// one flag per padded luma sample, set once the sample is reconstructed.
#pragma once

#include <cstdint>

#include "image/block_records.h"
#include "image/picture.h"
#include "image/zeroed_vector.h"

namespace zavro {

struct BlockMaps {
    ZeroedVector<MacroblockInfo> macroblocks;  // raster order
    ZeroedVector<ChromaBlockInfo> chromaBlocks;
    ZeroedVector<uint8_t> reconMap;  // stride: the padded luma width

    // Zero-filled records and map for the geometry. Throws std::bad_alloc or
    // std::length_error when the memory cannot be had.
    void allocate(const FrameGeometry& g) {
        macroblocks = ZeroedVector<MacroblockInfo>(g.macroblockCount());
        chromaBlocks = ZeroedVector<ChromaBlockInfo>(g.chromaBlockCount());
        reconMap = ZeroedVector<uint8_t>(g.planeSize());
    }
};

}  // namespace zavro
