#include "syntax/chroma_layer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "image/thread_pool.h"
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
        clearLevels(cr, 64);
        clearLevels(cb, 64);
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

namespace {

// The record of a concealed position.
void recordConcealedChroma(BlockMaps& maps, int x, int y) {
    ChromaBlockInfo& b = chromaBlockAt(maps, x, y);
    b = ChromaBlockInfo{};
    b.kind = KindIntra8;
    b.mode = uint8_t(Dc);
}

// The pixels of a concealed position.
void reconstructConcealedChroma(Picture& picture, const BlockMaps& maps, CodingPass& pass, int x, int y) {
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

// One position's prediction and reconstruction, as the syntax leaves it.
struct ChromaStep {
    // Concealed, also when the data ended inside the position: the raster
    // decode predicts it as read first, but every later position is
    // concealed too (a DC prediction, always formed), so no position reads
    // the slots that prediction left.
    enum Kind : uint8_t { Decoded, Concealed };
    static constexpr size_t kNoLevels = SIZE_MAX;
    int32_t x = 0, y = 0;
    ChromaPair modes;  // the flat choices of a kind-6 position, else its mode twice
    Kind kind = Decoded;
    bool flat = false;
    size_t levels = kNoLevels;  // the Cr then the Cb levels in the row's levels
};

struct ChromaRow {
    std::vector<ChromaStep> steps;
    std::vector<int32_t> levels;
};

void runChromaStep(Picture& picture, const BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                   const ChromaStep& step, const int32_t* levels) {
    if (step.kind == ChromaStep::Concealed) {
        reconstructConcealedChroma(picture, maps, pass, step.x, step.y);
        return;
    }
    if (step.flat)
        predictFlatChroma(picture.cr, picture.cb, pass.pred, step.x, step.y);
    else
        predictChroma(picture.cr, picture.cb, pass.pred, step.x, step.y, step.modes.cr);
    reconstructChroma(picture, params, pass, step.x, step.y, step.modes.cr, step.modes.cb,
                      std::span<const int32_t, 64>(levels, 64), std::span<const int32_t, 64>(levels + 64, 64));
}

}  // namespace

void concealChroma(Picture& picture, BlockMaps& maps, CodingPass& pass, int x, int y) {
    recordConcealedChroma(maps, x, y);
    reconstructConcealedChroma(picture, maps, pass, x, y);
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

struct ChromaBehindSyntax::Rows {
    Picture& picture;
    BlockMaps& maps;
    const CodingParams& params;
    // A pass of its own for the reconstruction, its slots as fresh as the
    // raster decode's.
    std::unique_ptr<CodingPass> pass = std::make_unique<CodingPass>();
    int rows = 0;
    // Each row is written by the reading task alone, before it sets the row's
    // flag in `read` (2: the reading stopped there), and only read after that.
    std::vector<ChromaRow> steps;
    std::unique_ptr<std::atomic<int>[]> read;
    // The storage of the rows reconstructed, reused for the rows to read.
    std::mutex spareMutex;
    std::vector<ChromaRow> spare;

    Rows(Picture& p, BlockMaps& m, const CodingParams& c, const CodingPass& readPass)
        : picture(p), maps(m), params(c), rows(std::max(0, m.geometry.chromaHeight / 8)),
          steps(static_cast<size_t>(rows)), read(new std::atomic<int>[size_t(rows)]) {
        pass->quant = readPass.quant;
        for (int r = 0; r < rows; ++r) read[size_t(r)].store(0);
    }
    void publish(int r, int state) {
        read[size_t(r)].store(state, std::memory_order_release);
        read[size_t(r)].notify_all();
    }
};

ChromaBehindSyntax::ChromaBehindSyntax(Picture& picture, BlockMaps& maps, const CodingParams& params,
                                       const CodingPass& pass)
    : rows_(std::make_unique<Rows>(picture, maps, params, pass)) {}

ChromaBehindSyntax::~ChromaBehindSyntax() = default;

size_t ChromaBehindSyntax::read(CodingPass& pass) {
    Rows& t = *rows_;
    const Reading in = reading(pass);
    size_t decoded = 0;
    int r = 0;
    try {
        for (; r < t.rows; ++r) {
            ChromaRow& row = t.steps[size_t(r)];
            {
                const std::lock_guard<std::mutex> lock(t.spareMutex);
                if (!t.spare.empty()) {
                    row = std::move(t.spare.back());
                    t.spare.pop_back();
                }
            }
            row.steps.clear();
            row.levels.clear();
            const int y = 8 * r;
            for (int x = 0; x + 8 <= t.maps.geometry.chromaWidth; x += 8) {
                ChromaStep step;
                step.x = x;
                step.y = y;
                if (pastEndOfData(in.coder)) {
                    recordConcealedChroma(t.maps, x, y);
                    step.kind = ChromaStep::Concealed;
                    row.steps.push_back(step);
                    continue;
                }
                step.flat = isFlatChromaBlock(t.maps, t.params, x, y);
                step.modes = codeChromaPosition(t.maps, in, pass.levels, x, y, step.flat);
                if (pastEndOfData(in.coder)) {
                    recordConcealedChroma(t.maps, x, y);
                    step.kind = ChromaStep::Concealed;
                } else {
                    const int32_t* cr = pass.levels.levelsCr;
                    const int32_t* cb = pass.levels.levelsCb;
                    if (anyNonzero(cr, 64) || anyNonzero(cb, 64)) {
                        step.levels = row.levels.size();
                        row.levels.insert(row.levels.end(), cr, cr + 64);
                        row.levels.insert(row.levels.end(), cb, cb + 64);
                    }
                    ++decoded;
                }
                row.steps.push_back(step);
            }
            t.publish(r, 1);
        }
    } catch (...) {
        for (; r < t.rows; ++r) t.publish(r, 2);
        throw;
    }
    return decoded;
}

void ChromaBehindSyntax::reconstruct(const std::function<void(int rows)>& rowsDone) {
    static constexpr int32_t kZeros[128] = {};
    Rows& t = *rows_;
    for (int r = 0; r < t.rows; ++r) {
        waitForRows(t.read.get(), r, t.rows);
        if (t.read[size_t(r)].load(std::memory_order_acquire) != 1) return;
        ChromaRow& row = t.steps[size_t(r)];
        for (const ChromaStep& step : row.steps)
            runChromaStep(t.picture, t.maps, t.params, *t.pass, step,
                          step.levels == ChromaStep::kNoLevels ? kZeros : row.levels.data() + step.levels);
        {
            const std::lock_guard<std::mutex> lock(t.spareMutex);
            t.spare.push_back(std::move(row));
        }
        if (rowsDone) rowsDone(r + 1);
    }
}

}  // namespace zavro
