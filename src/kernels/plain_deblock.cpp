// Plain forms of the deblocking edge filters.
#include <cstdlib>

#include "kernels/plain_kernels.h"

namespace zavro::plain {

namespace {

constexpr int kEdgeLines = 8;

// Expects bound >= 0; the range is symmetric about zero.
inline int32_t clampTo(int32_t v, int32_t bound) { return v < -bound ? -bound : (v > bound ? bound : v); }

// All six samples are read before the first write, so the changes to p1 and q1 below don't feed
// into the step d across the edge.
void lumaLine(uint8_t* q0Pixel, ptrdiff_t across, const LumaEdgeStrength& s) {
    const int32_t p2 = q0Pixel[-3 * across];
    const int32_t p1 = q0Pixel[-2 * across];
    const int32_t p0 = q0Pixel[-across];
    const int32_t q0 = q0Pixel[0];
    const int32_t q1 = q0Pixel[across];
    const int32_t q2 = q0Pixel[2 * across];
    // The comparison is >=, so an innerBound of 0 leaves the line untouched.
    if (std::abs(p1 - p0) >= s.innerBound || std::abs(q1 - q0) >= s.innerBound) return;
    int32_t clip = s.edgeClip;
    const int32_t average = (p0 + q0 + 1) >> 1;
    if (std::abs(p2 - p0) < s.outerBound) {
        // Moves p1 towards the mean of p2 and the edge average, by at most sideClip. Each side
        // that passes its test also widens the clip of the edge step by one, up to edgeClip + 2.
        q0Pixel[-2 * across] = clipPixel(p1 + clampTo((p2 + average - 2 * p1) >> 1, s.sideClip));
        ++clip;
    }
    if (std::abs(q2 - q0) < s.outerBound) {
        q0Pixel[across] = clipPixel(q1 + clampTo((q2 + average - 2 * q1) >> 1, s.sideClip));
        ++clip;
    }
    // With p1 = p0 = 100 and q0 = q1 = 110, d = (-30 + 80 + 8) >> 4 = 3, giving 103 and 107 if
    // clip allows 3.
    const int32_t d = clampTo((3 * (p1 - q1) + 8 * (q0 - p0) + 8) >> 4, clip);
    q0Pixel[-across] = clipPixel(p0 + d);
    q0Pixel[0] = clipPixel(q0 - d);
}

void chromaLine(uint8_t* q0Pixel, ptrdiff_t across, const ChromaEdgeStrength& s) {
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
        // With p2 = 100 and q2 = 108, e = 8 and the four pixels become 102, 104, 104, 106.
        q0Pixel[-2 * across] = clipPixel(p2 + ((e + 2) >> 2));
        q0Pixel[-across] = clipPixel(p2 + ((2 * e + 2) >> 2));
        q0Pixel[0] = clipPixel(q2 - ((2 * e + 2) >> 2));
        q0Pixel[across] = clipPixel(q2 - ((e + 2) >> 2));
        return;
    }
    // Otherwise only the two pixels at the edge change, by the same clipped amount in opposite
    // directions.
    const int32_t d = clampTo((16 * (q0 - p0) + 5 * (p1 - q1) + 16) >> 5, s.edgeClip);
    q0Pixel[-across] = clipPixel(p0 + d);
    q0Pixel[0] = clipPixel(q0 - d);
}

}  // namespace

// Swapping the two steps turns the filter: across = 1 with along = the row stride treats a
// vertical edge, the reverse a horizontal one.
void deblockLumaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const LumaEdgeStrength& strength) {
    for (int i = 0; i < kEdgeLines; ++i, q0 += along) lumaLine(q0, across, strength);
}

void deblockChromaEdge(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, const ChromaEdgeStrength& strength) {
    for (int i = 0; i < kEdgeLines; ++i, q0 += along) chromaLine(q0, across, strength);
}

}  // namespace zavro::plain
