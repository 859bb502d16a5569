#include "syntax/chroma_layer.h"

#include <algorithm>

#include "kernels/kernel_table.h"
#include "predict/chroma_predict.h"
#include "predict/intra.h"
#include "predict/quant_tables.h"
#include "predict/transforms.h"
#include "syntax/coef_coding.h"
#include "syntax/dequant.h"
#include "syntax/syntax_elements.h"

namespace zavro {

namespace {

// See boundCoefficients: the 8x8 inverse grows an absolute sum by at most 2.25.
constexpr int64_t kCoefSumLimit8 = int64_t(1) << 29;

void reconstructPlane(uint8_t* plane, size_t stride, int x, int y, int qp, const int32_t* pred,
                      std::span<const int32_t, 64> levels) {
    const int q = qp / 12, m = qp % 12;
    int32_t block[64];
    kernels().dequantise(levels.data(), kDequantScale8ByPosition[size_t(m)].data(), 64, q, false, kCoefSumLimit8, block);
    inverse8x8(block);
    kernels().addResidual8(plane + size_t(y) * stride + size_t(x), ptrdiff_t(stride), pred, block);
}

// The syntax of one chroma position, once over the coding direction: the
// flat choices (kind 6, `flat`) or the shared mode (kind 3), the two coded
// flags, then the Cr and the Cb levels. A writer codes its record and
// levels; a reader fills them, its levels zeroed first. Returns the modes
// (the flat choices of a kind-6 position).
template <typename Direction>
ChromaPair codeChromaPosition(BlockMaps& maps, Direction d, LevelBuffers& levels, int x, int y, bool flat) {
    ChromaBlockInfo& b = chromaBlockAt(maps, x, y);
    int32_t* cr = levels.levelsCr;
    int32_t* cb = levels.levelsCb;
    ChromaPair modes;
    if (flat) {
        b.kind = KindFlat8;
        modes = codeChromaDcOffsets(maps, d, x, y,
                                    given<Direction, ChromaPair>([&] { return ChromaPair{b.dcOffsetCr, b.dcOffsetCb}; }));
    } else {
        b.kind = KindIntra8;
        modes.cr = modes.cb = codeChromaMode(maps, d, x, y, given<Direction>([&] { return b.mode; }));
    }
    if constexpr (!Direction::kWrites) {
        std::fill_n(cr, 64, 0);
        std::fill_n(cb, 64, 0);
    }
    const ChromaPair coded = codeChromaCoded(
        maps, d, x, y,
        given<Direction, ChromaPair>([&] { return ChromaPair{anyNonzero(cr, 64), anyNonzero(cb, 64)}; }));
    if (coded.cr) codeCoefChroma(d, Levels<Direction, 64>(cr, 64));
    if (coded.cb) codeCoefChroma(d, Levels<Direction, 64>(cb, 64));
    return modes;
}

}  // namespace

void writeChromaPosition(BlockMaps& maps, Writing out, LevelBuffers& levels, int x, int y, bool flat) {
    codeChromaPosition(maps, out, levels, x, y, flat);
}

void reconstructChroma(Picture& picture, const CodingParams& params, CodingPass& pass, int x, int y, int modeCr,
                       int modeCb, std::span<const int32_t, 64> levelsCr, std::span<const int32_t, 64> levelsCb) {
    const int qp = std::clamp(params.chromaQp, 0, kMaxQp);
    const size_t stride = picture.cr.stride;
    if (modeCr >= 0 && modeCr < kIntraModeCount)
        reconstructPlane(picture.cr.data, stride, x, y, qp, pass.pred.predCr[modeCr], levelsCr);
    if (modeCb >= 0 && modeCb < kIntraModeCount)
        reconstructPlane(picture.cb.data, stride, x, y, qp, pass.pred.predCb[modeCb], levelsCb);
}

void concealChroma(Picture& picture, BlockMaps& maps, CodingPass& pass, int x, int y) {
    ChromaBlockInfo& b = chromaBlockAt(maps, x, y);
    b = ChromaBlockInfo{};
    b.kind = KindIntra8;
    b.mode = uint8_t(Dc);
    predictChroma(picture.cr, picture.cb, pass.pred, x, y, Dc);
    const size_t stride = size_t(maps.geometry.chromaWidth);
    for (int r = 0; r < 8; ++r) {
        uint8_t* cr = picture.cr.data + (size_t(y) + r) * stride + size_t(x);
        uint8_t* cb = picture.cb.data + (size_t(y) + r) * stride + size_t(x);
        for (int c = 0; c < 8; ++c) {
            cr[c] = uint8_t(pass.pred.predCr[Dc][8 * r + c]);
            cb[c] = uint8_t(pass.pred.predCb[Dc][8 * r + c]);
        }
    }
}

size_t decodeChromaPlanes(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass) {
    const Reading in = reading(pass);
    int32_t* cr = pass.levels.levelsCr;
    int32_t* cb = pass.levels.levelsCb;
    size_t decoded = 0;
    for (int y = 0; y + 8 <= maps.geometry.chromaHeight; y += 8) {
        for (int x = 0; x + 8 <= maps.geometry.chromaWidth; x += 8) {
            if (pastEndOfData(in.coder)) {
                concealChroma(picture, maps, pass, x, y);
                continue;
            }
            const bool flat = isFlatChromaBlock(maps, params, x, y);
            const ChromaPair modes = codeChromaPosition(maps, in, pass.levels, x, y, flat);
            if (flat)
                predictFlatChroma(picture.cr, picture.cb, pass.pred, x, y);
            else
                predictChroma(picture.cr, picture.cb, pass.pred, x, y, modes.cr);
            if (pastEndOfData(in.coder)) {
                concealChroma(picture, maps, pass, x, y);
                continue;
            }
            reconstructChroma(picture, params, pass, x, y, modes.cr, modes.cb, std::span<const int32_t, 64>(cr, 64),
                              std::span<const int32_t, 64>(cb, 64));
            ++decoded;
        }
    }
    return decoded;
}

}  // namespace zavro
