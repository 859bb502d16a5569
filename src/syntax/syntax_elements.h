// The mode and flag syntax elements of the block layer: binarisation, model
// and context of every decision other than coefficient levels.
//
// Each element is one function over the coding direction
// (syntax/coding_direction.h): codeX(maps, writing(pass), position, value)
// writes the value, codeX(maps, reading(pass), position) reads one (a reader
// gives no value); both return
// the value coded. Both directions derive the context with the same function
// from the records of the neighbours above and to the left, and both store
// the value in the block's record at once, because later contexts read it.
// Positions are the top-left pixel of the block in its padded plane (luma or
// chroma).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "syntax/coding_direction.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/block_records.h"

namespace zavro {

// --- record lookups --------------------------------------------------------

// Record of the macroblock holding luma pixel (px, py), and of the chroma
// block position holding chroma pixel (px, py). Inline: every context and
// inference looks records up.
inline const MacroblockInfo& macroblockAt(const BlockMaps& maps, int px, int py) {
    assert(px >= 0 && py >= 0 && px < maps.geometry.paddedWidth && py < maps.geometry.paddedHeight);
    return maps.macroblocks[size_t(py >> 4) * size_t(maps.geometry.paddedWidth >> 4) + size_t(px >> 4)];
}
inline MacroblockInfo& macroblockAt(BlockMaps& maps, int px, int py) {
    return const_cast<MacroblockInfo&>(macroblockAt(std::as_const(maps), px, py));
}

inline const ChromaBlockInfo& chromaBlockAt(const BlockMaps& maps, int px, int py) {
    assert(px >= 0 && py >= 0 && px < maps.geometry.chromaWidth && py < maps.geometry.chromaHeight);
    return maps.chromaBlocks[size_t(py >> 3) * size_t(maps.geometry.chromaWidth >> 3) + size_t(px >> 3)];
}
inline ChromaBlockInfo& chromaBlockAt(BlockMaps& maps, int px, int py) {
    return const_cast<ChromaBlockInfo&>(chromaBlockAt(std::as_const(maps), px, py));
}

// Index of the 8x8 block (2 * row + column) and of the 4x4 block
// (4 * row + column) holding pixel (px, py) inside its macroblock.
constexpr int block8Index(int px, int py) { return 2 * ((py & 15) >> 3) + ((px & 15) >> 3); }
constexpr int block4Index(int px, int py) { return 4 * ((py & 15) >> 2) + ((px & 15) >> 2); }

// --- predicted modes -------------------------------------------------------

// Predicted intra mode (0..8) of a luma block of any size at (x, y).
int predictLumaMode(const BlockMaps& maps, int x, int y);
// Predicted intra mode (0..8) of the chroma block position at (x, y).
int predictChromaMode(const BlockMaps& maps, int x, int y);

// --- contexts (shared by the encode and decode operations) -----------------

int splitFlagContext(const BlockMaps& maps, int x, int y);           // 0..2
int mb16ModeFlagContext(const BlockMaps& maps, int x, int y);        // 0..3
int mb16CodedContext(const BlockMaps& maps, int x, int y);           // 0..3
int block8TypeContextV0(const BlockMaps& maps, int x, int y);        // 0..8
int block8TypeContextV4First(const BlockMaps& maps, int x, int y);   // 0..3
int block8TypeContextV4Second(const BlockMaps& maps, int x, int y);  // 0..8
int dcOffsetContext(const BlockMaps& maps, int x, int y);            // 0..15
int block8ModeFlagContext(const BlockMaps& maps, int x, int y);      // 0..3
int block8CodedContext(const BlockMaps& maps, int x, int y);         // 0..3
int block4LsFlagContext(const BlockMaps& maps, int x, int y);        // 0..2
int block4ModeFlagContext(const BlockMaps& maps, int x, int y);      // 0..3
int block4CodedContext(const BlockMaps& maps, int x, int y);         // 0..3
int chromaModeFlagContext(const BlockMaps& maps, int x, int y);      // 0..3
// Flat-choice context of one chroma plane (cb = false: Cr, true: Cb).
int chromaDcOffsetContext(const BlockMaps& maps, int x, int y, bool cb);  // 0..15
int chromaCodedCrContext(const BlockMaps& maps, int x, int y);            // 0..3

// --- luma elements ---------------------------------------------------------

// Split flag (streamVariant 0 only). Records `split`.
template <typename Direction>
int codeSplitFlag(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> split = {});

// 16x16 intra mode 0..8 of an unsplit macroblock. Records `mode16`, `mpm16`.
template <typename Direction>
int codeMb16Mode(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> mode = {});

// 16x16 coded flag. Records `coded16`.
template <typename Direction>
int codeMb16Coded(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> coded = {});

// Kind of a non-flat 8x8 block of a split macroblock: 2, 3 or 4, and 5 in
// the detail variant. Records `blockKind`. `variant` (0 or 4) selects the
// binarisation: the decoder passes the stream's variant, the encoder the form
// its pass codes (the orientation trials of a detail-variant run code the
// base form).
template <typename Direction>
int codeBlock8Type(BlockMaps& maps, Direction d, int x, int y, int variant, Given<Direction, int> kind = {});

// Choice of a flat (kind 6) luma 8x8 block: 0 DC, 1 DC - 1, 2 DC + 1.
// Records `dcOffset`.
template <typename Direction>
int codeDcOffset(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> choice = {});

// Least-squares flag of a kind-5 block. Records the bit of `lsMask8`; a 1 sets
// `mode8` to LeastSquares (and leaves the block's `mpmMask8` bit clear).
template <typename Direction>
int codeBlock8LsFlag(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> flag = {});

// 8x8 intra mode 0..8. Records `mode8` and the bit of `mpmMask8`.
template <typename Direction>
int codeBlock8Mode(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> mode = {});

// 8x8 coded flag (kinds 3 to 6). Records the bit of `codedMask8`.
template <typename Direction>
int codeBlock8Coded(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> coded = {});

// 4x4 least-squares flag. Records the bit of `lsMask4`; a 1 sets `mode4` to LeastSquares
// (and leaves the block's `mpmMask4` bit clear).
template <typename Direction>
int codeBlock4LsFlag(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> flag = {});

// 4x4 intra mode 0..8. Records `mode4` and the bit of `mpmMask4`.
template <typename Direction>
int codeBlock4Mode(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> mode = {});

// 4x4 coded flag. Records the bit of `codedMask4`.
template <typename Direction>
int codeBlock4Coded(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> coded = {});

// --- chroma elements (positions in the chroma plane) -----------------------

// Chroma intra mode 0..8 of a kind-3 position. Records `mode`, `mpm`.
template <typename Direction>
int codeChromaMode(BlockMaps& maps, Direction d, int x, int y, Given<Direction, int> mode = {});

struct ChromaPair {
    int cr = 0;
    int cb = 0;
};

// Flat choices of a kind-6 position, Cr then Cb. Records `dcOffsetCr`,
// `dcOffsetCb` and sets `mpm` to 0.
template <typename Direction>
ChromaPair codeChromaDcOffsets(BlockMaps& maps, Direction d, int x, int y, Given<Direction, ChromaPair> choice = {});

// Coded flags, Cr then Cb (the Cb context is the Cr flag of the same block).
// Records `codedCr`, `codedCb`.
template <typename Direction>
ChromaPair codeChromaCoded(BlockMaps& maps, Direction d, int x, int y, Given<Direction, ChromaPair> coded = {});
// Codes the two flags exactly as codeChromaCoded writes them but records nothing
// (for candidate codings that are rewound).
void codeChromaCodedFlags(const BlockMaps& maps, Writing out, int x, int y, int codedCr, int codedCb);

}  // namespace zavro
