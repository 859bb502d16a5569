// The luma macroblock layer: syntax order of a macroblock, the decoder of the
// luma plane, and the block reconstructions that encoder and decoder share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"
#include "syntax/coding_pass.h"
#include "syntax/syntax_elements.h"

namespace zavro {

// Whether the macroblocks of a pass code a split flag: in the base variant
// (kVariantZA); the detail variant splits every macroblock, and only it has
// the low-contrast kind. The encoder decides by the same rule: an orientation
// trial, which codes the base form whatever its run writes, is a ZA pass.
inline bool hasSplitFlag(const CodingParams& params) { return params.streamVariant == kVariantZA; }

// Codes the macroblock at (x, y) as its record and the pass's level buffers
// (levels16, levels8, levels4) hold it, in the order the decoder reads it:
// the encoder's half of the one macroblock syntax, whose reader is the luma
// decoders' below. The record's elements are recorded again as they are
// coded (the contexts of later elements read them); the ReconMap and the
// plane are left alone.
void writeMacroblock(BlockMaps& maps, const CodingParams& params, Writing out, LevelBuffers& levels, int x, int y);

// Kind-6 inference for the 8x8 block at (x, y): both the block above and the
// block to the left lie in split macroblocks, are of kind 5 or 6 and have no
// coded levels (never in the top row or left column). Inline: the decoder
// and the encoder ask at every 8x8 block.
inline bool isFlatLumaBlock(const BlockMaps& maps, int x, int y) {
    if (x < 8 || y < 8) return false;
    const int neighbours[2][2] = {{x, y - 8}, {x - 8, y}};
    for (const auto& n : neighbours) {
        const MacroblockInfo& mb = macroblockAt(maps, n[0], n[1]);
        const int i = block8Index(n[0], n[1]);
        const int kind = mb.blockKind[i];
        if (mb.split != 1) return false;
        if (kind != KindLowContrast8 && kind != KindFlat8) return false;
        if ((mb.codedMask8 >> i) & 1) return false;
    }
    return true;
}

// Marks the size x size square at (x, y) as reconstructed in the ReconMap.
void markReconstructed(ReconMap& map, int x, int y, int size);

// Reconstruct a block into the luma plane from pass.pred (the slot of the
// given mode) and its levels (raster order, not modified), with the
// dequantisation of params.lumaQp. reconstruct8 takes the floating-point
// path in optimised streams; weighted selects the dequantisation of kinds 5
// and 6. Mode LeastSquares is the least-squares slot; for kind-6 blocks the mode is the
// flat choice 0..2.
void reconstruct16(Plane& luma, const CodingParams& params, CodingPass& pass, int x, int y, int mode,
                   std::span<const int32_t, 256> levels);
void reconstruct8(Plane& luma, const CodingParams& params, CodingPass& pass, int x, int y, int mode,
                  std::span<const int32_t, 64> levels, bool weighted);

// The two halves of reconstruct16: the inverse transform of the levels
// (bounded to an absolute sum of kLevelSumLimit16 first, so that every sum
// of inverse16x16, at most 90 * 90 per level, stays in 32 bits) and the
// dequantisation step of the residual. While the levels' absolute sum is
// within the limit the transform is exact and linear: level v at row r,
// column c adds v * matrix16[r][a] * matrix16[c][b] at (a, b).
constexpr int64_t kLevelSumLimit16 = int64_t(1) << 18;
void inverseLevels16(std::span<const int32_t, 256> levels, int32_t block[256]);
int64_t dequantStep16(const CodingParams& params);
void reconstruct4(Plane& luma, const CodingParams& params, CodingPass& pass, int x, int y, int mode,
                  std::span<const int32_t, 16> levels);

// Conceals the macroblock at (x, y), whose data the stream does not have:
// its 16x16 DC prediction from the reconstructed neighbours (128 with none),
// no residual, recorded as an unsplit macroblock without coded levels. DC is
// the one mode that needs no neighbour and draws no edge of its own into the
// missing area; the post-filter smooths the steps between the flat blocks.
void concealMacroblock(Picture& picture, BlockMaps& maps, CodingPass& pass, int x, int y);

// Decodes and reconstructs every macroblock of the luma plane from
// pass.decoder, filling the macroblock records and the ReconMap (which must be
// clear when the call starts). Once the coder is past the end of its data
// the macroblock being decoded and all later ones are concealed. Returns the
// number of macroblocks decoded from the stream.
size_t decodeLumaPlane(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass);

// The same decode with the same result on a pool: the whole plane's syntax
// is read first, then the macroblock rows are reconstructed as a wavefront,
// each row a fixed number of macroblocks behind the row above. `alongside`,
// when given, runs as one more task once the syntax is read (the decoder
// passes the chroma decode, which reads on from pass.decoder); the rows use
// their own prediction buffers. A picture whose blocks read prediction slots
// not formed for them (modes their position cannot form, in damaged streams)
// is reconstructed again in raster order, so that it too is the raster
// decode's.
//
// Each row lane holds about 1 MB of work areas: past one lane per
// pixelsPerLane pixels (two lanes at least), a small picture's decode would
// hold more than twice the memory of one lane's. The tests and the fuzz
// targets pass a small value to run several lanes on small pictures.
constexpr size_t kDecodePixelsPerLane = 40000;
// The row lanes of a wavefront over the whole plane on a pool of `threads`:
// at most one a thread and one a row, one per pixelsPerLane pixels (two at
// least), and no more than the row lag keeps busy at once.
int wavefrontLanes(const FrameGeometry& geometry, int threads, size_t pixelsPerLane = kDecodePixelsPerLane);
size_t decodeLumaPlaneOnPool(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                             ThreadPool& pool, const std::function<void()>& alongside = {},
                             size_t pixelsPerLane = kDecodePixelsPerLane);

// The same decode with the same result on a pool, for a stream whose blocks
// are mostly cheap to reconstruct: each macroblock is reconstructed as soon
// as its syntax is read, as decodeLumaPlane does, until the first macroblock
// with a least-squares block; from there on the rest of the plane's syntax is
// read first and its macroblocks reconstructed as a wavefront, as
// decodeLumaPlaneOnPool does. `alongside` runs once the syntax is read.
size_t decodeLumaPlaneOnPoolFromLeastSquares(Picture& picture, BlockMaps& maps, const CodingParams& params,
                                             CodingPass& pass, ThreadPool& pool,
                                             const std::function<void()>& alongside = {},
                                             size_t pixelsPerLane = kDecodePixelsPerLane);

// How many macroblock rows above it a macroblock row's reconstruction reads
// at most (the least-squares windows reach kLsHalf8 + 1 pixel rows up).
constexpr int kRowsReadAbove = 2;

// The same decode with the same result on a pool, for a large plain stream,
// whose time goes to reading the syntax, which stays in order: one task
// reads the syntax row by row, then runs `alongside` (the decoder passes the
// chroma decode, which reads on from pass.coder); a second task reconstructs
// each macroblock row as soon as it is read, in raster order on a pass of its
// own, block for block as decodeLumaPlane does (damaged streams included).
// rowsDone(n), when given, runs on that second task each time it has
// reconstructed the first n rows (n = 1, 2, ...), and `behind` once it is
// done with them (the decoder passes the chroma reconstruction behind the
// chroma decode's reading). From the first macroblock with a least-squares
// block on, the rest of the plane is reconstructed as a wavefront once its
// syntax is read, as decodeLumaPlaneOnPoolFromLeastSquares does; those rows
// are not reported. `pixelsPerLane` as there.
size_t decodeLumaPlaneBehindSyntax(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                                   ThreadPool& pool, const std::function<void()>& alongside = {},
                                   const std::function<void(int rows)>& rowsDone = {},
                                   const std::function<void()>& behind = {},
                                   size_t pixelsPerLane = kDecodePixelsPerLane);

// The reconstruction order of the tightest wavefront the lag allows, on the
// caller, one macroblock at a time: each macroblock runs when the row above
// has done just what it must and the row below as much as it may. The same
// result again; the tests use it to check the lag.
size_t decodeLumaPlaneInWavefrontOrder(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass);

}  // namespace zavro
