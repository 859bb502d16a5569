#include "predict/chroma_predict.h"

#include "predict/intra_core.h"

namespace zavro {

namespace {
inline bool insideChroma(const CodecState& s, int x, int y) {
    return x >= 0 && y >= 0 && x + 8 <= s.geometry.chromaWidth && y + 8 <= s.geometry.chromaHeight;
}
}  // namespace

void predictChroma(const CodecState& state, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    if (!insideChroma(state, x, y)) return intra::refuse(mode, buffers.validChroma);
    // Chroma is reconstructed in raster order: position alone decides.
    const bool above = y > 0, left = x > 0;
    const bool aboveRight = above && x + 16 <= state.geometry.chromaWidth;
    const size_t stride = size_t(state.geometry.chromaWidth);
    intra::References<8> raw;
    intra::gather<8>(raw, state.picture.cr.data, stride, x, y, above, left, aboveRight);
    intra::serve<8>(intra::smooth<8>(raw, intra::kSmoothChroma), mode, buffers.predCr, buffers.validChroma);
    intra::gather<8>(raw, state.picture.cb.data, stride, x, y, above, left, aboveRight);
    intra::serve<8>(intra::smooth<8>(raw, intra::kSmoothChroma), mode, buffers.predCb, buffers.validChroma);
}

void predictFlatChroma(const CodecState& state, PredictionBuffers& buffers, int x, int y) {
    if (x < 8 || y < 8 || !insideChroma(state, x, y)) {
        for (int m = 0; m < 6; ++m) buffers.validChroma[m] = 0;
        return;
    }
    const size_t stride = size_t(state.geometry.chromaWidth);
    intra::flatSlots<8>(intra::flatDc(state.picture.cr.data, stride, x, y), buffers.predCr, buffers.validChroma);
    intra::flatSlots<8>(intra::flatDc(state.picture.cb.data, stride, x, y), buffers.predCb, buffers.validChroma + 3);
}

}  // namespace zavro
