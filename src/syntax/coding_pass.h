// Everything one coding pass (an encode, an orientation trial or a decode)
// owns besides the picture and the block maps: the coder with its models and save
// slots, the prediction buffers, the quantiser tables and the level buffers.
// It is large; allocate it on the heap (std::make_unique<CodingPass>()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/arith_coder.h"
#include "predict/prediction_buffers.h"
#include "predict/quant_tables.h"

namespace zavro {

// Quantised levels, 32-bit, raster order within their block.
struct LevelBuffers {
    // The unsplit macroblock.
    int32_t levels16[256] = {};
    // Slot i: 8x8 block i of the macroblock (2 * row + column).
    int32_t levels8[4][64] = {};
    // Slot k: 4x4 block k of the macroblock (4 * row + column).
    int32_t levels4[16][16] = {};
    // The Cr and Cb blocks of one chroma position.
    int32_t levelsCr[64] = {};
    int32_t levelsCb[64] = {};
};

struct CodingPass {
    ArithCoder coder;
    PredictionBuffers pred;
    QuantTables quant;
    LevelBuffers levels;
};

// What a decode pass made of its payload. Blocks are decoded from the stream
// in coding order until the coder runs past the end of its data
// (pastEndOfData); that block and every later one is concealed instead: its
// DC prediction from the reconstructed neighbours, with no residual.
struct DecodeOutcome {
    size_t macroblocksDecoded = 0;   // luma macroblocks taken from the stream
    size_t chromaBlocksDecoded = 0;  // chroma positions taken from the stream
    bool truncated = false;          // some block was concealed
};

}  // namespace zavro
