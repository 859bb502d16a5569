/*
 * Derives the quality-dependent matrices and the step sizes from constant tables, splitting a
 * clamped qp into a power of two and a remainder.
 */
#include "predict/quant_tables.h"

#include <algorithm>
#include <cmath>

namespace zavro {


void initQuantMatrix(QuantTables& tables, int qualityIndex) {
    const int q = clampQp(qualityIndex);
    const int k = q / 12, m = q % 12;
    // At most 34734 * 256 * 121 + 2^19, inside 32 bits.
    const int32_t g = matrixGain[m] << k;
    for (int i = 0; i < 64; ++i) {
        int32_t v = (g * jpegLuma[i] + (1 << 19)) >> 20;
        // Index 0 gives (18297 * 16 + 2^19) >> 20 = 0 for the first entry, so it is raised to 1.
        if (v == 0) v = 1;
        tables.quantMatrix[i] = v;
        tables.weightedDequant[i] = v * dequantScale8[8][classMap8[i]];
    }
}

double quantStep(int qp) {
    const int q = clampQp(qp);
    const double power = std::ldexp(1.0, q / 12);
    return power * stepFactor[q % 12];
}

int32_t dequantFactor16(int qp) {
    const int q = clampQp(qp);
    const int k = q / 12, m = q % 12;
    // At k = 8 the rounding shift 7 - k would be negative.
    if (k >= 8) return stepTable16[m];
    return (stepTable16[m] + (1 << (7 - k))) >> (8 - k);
}

}  // namespace zavro
