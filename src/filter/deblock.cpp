#include "filter/deblock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "filter/edge_lines.h"
#include "filter/filter_tables.h"

namespace zavro {
namespace {

constexpr int kSegmentLength = 8;
constexpr int kReach = 3;  // pixels read on each side of the edge

struct LumaStrength {
    int32_t innerBound, outerBound, edgeClip, sideClip;
};

void filterLumaLine(uint8_t* q0Pixel, ptrdiff_t across, const LumaStrength& s) {
    const int32_t p2 = q0Pixel[-3 * across];
    const int32_t p1 = q0Pixel[-2 * across];
    const int32_t p0 = q0Pixel[-across];
    const int32_t q0 = q0Pixel[0];
    const int32_t q1 = q0Pixel[across];
    const int32_t q2 = q0Pixel[2 * across];
    if (std::abs(p1 - p0) >= s.innerBound || std::abs(q1 - q0) >= s.innerBound) return;
    int32_t clip = s.edgeClip;
    const int32_t average = (p0 + q0 + 1) >> 1;
    if (std::abs(p2 - p0) < s.outerBound) {
        q0Pixel[-2 * across] = clipPixel(p1 + std::clamp((p2 + average - 2 * p1) >> 1, -s.sideClip, s.sideClip));
        ++clip;
    }
    if (std::abs(q2 - q0) < s.outerBound) {
        q0Pixel[across] = clipPixel(q1 + std::clamp((q2 + average - 2 * q1) >> 1, -s.sideClip, s.sideClip));
        ++clip;
    }
    const int32_t d = std::clamp((3 * (p1 - q1) + 8 * (q0 - p0) + 8) >> 4, -clip, clip);
    q0Pixel[-across] = clipPixel(p0 + d);
    q0Pixel[0] = clipPixel(q0 - d);
}

struct ChromaStrength {
    int32_t rampBound, flatBound, edgeClip;
};

void filterChromaLine(uint8_t* q0Pixel, ptrdiff_t across, const ChromaStrength& s) {
    const int32_t p2 = q0Pixel[-3 * across];
    const int32_t p1 = q0Pixel[-2 * across];
    const int32_t p0 = q0Pixel[-across];
    const int32_t q0 = q0Pixel[0];
    const int32_t q1 = q0Pixel[across];
    const int32_t q2 = q0Pixel[2 * across];
    const int32_t b = s.flatBound;
    if (std::abs(p0 - q0) < s.rampBound && std::abs(p0 - p2) < b && std::abs(p1 - p2) < b &&
        std::abs(q0 - q2) < b && std::abs(q1 - q2) < b) {
        // Both sides nearly flat and a small step: a ramp from p2 to q2.
        const int32_t e = q2 - p2;
        q0Pixel[-2 * across] = clipPixel(p2 + ((e + 2) >> 2));
        q0Pixel[-across] = clipPixel(p2 + ((2 * e + 2) >> 2));
        q0Pixel[0] = clipPixel(q2 - ((2 * e + 2) >> 2));
        q0Pixel[across] = clipPixel(q2 - ((e + 2) >> 2));
        return;
    }
    const int32_t d = std::clamp((16 * (q0 - p0) + 5 * (p1 - q1) + 16) >> 5, -s.edgeClip, s.edgeClip);
    q0Pixel[-across] = clipPixel(p0 + d);
    q0Pixel[0] = clipPixel(q0 - d);
}

void filterChromaPlaneSegment(uint8_t* plane, int planeWidth, int planeHeight, int y, int x,
                              EdgeDirection direction, const ChromaStrength& s) {
    EdgeLines g;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = direction == VerticalEdge ? x : y;
    if (!locateEdgeLines(plane, planeWidth, planeHeight, direction, start, edgePos, kSegmentLength, kReach, g))
        return;
    uint8_t* line = g.firstQ0;
    for (int i = 0; i < kSegmentLength; ++i, line += g.along) filterChromaLine(line, g.across, s);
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
    const LumaStrength s{lumaInnerBound[row], lumaOuterBound[row], lumaEdgeClip[row], lumaSideClip[row]};
    EdgeLines g;
    const int start = direction == VerticalEdge ? y : x;
    const int edgePos = (direction == VerticalEdge ? x : y) + 4 * offset;
    if (!locateEdgeLines(state.lumaPlane, state.paddedWidth, state.paddedHeight, direction, start, edgePos,
                         kSegmentLength, kReach, g))
        return;
    uint8_t* line = g.firstQ0;
    for (int i = 0; i < kSegmentLength; ++i, line += g.along) filterLumaLine(line, g.across, s);
}

void deblockChromaSegment(CodecState& state, int y, int x, EdgeDirection direction) {
    const int h = std::min(state.chromaQp >> 1, kChromaDeblockLastH);
    if (h < kChromaDeblockFirstH) return;
    const int row = h - kChromaDeblockFirstH;
    const ChromaStrength s{chromaRampBound[row], chromaFlatBound(h), chromaEdgeClip[row]};
    filterChromaPlaneSegment(state.crPlane, state.chromaWidth, state.chromaHeight, y, x, direction, s);
    filterChromaPlaneSegment(state.cbPlane, state.chromaWidth, state.chromaHeight, y, x, direction, s);
}

void deblockPicture(CodecState& state, int strength) {
    const int lumaH = std::min(strength >> 1, kLumaDeblockLastH);
    if (lumaH >= kLumaDeblockFirstH && state.lumaPlane != nullptr && state.macroblockInfo != nullptr) {
        const size_t macroblocksPerRow = size_t(state.paddedWidth >> 4);
        for (int y = 0; y + 16 <= state.paddedHeight; y += 16) {
            for (int x = 0; x + 16 <= state.paddedWidth; x += 16) {
                const MacroblockInfo& mb =
                    state.macroblockInfo[size_t(y >> 4) * macroblocksPerRow + size_t(x >> 4)];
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

    // Greyscale pictures have no chroma to filter.
    if (state.grayscale) return;
    if (std::min(state.chromaQp >> 1, kChromaDeblockLastH) < kChromaDeblockFirstH) return;
    for (int y = 0; y + 8 <= state.chromaHeight; y += 8) {
        for (int x = 0; x + 8 <= state.chromaWidth; x += 8) {
            if (x > 0) deblockChromaSegment(state, y, x, VerticalEdge);
            if (y > 0) deblockChromaSegment(state, y, x, HorizontalEdge);
        }
    }
}

}  // namespace zavro
