/*
 * Turns reconstructed luma neighbours into predictions: each request is checked, the edges are
 * gathered with their availability, smoothed where the block size calls for it, and served into
 * the slots and flags for that size. Blocks must be requested after their neighbours are written
 * to the plane and marked in the map. The flat 8x8 path shares slots 0..2 with the directional
 * modes, so whichever runs last owns them.
 */
#include "predict/intra.h"

#include "predict/intra_core.h"

namespace zavro {

namespace {

template <int N>
intra::References<N> lumaReferences(const Plane& luma, const ReconMap& map, int x, int y) {
    // The position tests come first, so the map is not asked about negative coordinates. One pixel
    // answers for the whole side.
    const bool above = y > 0 && map.reconstructed(x, y - 1);
    const bool left = x > 0 && map.reconstructed(x - 1, y);
    // The above-right block can lie inside the plane and still not be reconstructed, hence both
    // tests. For N = 8 and width 32, x = 24 fails the first.
    const bool aboveRight = above && x + 2 * N <= luma.width && map.reconstructed(x + N, y - 1);
    intra::References<N> raw;
    intra::gather<N>(raw, luma.data, luma.stride, x, y, above, left, aboveRight);
    return raw;
}

}  // namespace

void predictIntra16(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    if (!luma.holds(x, y, 16)) return intra::refuse(mode, buffers.valid16);
    const auto ref = intra::smooth<16, intra::kSmooth16>(lumaReferences<16>(luma, map, x, y));
    intra::serve<16>(ref, mode, buffers.pred16, buffers.valid16);
}

void predictIntra8(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    if (!luma.holds(x, y, 8)) return intra::refuse(mode, buffers.valid8);
    const auto ref = intra::smooth<8, intra::kSmooth8>(lumaReferences<8>(luma, map, x, y));
    intra::serve<8>(ref, mode, buffers.pred8, buffers.valid8);
}

void predictIntra4(const Plane& luma, const ReconMap& map, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    if (!luma.holds(x, y, 4)) return intra::refuse(mode, buffers.valid4);
    // 4x4 blocks use the raw references.
    const auto ref = lumaReferences<4>(luma, map, x, y);
    intra::serve<4>(ref, mode, buffers.pred4, buffers.valid4);
}

void predictFlat8(const Plane& luma, PredictionBuffers& buffers, int x, int y) {
    // The map is not consulted, so the caller must know that both neighbours are reconstructed.
    if (x < 8 || y < 8 || !luma.holds(x, y, 8)) {
        for (int m = 0; m < 3; ++m) buffers.valid8[m] = 0;
        return;
    }
    const int dc = intra::flatDc(luma.data, luma.stride, x, y);
    // Slot 1 is refused at dc = 0 and slot 2 at dc = 255.
    intra::flatSlots<8>(dc, buffers.pred8, buffers.valid8);
}

}  // namespace zavro
