// Working storage of the luma encoder decisions, and the bundle of
// references that every luma decision works on.
#pragma once

#include <cstdint>

#include "encoder/encoder_settings.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "syntax/coding_pass.h"

namespace zavro {

// Level slots that the mode choosers use as scratch: the last 8x8 and the
// last 4x4 block of a macroblock in decision order, so a trial never
// overwrites levels that an already decided block still needs.
constexpr int kScratchSlot8 = 3;
constexpr int kScratchSlot4 = 15;

// Encoder-only storage of one luma pass, fixed in size: nothing inside the
// trial loops allocates. The levels themselves live in the pass's level
// buffers (levels16, levels8 slot q for 8x8 block q, levels4 slot b for 4x4
// block b), which the coefficient encoders read.
struct LumaEncoderContext {
    // Copies kept while one macroblock is decided: the 16x16 reconstruction,
    // the least-squares 8x8 candidate (pixels and levels) and the
    // directional 8x8 candidate (pixels; its levels stay in levels8).
    uint8_t recon16[256] = {};
    uint8_t reconLs8[64] = {};
    int32_t levelsLs8[64] = {};
    uint8_t reconIntra8[64] = {};
};

struct ModeTrials;  // luma_mode_choice.h

// What a luma decision reads and writes: the luma plane, the block maps
// (records and ReconMap), the coding parameters, how hard the pass searches,
// the pass (coder with its models, prediction buffers, quantiser tables) and
// the encoder's working storage; with `trials`, the mode choosers of a pass
// that measures rates try the modes side by side.
struct LumaEncoder {
    Plane& luma;
    BlockMaps& maps;
    const CodingParams& params;
    const EncoderSearch& search;
    CodingPass& pass;
    LumaEncoderContext& work;
    ModeTrials* trials = nullptr;
};

}  // namespace zavro
