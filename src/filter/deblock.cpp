/*
 * Smooths block edges in place by cutting them into 8-pixel segments and handing each one to an
 * edge kernel. The plane functions walk macroblocks or 8x8 chroma blocks in raster order, choose
 * which edges apply and pass them to the segment functions, which look up the strength row and
 * locate the pixels. Later segments read pixels that earlier ones changed, so the order of blocks
 * and of directions within a block is part of the result.
 */
#include "filter/deblock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filter/edge_lines.h"
#include "filter/filter_tables.h"
#include "kernels/kernel_table.h"

namespace zavro {
namespace {

constexpr int kSegmentLength = 8;  // lines of one edge kernel call
constexpr int kReach = 3;  // pixels read on each side of the edge

// For a vertical edge the lines run down from row y and the edge lies before column x; for a
// horizontal edge the two swap. An edge at position 0 lacks the three pixels before it, so it is
// left alone.
void filterChromaPlaneSegment(uint8_t* plane, int planeWidth, int planeHeight, int y, int x,
                              EdgeDirection direction, const ChromaEdgeStrength& s) {
    EdgeLines g;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = direction == VerticalEdge ? x : y;
    if (!locateEdgeLines(plane, planeWidth, planeHeight, direction, start, edgePos, kSegmentLength, kReach, g))
        return;
    kernels().deblockChromaEdge(g.firstQ0, g.across, g.along, s);
}

// A macroblock whose split is 0 has no inner 4-pixel edges, whatever its blockKind entries hold.
bool isInner(const MacroblockInfo& mb, int i) { return mb.split != 0 && mb.blockKind[i] == Kind4x4; }

}  // namespace

// Strength 75 gives h = 37 and row 15: inner bound 50, outer bound 3, edge clip 3 and side clip 1.
// Strengths up to 43 give h <= 21 and change nothing.
void deblockLumaSegment(Plane& luma, int strength, int y, int x, EdgeDirection direction, int offset) {
    // The strength is the quality index (0..100); a larger value is treated
    // as the strongest table row.
    const int h = std::min(strength >> 1, kLumaDeblockLastH);
    if (h < kLumaDeblockFirstH) return;
    const int row = h - kLumaDeblockFirstH;
    const LumaEdgeStrength s{lumaInnerBound[row], lumaOuterBound[row], lumaEdgeClip[row], lumaSideClip[row]};
    EdgeLines g;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = (direction == VerticalEdge ? x : y) + 4 * offset;
    if (!locateEdgeLines(luma.data, luma.width, luma.height, direction, start, edgePos, kSegmentLength, kReach, g))
        return;
    kernels().deblockLumaEdge(g.firstQ0, g.across, g.along, s);
}

namespace {

// The chroma edge strength of chromaQp; false when the chroma is not filtered.
bool chromaStrength(int chromaQp, ChromaEdgeStrength& s) {
    // For chromaQp 60, h is 30 and row 12, giving ramp bound 11, flat bound 2 and clip 3. The flat
    // bound is looked up by h itself, not by row. When false is returned s is not set, so callers
    // must test the result first.
    const int h = std::min(chromaQp >> 1, kChromaDeblockLastH);
    if (h < kChromaDeblockFirstH) return false;
    const int row = h - kChromaDeblockFirstH;
    s = ChromaEdgeStrength{chromaRampBound[row], chromaFlatBound(h), chromaEdgeClip[row]};
    return true;
}

}  // namespace

void deblockChromaSegment(Plane& cr, Plane& cb, int chromaQp, int y, int x, EdgeDirection direction) {
    ChromaEdgeStrength s;
    if (!chromaStrength(chromaQp, s)) return;
    filterChromaPlaneSegment(cr.data, cr.width, cr.height, y, x, direction, s);
    filterChromaPlaneSegment(cb.data, cb.width, cb.height, y, x, direction, s);
}

void deblockChromaPlane(Plane& plane, int chromaQp) { deblockChromaRows(plane, chromaQp, 0, plane.height >> 3); }

// Rows are counted from the top of the plane, not from the start of the call. With first = 2 the
// walk starts at y = 16 and its top edges still change rows 13 to 15, so the rows before must
// already be filtered. Out-of-range bounds are clamped, and a partial block row at the bottom is
// not visited.
void deblockChromaRows(Plane& plane, int chromaQp, int first, int end) {
    ChromaEdgeStrength s;
    if (!chromaStrength(chromaQp, s) || plane.data == nullptr) return;
    const int last = std::min(end, plane.height >> 3);
    for (int y = 8 * std::max(0, first); y < 8 * last; y += 8)
        for (int x = 0; x + 8 <= plane.width; x += 8) {
            if (x > 0) filterChromaPlaneSegment(plane.data, plane.width, plane.height, y, x, VerticalEdge, s);
            if (y > 0) filterChromaPlaneSegment(plane.data, plane.width, plane.height, y, x, HorizontalEdge, s);
        }
}

void deblockPicture(Picture& picture, const BlockMaps& maps, const CodingParams& params, int strength,
                    ThreadPool* pool) {
    deblockLumaPlane(picture.luma, maps.macroblocks, strength);
    // Greyscale pictures have no chroma to filter.
    if (params.grayscale) return;
    // Luma is finished before this point; only the two chroma planes run side by side.
    parallelFor(pool, 2,
                [&](size_t plane) { deblockChromaPlane(plane == 0 ? picture.cr : picture.cb, params.chromaQp); });
}

void deblockLumaPlane(Plane& luma, std::span<const MacroblockInfo> macroblocks, int strength) {
    deblockLumaRows(luma, macroblocks, strength, 0, luma.height >> 4);
}

// Expects one record for each whole 16x16 macroblock, in raster order: in a plane 64 wide, the
// macroblock at x = 16, y = 32 uses record 2 * 4 + 1 = 9.
void deblockLumaRows(Plane& luma, std::span<const MacroblockInfo> macroblocks, int strength, int first, int end) {
    const int lumaH = std::min(strength >> 1, kLumaDeblockLastH);
    if (lumaH >= kLumaDeblockFirstH && luma.data != nullptr && !macroblocks.empty()) {
        const size_t macroblocksPerRow = size_t(luma.width >> 4);
        const int last = std::min(end, luma.height >> 4);
        for (int y = 16 * std::max(0, first); y < 16 * last; y += 16) {
            for (int x = 0; x + 16 <= luma.width; x += 16) {
                const MacroblockInfo& mb = macroblocks[size_t(y >> 4) * macroblocksPerRow + size_t(x >> 4)];
                // Blocks are numbered 0 and 1 across the top, 2 and 3 across the bottom. The
                // vertical edge at x + 4 therefore crosses blocks 0 and 2, while the horizontal
                // edge at y + 4 crosses 0 and 1.
                const bool inner[4] = {isInner(mb, 0), isInner(mb, 1), isInner(mb, 2), isInner(mb, 3)};
                // Each offset: the first segment (upper or left) then the
                // second (lower or right); 4-pixel edges only inside kind-2
                // 8x8 blocks.
                const bool use[4][2] = {
                    {true, true},
                    {inner[0], inner[2]},
                    {true, true},
                    {inner[1], inner[3]},
                };
                for (int offset = 0; offset < 4; ++offset) {
                    // Only the edge on the picture border is skipped; the edges inside the
                    // macroblock are still filtered.
                    if (offset == 0 && x == 0) continue;
                    if (use[offset][0]) deblockLumaSegment(luma, strength, y, x, VerticalEdge, offset);
                    if (use[offset][1]) deblockLumaSegment(luma, strength, y + 8, x, VerticalEdge, offset);
                }
                const bool useH[4][2] = {
                    {true, true},
                    {inner[0], inner[1]},
                    {true, true},
                    {inner[2], inner[3]},
                };
                // Horizontal edges come after all vertical edges of this macroblock and read the
                // pixels those have changed.
                for (int offset = 0; offset < 4; ++offset) {
                    if (offset == 0 && y == 0) continue;
                    if (useH[offset][0]) deblockLumaSegment(luma, strength, y, x, HorizontalEdge, offset);
                    if (useH[offset][1]) deblockLumaSegment(luma, strength, y, x + 8, HorizontalEdge, offset);
                }
            }
        }
    }
}

// Takes both planes through the same block order as deblockChromaRows, alternating between them at
// each edge. The planes share no pixels, so alternating does not affect either one. The walk
// follows the size of the Cr plane.
void deblockChromaPlanes(Plane& cr, Plane& cb, int chromaQp) {
    if (std::min(chromaQp >> 1, kChromaDeblockLastH) < kChromaDeblockFirstH) return;
    for (int y = 0; y + 8 <= cr.height; y += 8) {
        for (int x = 0; x + 8 <= cr.width; x += 8) {
            if (x > 0) deblockChromaSegment(cr, cb, chromaQp, y, x, VerticalEdge);
            if (y > 0) deblockChromaSegment(cr, cb, chromaQp, y, x, HorizontalEdge);
        }
    }
}

}  // namespace zavro
