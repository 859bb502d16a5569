// The chroma block layer: one record per 8x8 position for the Cr and Cb
// blocks, the decoder of both planes and the reconstruction shared with the
// encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "syntax/coding_pass.h"
#include "syntax/syntax_elements.h"

namespace zavro {

// Whether a pass infers flat chroma positions at all: a stream's passes
// unless it is an mseMode stream; never an orientation trial.
inline bool infersFlatChroma(const CodingParams& params) {
    return params.mseMode == 0 && params.orientationTrial == 0;
}

// Kind-6 inference for the chroma position (x, y): a pass that infers flat
// positions, not in the top row or left column, and the positions
// upper-left, above and left have no coded levels in either plane. Inline:
// the decoder asks at every position.
inline bool isFlatChromaBlock(const BlockMaps& maps, const CodingParams& params, int x, int y) {
    if (!infersFlatChroma(params) || x < 8 || y < 8) return false;
    const int neighbours[3][2] = {{x - 8, y - 8}, {x, y - 8}, {x - 8, y}};
    for (const auto& n : neighbours) {
        const ChromaBlockInfo& b = chromaBlockAt(maps, n[0], n[1]);
        if (b.codedCr != 0 || b.codedCb != 0) return false;
    }
    return true;
}

// Codes the chroma position (x, y) as its record (the flat choices or the
// mode) and the pass's levelsCr / levelsCb hold it, in the order the decoder
// reads it: the encoder's half of the one chroma syntax, whose reader is
// decodeChromaPlanes. `flat` is isFlatChromaBlock at (x, y), which both
// sides evaluate once before the position is coded (it reads only earlier
// positions); it sets the kind. The record's elements are recorded again as
// they are coded.
void writeChromaPosition(BlockMaps& maps, Writing out, LevelBuffers& levels, int x, int y, bool flat);

// Reconstructs the Cr and then the Cb block at (x, y) from pass.pred
// (predCr slot modeCr, predCb slot modeCb) and the levels (raster order,
// not modified), with the dequantisation of params.chromaQp.
void reconstructChroma(Picture& picture, const CodingParams& params, CodingPass& pass, int x, int y, int modeCr,
                       int modeCb, std::span<const int32_t, 64> levelsCr, std::span<const int32_t, 64> levelsCb);

// Conceals the chroma position (x, y), whose data the stream does not have:
// the DC prediction of each plane from its reconstructed neighbours (128
// with none), no residual, recorded as a kind-3 position in DC mode with
// neither plane coded. The same rule as concealMacroblock.
void concealChroma(Picture& picture, BlockMaps& maps, CodingPass& pass, int x, int y);

// Decodes and reconstructs every chroma position into crPlane and cbPlane,
// filling the chroma records. Called after decodeLumaPlane, never for a
// greyscale stream. Once the coder is past the end of its data the position
// being decoded and all later ones are concealed. Returns the number of
// positions decoded from the stream.
size_t decodeChromaPlanes(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass);

// The same decode split over two tasks, with the same result: read() on one
// reads every position's syntax (as decodeChromaPlanes does, records
// included) row by row of positions; reconstruct() on another reconstructs
// each row as soon as it is read, in raster order on a pass of its own, slot
// for slot as decodeChromaPlanes does, and runs rowsDone(n) once it has the
// first n rows. read() returns the number of positions decoded from the
// stream; when it throws, reconstruct() stops at the first row it did not
// read.
class ChromaBehindSyntax {
public:
    ChromaBehindSyntax(Picture& picture, BlockMaps& maps, const CodingParams& params, const CodingPass& pass);
    ~ChromaBehindSyntax();
    size_t read(CodingPass& pass);
    void reconstruct(const std::function<void(int rows)>& rowsDone = {});

private:
    struct Rows;
    std::unique_ptr<Rows> rows_;
};

}  // namespace zavro
