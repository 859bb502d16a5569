// Deblocking filter: smooths the block edges of a whole reconstructed
// picture, in place, after all blocks are decoded.
#pragma once

#include "filter/edge_lines.h"
#include <span>

#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"

namespace zavro {

// Filters the luma plane (4-pixel edges inside 8x8 blocks of kind 2, every
// 8-pixel edge except the picture's left and top borders) and then, unless
// the picture is greyscale, the 8-pixel edges of both chroma planes. Reads
// split and blockKind of the macroblock records. The luma strength is the
// stream's quality index (0..100), the chroma strength its chromaQp.
// With a pool, the two chroma planes are filtered side by side (they share
// no pixel).
void deblockPicture(Picture& picture, const BlockMaps& maps, const CodingParams& params, int strength,
                    ThreadPool* pool = nullptr);

// Its parts: the luma plane with the macroblock records, and the chroma
// planes with the chroma QP, together or one plane at a time.
void deblockLumaPlane(Plane& luma, std::span<const MacroblockInfo> macroblocks, int strength);
void deblockChromaPlanes(Plane& cr, Plane& cb, int chromaQp);
void deblockChromaPlane(Plane& plane, int chromaQp);

// The luma filter of the macroblock rows first .. end - 1, in raster order:
// rows filtered in order, a few at a time, are the plane's filter. A
// macroblock's edges read and change 3 pixels on each side: pixels of its
// own 16 rows (its vertical edges reach its bottom row) and of the 3 rows
// above it (its top edge), none below it. They need the reconstruction of
// their row and the row above, and no row reconstructed after them may read
// those pixels.
void deblockLumaRows(Plane& luma, std::span<const MacroblockInfo> macroblocks, int strength, int first, int end);

// The same for the rows of 8x8 blocks first .. end - 1 of one chroma plane
// (a block's edges: its own 8 rows and the 3 rows above it).
void deblockChromaRows(Plane& plane, int chromaQp, int first, int end);

// Filters one 8-pixel luma edge segment with the strength of strength >> 1
// (strength: the quality index; a larger value takes the strongest row).
// Vertical: the edge lies between columns x + 4 * offset - 1 and
// x + 4 * offset, rows y .. y + 7. Horizontal: between rows y + 4 * offset - 1
// and y + 4 * offset, columns x .. x + 7. A segment whose three pixels on
// either side do not all lie inside the plane is left alone.
void deblockLumaSegment(Plane& luma, int strength, int y, int x, EdgeDirection direction, int offset);

// Filters the left (vertical) or top (horizontal) 8-pixel edge of the chroma
// block at (x, y) with the strength of chromaQp >> 1, first in the Cr plane,
// then in the Cb plane.
void deblockChromaSegment(Plane& cr, Plane& cb, int chromaQp, int y, int x, EdgeDirection direction);

}  // namespace zavro
