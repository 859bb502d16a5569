#include "predict/intra.h"

#include "predict/intra_core.h"

namespace zavro {

namespace {

inline bool reconstructed(const CodecState& s, int x, int y) {
    return s.maps.reconMap[size_t(y) * size_t(s.geometry.paddedWidth) + size_t(x)] != 0;
}

inline bool insideLuma(const CodecState& s, int x, int y, int n) {
    return x >= 0 && y >= 0 && x + n <= s.geometry.paddedWidth && y + n <= s.geometry.paddedHeight;
}

template <int N>
intra::References<N> lumaReferences(const CodecState& s, int x, int y) {
    const bool above = y > 0 && reconstructed(s, x, y - 1);
    const bool left = x > 0 && reconstructed(s, x - 1, y);
    const bool aboveRight = above && x + 2 * N <= s.geometry.paddedWidth && reconstructed(s, x + N, y - 1);
    intra::References<N> raw;
    intra::gather<N>(raw, s.picture.luma.data, size_t(s.geometry.paddedWidth), x, y, above, left, aboveRight);
    return raw;
}

}  // namespace

void predictIntra16(const CodecState& state, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    if (!insideLuma(state, x, y, 16)) return intra::refuse(mode, buffers.valid16);
    const auto ref = intra::smooth<16>(lumaReferences<16>(state, x, y), intra::kSmooth16);
    intra::serve<16>(ref, mode, buffers.pred16, buffers.valid16);
}

void predictIntra8(const CodecState& state, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    if (!insideLuma(state, x, y, 8)) return intra::refuse(mode, buffers.valid8);
    const auto ref = intra::smooth<8>(lumaReferences<8>(state, x, y), intra::kSmooth8);
    intra::serve<8>(ref, mode, buffers.pred8, buffers.valid8);
}

void predictIntra4(const CodecState& state, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    if (!insideLuma(state, x, y, 4)) return intra::refuse(mode, buffers.valid4);
    // 4x4 blocks use the raw references.
    const auto ref = lumaReferences<4>(state, x, y);
    intra::serve<4>(ref, mode, buffers.pred4, buffers.valid4);
}

void predictFlat8(const CodecState& state, PredictionBuffers& buffers, int x, int y) {
    if (x < 8 || y < 8 || !insideLuma(state, x, y, 8)) {
        for (int m = 0; m < 3; ++m) buffers.valid8[m] = 0;
        return;
    }
    const int dc = intra::flatDc(state.picture.luma.data, size_t(state.geometry.paddedWidth), x, y);
    intra::flatSlots<8>(dc, buffers.pred8, buffers.valid8);
}

}  // namespace zavro
