// The state of one run: its coding parameters, geometry, picture and block
// maps, side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"

namespace zavro {

struct CodecState {
    CodingParams params;
    FrameGeometry geometry;
    Picture picture;
    BlockMaps maps;
};

// Sets the geometry from its width, height and params.fullChroma.
void computeGeometry(CodecState& state);

// Allocates (zero-filled) the picture, the two record arrays and the
// ReconMap for the current geometry. Returns false when the memory cannot be
// had.
bool allocatePlanes(CodecState& state);

// Makes `to` a copy of `from` with storage of its own: the same settings,
// planes, records and ReconMap. Returns false when the memory cannot be had.
bool copyState(const CodecState& from, CodecState& to);

// Zeroes the ReconMap before a pass that codes luma.
void clearReconMap(CodecState& state);

}  // namespace zavro
