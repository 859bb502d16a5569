#include "syntax/luma_layer.h"

#include <algorithm>

#include "predict/float_dct.h"
#include "predict/intra.h"
#include "predict/least_squares.h"
#include "predict/quant_tables.h"
#include "predict/transforms.h"
#include "syntax/coef_coding.h"
#include "syntax/dequant.h"
#include "syntax/syntax_elements.h"

namespace zavro {

namespace {

// Absolute-sum limits of the coefficient blocks fed to the 32-bit inverse
// transforms (see boundCoefficients). inverse16x16 multiplies by at most
// 90 * 90 per level; the 8x8 and 4x4 inverses grow a sum by at most 2.25 and 1.
constexpr int64_t kLevelSumLimit16 = int64_t(1) << 18;
constexpr int64_t kCoefSumLimit8 = int64_t(1) << 29;
constexpr int64_t kCoefSumLimit4 = int64_t(1) << 30;

inline int clampQp(int qp) { return std::clamp(qp, 0, kMaxQp); }

}  // namespace

bool isFlatLumaBlock(const CodecState& state, int x, int y) {
    if (x < 8 || y < 8) return false;
    const int neighbours[2][2] = {{x, y - 8}, {x - 8, y}};
    for (const auto& n : neighbours) {
        const MacroblockInfo& mb = macroblockAt(state, n[0], n[1]);
        const int i = block8Index(n[0], n[1]);
        const int kind = mb.blockKind[i];
        if (mb.split != 1) return false;
        if (kind != KindLowContrast8 && kind != KindFlat8) return false;
        if ((mb.codedMask8 >> i) & 1) return false;
    }
    return true;
}

void markReconstructed(CodecState& state, int x, int y, int size) {
    const size_t stride = size_t(state.paddedWidth);
    for (int r = 0; r < size; ++r) std::fill_n(state.reconMap + (size_t(y) + r) * stride + size_t(x), size, uint8_t{1});
}

void reconstruct16(CodecState& state, CodingPass& pass, int x, int y, int mode, std::span<const int32_t, 256> levels) {
    if (mode < 0 || mode >= kIntraModeCount) return;
    int64_t wide[256];
    int32_t block[256];
    for (int i = 0; i < 256; ++i) wide[i] = levels[i];
    detail::boundCoefficients(wide, block, 256, kLevelSumLimit16);
    inverse16x16(block);
    const int64_t step = dequantFactor16(clampQp(state.lumaQp));
    const int32_t* pred = pass.pred.pred16[mode];
    const size_t stride = size_t(state.paddedWidth);
    for (int r = 0; r < 16; ++r) {
        uint8_t* row = state.lumaPlane + (size_t(y) + r) * stride + size_t(x);
        for (int c = 0; c < 16; ++c) {
            const int64_t v = block[16 * r + c];
            const int64_t scaled = v < 0 ? -(((-v + 128) >> 8) * step) : ((v + 128) >> 8) * step;
            row[c] = detail::clipPixel(((int64_t(pred[16 * r + c]) << 16) + scaled + 32768) >> 16);
        }
    }
}

void reconstruct8(CodecState& state, CodingPass& pass, int x, int y, int mode, std::span<const int32_t, 64> levels,
                  bool weighted) {
    if (mode < 0 || mode >= kLumaSlotCount) return;
    if (state.optimized) {
        reconstruct8Float(state, pass.pred, pass.quant, x, y, mode, levels.data(), weighted);
        return;
    }
    const int qp = clampQp(state.lumaQp);
    const int q = qp / 12, m = qp % 12;
    int64_t wide[64];
    for (int i = 0; i < 64; ++i) {
        wide[i] = weighted ? int64_t(levels[i]) * pass.quant.weightedDequant[i]
                           : (int64_t(dequantScale8[m][classMap8[i]]) * levels[i]) * (int64_t(1) << q);
    }
    int32_t block[64];
    detail::boundCoefficients(wide, block, 64, kCoefSumLimit8);
    inverse8x8(block);
    const int32_t* pred = pass.pred.pred8[mode];
    const size_t stride = size_t(state.paddedWidth);
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = state.lumaPlane + (size_t(y) + r) * stride + size_t(x);
        for (int c = 0; c < 8; ++c)
            row[c] = detail::clipPixel(((int64_t(pred[8 * r + c]) << 8) + block[8 * r + c] + 128) >> 8);
    }
}

void reconstruct4(CodecState& state, CodingPass& pass, int x, int y, int mode, std::span<const int32_t, 16> levels) {
    if (mode < 0 || mode >= kLumaSlotCount) return;
    const int qp = clampQp(state.lumaQp);
    const int q = qp / 12, m = qp % 12;
    int64_t wide[16];
    for (int i = 0; i < 16; ++i)
        wide[i] = ((int64_t(dequantScale4[m][classMap4[i]]) * levels[i]) * (int64_t(1) << q) + 1) >> 1;
    int32_t block[16];
    detail::boundCoefficients(wide, block, 16, kCoefSumLimit4);
    inverse4x4(block);
    const int32_t* pred = pass.pred.pred4[mode];
    const size_t stride = size_t(state.paddedWidth);
    for (int r = 0; r < 4; ++r) {
        uint8_t* row = state.lumaPlane + (size_t(y) + r) * stride + size_t(x);
        for (int c = 0; c < 4; ++c)
            row[c] = detail::clipPixel(((int64_t(pred[4 * r + c]) << 6) + block[4 * r + c] + 32) >> 6);
    }
}

namespace {

// The coded flag and levels of an 8x8 block of kinds 3 to 6.
void decodeCoded8(CodecState& state, CodingPass& pass, int x, int y, int32_t* levels) {
    std::fill_n(levels, 64, 0);
    if (decodeBlock8Coded(state, pass.coder, x, y))
        decodeCoef8(pass.coder, std::span<int32_t, 64>(levels, 64), state.lumaQp);
}

void decodeBlock8(CodecState& state, CodingPass& pass, MacroblockInfo& mb, int x, int y, int i) {
    ArithCoder& coder = pass.coder;
    int32_t* levels = pass.levels.levels8[i];
    const std::span<const int32_t, 64> view(levels, 64);
    if (isFlatLumaBlock(state, x, y)) {
        mb.blockKind[i] = KindFlat8;
        const int choice = decodeDcOffset(state, coder, x, y);
        decodeCoded8(state, pass, x, y, levels);
        predictFlat8(state, pass.pred, x, y);
        reconstruct8(state, pass, x, y, choice, view, true);
        markReconstructed(state, x, y, 8);
        return;
    }
    const int kind = decodeBlock8Type(state, coder, x, y, state.streamVariant);
    switch (kind) {
        case KindLs8:
            decodeCoded8(state, pass, x, y, levels);
            predictLs8(state, pass.pred, x, y);
            reconstruct8(state, pass, x, y, LeastSquares, view, false);
            markReconstructed(state, x, y, 8);
            return;
        case KindIntra8: {
            const int mode = decodeBlock8Mode(state, coder, x, y);
            decodeCoded8(state, pass, x, y, levels);
            predictIntra8(state, pass.pred, x, y, mode);
            reconstruct8(state, pass, x, y, mode, view, false);
            markReconstructed(state, x, y, 8);
            return;
        }
        case KindLowContrast8: {
            const int ls = decodeBlock8LsFlag(state, coder, x, y);
            const int mode = ls ? int(LeastSquares) : decodeBlock8Mode(state, coder, x, y);
            decodeCoded8(state, pass, x, y, levels);
            if (ls)
                predictLs8(state, pass.pred, x, y);
            else
                predictIntra8(state, pass.pred, x, y, mode);
            reconstruct8(state, pass, x, y, mode, view, true);
            markReconstructed(state, x, y, 8);
            return;
        }
        default:  // Kind4x4: four 4x4 blocks in raster order, no 8x8 coded flag
            for (int j = 0; j < 4; ++j) {
                const int px = x + 4 * (j & 1), py = y + 4 * (j >> 1);
                const int k = block4InBlock8(i, j);
                int32_t* l4 = pass.levels.levels4[k];
                const int ls = decodeBlock4LsFlag(state, coder, px, py);
                const int mode = ls ? int(LeastSquares) : decodeBlock4Mode(state, coder, px, py);
                std::fill_n(l4, 16, 0);
                if (decodeBlock4Coded(state, coder, px, py)) {
                    if (ls)
                        decodeCoef4Ls(coder, std::span<int32_t, 16>(l4, 16));
                    else
                        decodeCoef4(coder, mode, std::span<int32_t, 16>(l4, 16));
                }
                if (ls)
                    predictLs4(state, pass.pred, px, py);
                else
                    predictIntra4(state, pass.pred, px, py, mode);
                reconstruct4(state, pass, px, py, mode, std::span<const int32_t, 16>(l4, 16));
                markReconstructed(state, px, py, 4);
            }
            return;
    }
}

void decodeMacroblock(CodecState& state, CodingPass& pass, int x, int y) {
    ArithCoder& coder = pass.coder;
    MacroblockInfo& mb = macroblockAt(state, x, y);
    int split = 1;
    if (state.streamVariant == 0)
        split = decodeSplitFlag(state, coder, x, y);
    else
        mb.split = 1;
    if (!split) {
        const int mode = decodeMb16Mode(state, coder, x, y);
        int32_t* levels = pass.levels.levels16;
        std::fill_n(levels, 256, 0);
        if (decodeMb16Coded(state, coder, x, y)) decodeCoef16(coder, std::span<int32_t, 256>(levels, 256));
        predictIntra16(state, pass.pred, x, y, mode);
        reconstruct16(state, pass, x, y, mode, std::span<const int32_t, 256>(levels, 256));
        markReconstructed(state, x, y, 16);
        return;
    }
    mb.lsMask4 = 0;
    mb.mpmMask4 = 0;
    mb.mpmMask8 = 0;
    mb.codedMask4 = 0;
    mb.codedMask8 = 0;
    mb.lsMask8 = 0;
    for (int i = 0; i < 4; ++i) decodeBlock8(state, pass, mb, x + 8 * (i & 1), y + 8 * (i >> 1), i);
}

}  // namespace

void decodeLumaPlane(CodecState& state, CodingPass& pass) {
    for (int y = 0; y + 16 <= state.paddedHeight; y += 16)
        for (int x = 0; x + 16 <= state.paddedWidth; x += 16) decodeMacroblock(state, pass, x, y);
}

}  // namespace zavro
