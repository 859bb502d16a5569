#include "predict/float_dct.h"

namespace zavro {

void reconstruct8Float(const Plane& luma, int lumaQp, const PredictionBuffers& buffers, const QuantTables& tables,
                       int x, int y, int mode, const int32_t levels[64], bool weighted) {
    if (mode < 0 || mode >= kLumaSlotCount) return;
    if (!luma.holds(x, y, 8)) return;
    const double q = quantStep(lumaQp);
    double c[64];
    for (int i = 0; i < 64; ++i) {
        // The weighted product is an integer product; 64 bits keep the levels
        // of a damaged stream from overflowing.
        c[i] = weighted ? double(int64_t(levels[i]) * tables.quantMatrix[i]) : levels[i] * q;
    }
    idct8(c);
    kernels().addFloatResidual8(&luma.at(x, y), ptrdiff_t(luma.stride), buffers.pred8[mode], c);
}

}  // namespace zavro
