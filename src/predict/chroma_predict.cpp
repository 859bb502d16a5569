/*
 * Runs Cr and then Cb through the shared steps of gathering, smoothing and forming modes. Both
 * passes write the same flags, which agree because availability comes from position alone. The
 * flat path skips smoothing and reuses slots 0..2 and flags 0..5, so it replaces earlier
 * directional results there.
 */
#include "predict/chroma_predict.h"

#include "predict/intra_core.h"

namespace zavro {

void predictChroma(const Plane& cr, const Plane& cb, PredictionBuffers& buffers, int x, int y, int mode) {
    if (mode != AllModes && (mode < 0 || mode >= kIntraModeCount)) return;
    // Only cr is tested, so cb must be at least as large.
    if (!cr.holds(x, y, 8)) return intra::refuse(mode, buffers.validChroma);
    // Chroma is reconstructed in raster order: position alone decides.
    const bool above = y > 0, left = x > 0;
    // With width 64, x = 56 fails and the last above sample is repeated.
    const bool aboveRight = above && x + 16 <= cr.width;
    intra::References<8> raw;
    intra::gather<8>(raw, cr.data, cr.stride, x, y, above, left, aboveRight);
    intra::serve<8>(intra::smooth<8, intra::kSmoothChroma>(raw), mode, buffers.predCr, buffers.validChroma);
    intra::gather<8>(raw, cb.data, cb.stride, x, y, above, left, aboveRight);
    intra::serve<8>(intra::smooth<8, intra::kSmoothChroma>(raw), mode, buffers.predCb, buffers.validChroma);
}

void predictFlatChroma(const Plane& cr, const Plane& cb, PredictionBuffers& buffers, int x, int y) {
    if (x < 8 || y < 8 || !cr.holds(x, y, 8)) {
        for (int m = 0; m < 6; ++m) buffers.validChroma[m] = 0;
        return;
    }
    intra::flatSlots<8>(intra::flatDc(cr.data, cr.stride, x, y), buffers.predCr, buffers.validChroma);
    // Cb has its own flags because its DC may sit at 0 or 255 when that of Cr does not.
    intra::flatSlots<8>(intra::flatDc(cb.data, cb.stride, x, y), buffers.predCb, buffers.validChroma + 3);
}

}  // namespace zavro
