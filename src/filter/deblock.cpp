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

void filterChromaPlaneSegment(uint8_t* plane, int planeWidth, int planeHeight, int y, int x,
                              EdgeDirection direction, const ChromaEdgeStrength& s) {
    EdgeLines g;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = direction == VerticalEdge ? x : y;
    if (!locateEdgeLines(plane, planeWidth, planeHeight, direction, start, edgePos, kSegmentLength, kReach, g))
        return;
    kernels().deblockChromaEdge(g.firstQ0, g.across, g.along, s);
}

bool isInner(const MacroblockInfo& mb, int i) { return mb.split != 0 && mb.blockKind[i] == Kind4x4; }

}  // namespace

void deblockLumaSegment(CodecState& state, int strength, int y, int x, EdgeDirection direction,
                        int offset) {
    // The strength is the quality index (0..100); a larger value is treated
    // as the strongest table row.
    const int h = std::min(strength >> 1, kLumaDeblockLastH);
    if (h < kLumaDeblockFirstH) return;
    const int row = h - kLumaDeblockFirstH;
    const LumaEdgeStrength s{lumaInnerBound[row], lumaOuterBound[row], lumaEdgeClip[row], lumaSideClip[row]};
    EdgeLines g;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = (direction == VerticalEdge ? x : y) + 4 * offset;
    if (!locateEdgeLines(state.picture.luma.data, state.geometry.paddedWidth, state.geometry.paddedHeight, direction,
                         start, edgePos, kSegmentLength, kReach, g))
        return;
    kernels().deblockLumaEdge(g.firstQ0, g.across, g.along, s);
}

void deblockChromaSegment(CodecState& state, int y, int x, EdgeDirection direction) {
    const int h = std::min(state.params.chromaQp >> 1, kChromaDeblockLastH);
    if (h < kChromaDeblockFirstH) return;
    const int row = h - kChromaDeblockFirstH;
    const ChromaEdgeStrength s{chromaRampBound[row], chromaFlatBound(h), chromaEdgeClip[row]};
    filterChromaPlaneSegment(state.picture.cr.data, state.geometry.chromaWidth, state.geometry.chromaHeight, y, x,
                             direction, s);
    filterChromaPlaneSegment(state.picture.cb.data, state.geometry.chromaWidth, state.geometry.chromaHeight, y, x,
                             direction, s);
}

void deblockPicture(CodecState& state, int strength) {
    deblockLumaPlane(state, strength);
    deblockChromaPlanes(state);
}

void deblockLumaPlane(CodecState& state, int strength) {
    const int lumaH = std::min(strength >> 1, kLumaDeblockLastH);
    if (lumaH >= kLumaDeblockFirstH && state.picture.luma.data != nullptr && state.maps.macroblocks.data() != nullptr) {
        const size_t macroblocksPerRow = size_t(state.geometry.paddedWidth >> 4);
        for (int y = 0; y + 16 <= state.geometry.paddedHeight; y += 16) {
            for (int x = 0; x + 16 <= state.geometry.paddedWidth; x += 16) {
                const MacroblockInfo& mb = state.maps.macroblocks[size_t(y >> 4) * macroblocksPerRow + size_t(x >> 4)];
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
                    if (offset == 0 && x == 0) continue;
                    if (use[offset][0]) deblockLumaSegment(state, strength, y, x, VerticalEdge, offset);
                    if (use[offset][1]) deblockLumaSegment(state, strength, y + 8, x, VerticalEdge, offset);
                }
                const bool useH[4][2] = {
                    {true, true},
                    {inner[0], inner[1]},
                    {true, true},
                    {inner[2], inner[3]},
                };
                for (int offset = 0; offset < 4; ++offset) {
                    if (offset == 0 && y == 0) continue;
                    if (useH[offset][0]) deblockLumaSegment(state, strength, y, x, HorizontalEdge, offset);
                    if (useH[offset][1]) deblockLumaSegment(state, strength, y, x + 8, HorizontalEdge, offset);
                }
            }
        }
    }
}

void deblockChromaPlanes(CodecState& state) {
    // Greyscale pictures have no chroma to filter.
    if (state.params.grayscale) return;
    if (std::min(state.params.chromaQp >> 1, kChromaDeblockLastH) < kChromaDeblockFirstH) return;
    for (int y = 0; y + 8 <= state.geometry.chromaHeight; y += 8) {
        for (int x = 0; x + 8 <= state.geometry.chromaWidth; x += 8) {
            if (x > 0) deblockChromaSegment(state, y, x, VerticalEdge);
            if (y > 0) deblockChromaSegment(state, y, x, HorizontalEdge);
        }
    }
}

}  // namespace zavro
