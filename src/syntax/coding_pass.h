// Everything one coding pass (an encode, an orientation trial or a decode)
// owns besides the picture and the block maps: the models with their save
// slots, the coder of its direction, the prediction buffers, the quantiser
// tables and the level buffers.
// It is large; allocate it on the heap (std::make_unique<CodingPass>()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/arith_coder.h"
#include "bitstream/models.h"
#include "predict/prediction_buffers.h"
#include "predict/quant_tables.h"
#include "syntax/coding_direction.h"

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
    // Every adaptive model of the pass, with the trial save slots.
    ModelSet models;
    // An encode pass codes with the encoder, a decode pass with the decoder.
    ArithEncoder encoder;
    ArithDecoder decoder;
    PredictionBuffers pred;
    QuantTables quant;
    LevelBuffers levels;
};

// The pass's two directions: writing with its encoder, reading with its
// decoder, both with its models.
inline Writing writing(CodingPass& pass) { return {pass.encoder, pass.models}; }
inline Reading reading(CodingPass& pass) { return {pass.decoder, pass.models}; }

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
