#include "predict/float_dct.h"

namespace zavro {

void reconstruct8Float(CodecState& state, const PredictionBuffers& buffers,
                       const QuantTables& tables, int x, int y, int mode,
                       const int32_t levels[64], bool weighted) {
    if (mode < 0 || mode >= kLumaSlotCount) return;
    if (x < 0 || y < 0 || x + 8 > state.geometry.paddedWidth || y + 8 > state.geometry.paddedHeight) return;
    const double q = quantStep(state.params.lumaQp);
    double c[64];
    for (int i = 0; i < 64; ++i) {
        // The weighted product is an integer product; 64 bits keep the levels
        // of a damaged stream from overflowing.
        c[i] = weighted ? double(int64_t(levels[i]) * tables.quantMatrix[i]) : levels[i] * q;
    }
    idct8(c);
    const size_t stride = size_t(state.geometry.paddedWidth);
    kernels().addFloatResidual8(state.picture.luma.data + size_t(y) * stride + size_t(x), ptrdiff_t(stride),
                                buffers.pred8[mode], c);
}

}  // namespace zavro
