#include "syntax/luma_layer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kernels/kernel_table.h"
#include "predict/float_dct.h"
#include "predict/intra.h"
#include "predict/least_squares.h"
#include "predict/ls_workspace.h"
#include "predict/quant_tables.h"
#include "predict/transforms.h"
#include "syntax/coef_coding.h"
#include "syntax/dequant.h"
#include "syntax/syntax_elements.h"

namespace zavro {

namespace {

// Absolute-sum limits of the coefficient blocks fed to the 32-bit inverse
// transforms (see boundCoefficients; kLevelSumLimit16 in luma_layer.h). The
// 8x8 and 4x4 inverses grow a sum by at most 2.25 and 1.
constexpr int64_t kCoefSumLimit8 = int64_t(1) << 29;
constexpr int64_t kCoefSumLimit4 = int64_t(1) << 30;


}  // namespace

void markReconstructed(ReconMap& map, int x, int y, int size) { map.mark(x, y, size, size); }

void inverseLevels16(std::span<const int32_t, 256> levels, int32_t block[256]) {
    int64_t wide[256];
    for (int i = 0; i < 256; ++i) wide[i] = levels[i];
    detail::boundCoefficients(wide, block, 256, kLevelSumLimit16);
    inverse16x16(block);
}

int64_t dequantStep16(const CodingParams& params) { return dequantFactor16(clampQp(params.lumaQp)); }

void reconstruct16(Plane& luma, const CodingParams& params, CodingPass& pass, int x, int y, int mode,
                   std::span<const int32_t, 256> levels) {
    if (mode < 0 || mode >= kIntraModeCount) return;
    int32_t block[256];
    inverseLevels16(levels, block);
    kernels().dequantAdd16(&luma.at(x, y), ptrdiff_t(luma.stride), pass.pred.pred16[mode], block,
                           dequantStep16(params));
}

void reconstruct8(Plane& luma, const CodingParams& params, CodingPass& pass, int x, int y, int mode,
                  std::span<const int32_t, 64> levels, bool weighted) {
    if (mode < 0 || mode >= kLumaSlotCount) return;
    if (params.optimized) {
        reconstruct8Float(luma, params.lumaQp, pass.pred, pass.quant, x, y, mode, levels.data(), weighted);
        return;
    }
    const int qp = clampQp(params.lumaQp);
    const int q = qp / 12, m = qp % 12;
    int32_t block[64];
    if (weighted)
        kernels().dequantise(levels.data(), pass.quant.weightedDequant, 64, 0, false, kCoefSumLimit8, block);
    else
        kernels().dequantise(levels.data(), kDequantScale8ByPosition[size_t(m)].data(), 64, q, false, kCoefSumLimit8,
                             block);
    inverse8x8(block);
    kernels().addResidual8(&luma.at(x, y), ptrdiff_t(luma.stride), pass.pred.pred8[mode], block);
}

void reconstruct4(Plane& luma, const CodingParams& params, CodingPass& pass, int x, int y, int mode,
                  std::span<const int32_t, 16> levels) {
    if (mode < 0 || mode >= kLumaSlotCount) return;
    const int qp = clampQp(params.lumaQp);
    const int q = qp / 12, m = qp % 12;
    int32_t block[16];
    kernels().dequantise(levels.data(), kDequantScale4ByPosition[size_t(m)].data(), 16, q, true, kCoefSumLimit4, block);
    inverse4x4(block);
    kernels().addResidual4(&luma.at(x, y), ptrdiff_t(luma.stride), pass.pred.pred4[mode], block);
}

namespace {

// One block's prediction and reconstruction, as the syntax leaves it.
struct LumaStep {
    // Concealed: a macroblock the stream has no data for (concealMacroblock).
    enum Kind : uint8_t { Mb16, Flat8, Block8, Block4, Concealed };
    int32_t x = 0, y = 0;
    int32_t mode = 0;  // the slot; the flat choice for Flat8
    Kind kind = Mb16;
    bool ls = false;        // Block8 / Block4: least-squares prediction
    bool weighted = false;  // Block8: the dequantisation of kinds 5 and 6
};

constexpr int levelCount(LumaStep::Kind kind) {
    return kind == LumaStep::Mb16 ? 256 : kind == LumaStep::Block4 ? 16 : kind == LumaStep::Concealed ? 0 : 64;
}

// The DC prediction of the macroblock at (x, y) as its reconstruction.
void reconstructConcealed(Picture& picture, BlockMaps& maps, CodingPass& pass, int x, int y) {
    predictIntra16(picture.luma, maps.reconMap, pass.pred, x, y, Dc);
    const int32_t* pred = pass.pred.pred16[Dc];
    const size_t stride = size_t(maps.geometry.paddedWidth);
    for (int r = 0; r < 16; ++r) {
        uint8_t* row = picture.luma.data + (size_t(y) + r) * stride + size_t(x);
        for (int c = 0; c < 16; ++c) row[c] = uint8_t(pred[16 * r + c]);
    }
    markReconstructed(maps.reconMap, x, y, 16);
}

// The record of a concealed macroblock: unsplit, DC, nothing coded.
void recordConcealed(BlockMaps& maps, int x, int y) {
    MacroblockInfo& mb = macroblockAt(maps, x, y);
    mb = MacroblockInfo{};
    mb.mode16 = int8_t(Dc);
}

// Whether the slot a block reads was formed for it: a mode whose neighbours
// are missing (the row above at the top of the plane, the column to the left
// at its left edge, a flat DC - 1 of 0 or DC + 1 of 255) leaves its slot as
// the last block of the pass that formed it left it, and the residual is
// added to that.
bool slotFormed(const int32_t* valid, int mode) { return mode < 0 || mode >= kIntraModeCount || valid[mode] != 0; }

// Predicts and reconstructs one block. Returns false when the block read a
// slot that was not formed for it (slotFormed): its pixels then depend on
// the blocks reconstructed before it by the same pass.
bool runLumaStep(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass, const LumaStep& step,
                 const int32_t* levels) {
    const int x = step.x, y = step.y, mode = step.mode;
    switch (step.kind) {
        case LumaStep::Mb16:
            predictIntra16(picture.luma, maps.reconMap, pass.pred, x, y, mode);
            reconstruct16(picture.luma, params, pass, x, y, mode, std::span<const int32_t, 256>(levels, 256));
            markReconstructed(maps.reconMap, x, y, 16);
            return slotFormed(pass.pred.valid16, mode);
        case LumaStep::Flat8:
            predictFlat8(picture.luma, pass.pred, x, y);
            reconstruct8(picture.luma, params, pass, x, y, mode, std::span<const int32_t, 64>(levels, 64), true);
            markReconstructed(maps.reconMap, x, y, 8);
            return slotFormed(pass.pred.valid8, mode);
        case LumaStep::Block8:
            if (step.ls)
                predictLs8(picture.luma, maps.reconMap, pass.pred, x, y);
            else
                predictIntra8(picture.luma, maps.reconMap, pass.pred, x, y, mode);
            reconstruct8(picture.luma, params, pass, x, y, mode, std::span<const int32_t, 64>(levels, 64),
                         step.weighted);
            markReconstructed(maps.reconMap, x, y, 8);
            return step.ls || slotFormed(pass.pred.valid8, mode);
        case LumaStep::Block4:
            if (step.ls)
                predictLs4(picture.luma, maps.reconMap, pass.pred, x, y);
            else
                predictIntra4(picture.luma, maps.reconMap, pass.pred, x, y, mode);
            reconstruct4(picture.luma, params, pass, x, y, mode, std::span<const int32_t, 16>(levels, 16));
            markReconstructed(maps.reconMap, x, y, 4);
            return step.ls || slotFormed(pass.pred.valid4, mode);
        case LumaStep::Concealed:
            reconstructConcealed(picture, maps, pass, x, y);
            return true;
    }
    return true;
}

// The steps of a whole plane in decoding order, with the levels of the
// blocks that have any.
struct LumaSteps {
    static constexpr size_t kNoLevels = SIZE_MAX;
    std::vector<LumaStep> steps;
    std::vector<size_t> levelStart;  // per step: into levels, or kNoLevels
    std::vector<int32_t> levels;
    std::vector<uint32_t> macroblockStart;  // per macroblock, then the end
};

// A plane's steps row by row (each row's macroblockStart one entry a
// column, then the end), read by one task while others reconstruct: a row's
// steps are written by the reading task alone before it publishes the row,
// and only read after that.
struct PlaneSteps {
    explicit PlaneSteps(int rowCount) : rows(size_t(std::max(rowCount, 0))), read(new std::atomic<int>[rows.size()]) {
        for (size_t r = 0; r < rows.size(); ++r) read[r].store(0, std::memory_order_relaxed);
    }
    void publish(int r) {
        read[size_t(r)].store(1, std::memory_order_release);
        read[size_t(r)].notify_all();
    }
    void waitFor(int r) const {
        for (int seen = read[size_t(r)].load(std::memory_order_acquire); seen == 0;
             seen = read[size_t(r)].load(std::memory_order_acquire))
            read[size_t(r)].wait(seen, std::memory_order_acquire);
    }
    std::vector<LumaSteps> rows;
    std::unique_ptr<std::atomic<int>[]> read;
};

// Where the syntax of a plane leaves each block: reconstructed at once
// (steps == nullptr), or recorded for later.
struct StepTarget {
    Picture& picture;
    BlockMaps& maps;
    const CodingParams& params;
    CodingPass& pass;
    LumaSteps* steps = nullptr;

    // Where the recorded steps end, to drop what follows it.
    struct Mark {
        size_t steps = 0, levels = 0;
    };
    Mark mark() const { return steps ? Mark{steps->steps.size(), steps->levels.size()} : Mark{}; }
    // Forgets the steps after the mark. Steps reconstructed at once stay
    // reconstructed: the step that replaces them covers the same pixels.
    void dropTo(const Mark& at) {
        if (!steps) return;
        steps->steps.resize(at.steps);
        steps->levelStart.resize(at.steps);
        steps->levels.resize(at.levels);
    }

    void add(const LumaStep& step, const int32_t* levels) {
        if (!steps) {
            runLumaStep(picture, maps, params, pass, step, levels);
            return;
        }
        const int n = levelCount(step.kind);
        const bool any = n > 0 && anyNonzero(levels, n);
        steps->steps.push_back(step);
        steps->levelStart.push_back(any ? steps->levels.size() : LumaSteps::kNoLevels);
        if (any) steps->levels.insert(steps->levels.end(), levels, levels + n);
    }
};

// --- the macroblock order, once over the coding direction --------------------
//
// A writer walks the decisions recorded in the macroblock's record and the
// pass's level buffers (levels16, levels8[i], levels4[k]) and codes them; a
// reader fills the same record and buffers from the stream. Every element
// records its value as it is coded, so the contexts of later elements read
// the same records in both directions. Each block, once its syntax is coded,
// goes to `blocks.add(step, levels)`: the decoder's StepTarget reconstructs
// or records it, a writer's NoBlocks ignores it (the encoder reconstructed
// each block while deciding it).

// The coded flag and levels of an 8x8 block of kinds 3 to 6. A writer codes
// its levels when any is nonzero; a reader's are zeroed first.
template <typename Direction>
void codeCoded8(BlockMaps& maps, const CodingParams& params, Direction d, int x, int y, int32_t* levels) {
    if constexpr (!Direction::kWrites) clearLevels(levels, 64);
    if (codeBlock8Coded(maps, d, x, y, given<Direction>([&] { return anyNonzero(levels, 64); })))
        codeCoef8(d, Levels<Direction, 64>(levels, 64), params.lumaQp);
}

template <typename Direction, typename Blocks>
void codeBlock8(BlockMaps& maps, const CodingParams& params, Direction d, LevelBuffers& buffers, MacroblockInfo& mb,
                int x, int y, int i, Blocks& blocks) {
    int32_t* levels = buffers.levels8[i];
    LumaStep step;
    step.x = x;
    step.y = y;
    step.kind = LumaStep::Block8;
    if (isFlatLumaBlock(maps, x, y)) {
        mb.blockKind[i] = KindFlat8;
        step.kind = LumaStep::Flat8;
        step.mode = codeDcOffset(maps, d, x, y, given<Direction>([&] { return mb.dcOffset[i]; }));
        codeCoded8(maps, params, d, x, y, levels);
        blocks.add(step, levels);
        return;
    }
    const int kind =
        codeBlock8Type(maps, d, x, y, params.streamVariant, given<Direction>([&] { return mb.blockKind[i]; }));
    switch (kind) {
        case KindLs8:
            codeCoded8(maps, params, d, x, y, levels);
            step.ls = true;
            step.mode = LeastSquares;
            blocks.add(step, levels);
            return;
        case KindIntra8:
            step.mode = codeBlock8Mode(maps, d, x, y, given<Direction>([&] { return mb.mode8[i]; }));
            codeCoded8(maps, params, d, x, y, levels);
            blocks.add(step, levels);
            return;
        case KindLowContrast8:
            step.ls = codeBlock8LsFlag(maps, d, x, y, given<Direction>([&] { return (mb.lsMask8 >> i) & 1; })) != 0;
            step.mode = step.ls ? int(LeastSquares)
                                : codeBlock8Mode(maps, d, x, y, given<Direction>([&] { return mb.mode8[i]; }));
            step.weighted = true;
            codeCoded8(maps, params, d, x, y, levels);
            blocks.add(step, levels);
            return;
        default:  // Kind4x4: four 4x4 blocks in raster order, no 8x8 coded flag
            for (int j = 0; j < 4; ++j) {
                const int px = x + 4 * (j & 1), py = y + 4 * (j >> 1);
                const int k = block4InBlock8(i, j);
                int32_t* l4 = buffers.levels4[k];
                LumaStep step4;
                step4.x = px;
                step4.y = py;
                step4.kind = LumaStep::Block4;
                step4.ls =
                    codeBlock4LsFlag(maps, d, px, py, given<Direction>([&] { return (mb.lsMask4 >> k) & 1; })) != 0;
                step4.mode = step4.ls ? int(LeastSquares)
                                      : codeBlock4Mode(maps, d, px, py, given<Direction>([&] { return mb.mode4[k]; }));
                if constexpr (!Direction::kWrites) clearLevels(l4, 16);
                if (codeBlock4Coded(maps, d, px, py, given<Direction>([&] { return anyNonzero(l4, 16); })))
                    codeCoef4Either(d, step4.ls, step4.mode, Levels<Direction, 16>(l4, 16));
                blocks.add(step4, l4);
            }
            return;
    }
}

template <typename Direction, typename Blocks>
void codeMacroblock(BlockMaps& maps, const CodingParams& params, Direction d, LevelBuffers& buffers, int x, int y,
                    Blocks& blocks) {
    MacroblockInfo& mb = macroblockAt(maps, x, y);
    int split = 1;
    if (hasSplitFlag(params))
        split = codeSplitFlag(maps, d, x, y, given<Direction>([&] { return mb.split; }));
    else
        mb.split = 1;
    if (!split) {
        LumaStep step;
        step.x = x;
        step.y = y;
        step.kind = LumaStep::Mb16;
        step.mode = codeMb16Mode(maps, d, x, y, given<Direction>([&] { return mb.mode16; }));
        int32_t* levels = buffers.levels16;
        if constexpr (!Direction::kWrites) clearLevels(levels, 256);
        if (codeMb16Coded(maps, d, x, y, given<Direction>([&] { return anyNonzero(levels, 256); })))
            codeCoef16(d, Levels<Direction, 256>(levels, 256));
        blocks.add(step, levels);
        return;
    }
    // The flags below are recorded again as they are coded. A writer's
    // least-squares masks are its decisions, which the flags code.
    if constexpr (!Direction::kWrites) {
        mb.lsMask4 = 0;
        mb.lsMask8 = 0;
    }
    mb.mpmMask4 = 0;
    mb.mpmMask8 = 0;
    mb.codedMask4 = 0;
    mb.codedMask8 = 0;
    for (int i = 0; i < 4; ++i)
        codeBlock8(maps, params, d, buffers, mb, x + 8 * (i & 1), y + 8 * (i >> 1), i, blocks);
}

// A writer's blocks: the encoder has reconstructed them already.
struct NoBlocks {
    void add(const LumaStep&, const int32_t*) {}
};

// Decodes the macroblock at (x, y) unless the coder is past the end of its
// data, or gets there while decoding it: then the macroblock is concealed
// instead (whatever of it was read is dropped). True when it was decoded.
bool decodeOrConceal(BlockMaps& maps, const CodingParams& params, CodingPass& pass, int x, int y, StepTarget& target) {
    const StepTarget::Mark mark = target.mark();
    if (!pastEndOfData(pass.decoder)) {
        codeMacroblock(maps, params, reading(pass), pass.levels, x, y, target);
        if (!pastEndOfData(pass.decoder)) return true;
        target.dropTo(mark);
    }
    recordConcealed(maps, x, y);
    LumaStep step;
    step.x = x;
    step.y = y;
    step.kind = LumaStep::Concealed;
    step.mode = Dc;
    target.add(step, nullptr);
    return false;
}

// How many macroblocks a row's reconstruction stays behind the row above.
// A macroblock reads the rows above up to 35 pixels right of its left edge
// (an 8x8 least-squares block at +8 with a window of kLsHalf8 = 17 origins
// and a template 10 wide), which lie in the next two macroblocks; it reads
// the rows below (as not yet reconstructed: their ReconMap must still be
// clear) down to 18 pixels left of its left edge, which a row kRowLag
// behind has not reached.
constexpr int kRowLag = 2;
static_assert(8 + kLsHalf8 + 10 < 16 * (kRowLag + 1) && kLsHalf8 + 1 <= 16 * kRowLag,
              "the wavefront lag must cover the least-squares windows");
// A block's least-squares window reaches kLsHalf8 (or kLsHalf4) origins above
// it, with a template one row above each; the other predictions read the row
// above.
static_assert(kLsHalf8 + 1 <= 16 * kRowsReadAbove && kLsHalf4 + 1 <= 16 * kRowsReadAbove);

// Reads a plane's macroblocks in raster order into its row steps, each row
// published once read.
struct PlaneReader {
    Picture& picture;
    BlockMaps& maps;
    const CodingParams& params;
    CodingPass& pass;
    PlaneSteps& plane;
    int columns = 0, rows = 0;
    size_t next = 0;     // raster index of the next macroblock
    size_t decoded = 0;  // macroblocks decoded (not concealed)

    PlaneReader(Picture& p, BlockMaps& m, const CodingParams& c, CodingPass& s, PlaneSteps& steps)
        : picture(p), maps(m), params(c), pass(s), plane(steps), columns(m.geometry.paddedWidth / 16),
          rows(m.geometry.paddedHeight / 16) {}

    bool done() const { return next >= size_t(columns) * size_t(rows); }

    // Reads the next macroblock; whether it has a least-squares block.
    bool readOne() {
        const int r = int(next / size_t(columns)), c = int(next % size_t(columns));
        LumaSteps& steps = plane.rows[size_t(r)];
        StepTarget target{picture, maps, params, pass, &steps};
        const size_t start = steps.steps.size();
        steps.macroblockStart.push_back(uint32_t(start));
        decoded += decodeOrConceal(maps, params, pass, 16 * c, 16 * r, target);
        const bool ls = std::any_of(steps.steps.begin() + ptrdiff_t(start), steps.steps.end(),
                                    [](const LumaStep& step) { return step.ls; });
        ++next;
        if (c + 1 == columns) {
            steps.macroblockStart.push_back(uint32_t(steps.steps.size()));
            plane.publish(r);
        }
        return ls;
    }

    // Reads the rest of the plane. When the reading throws, the rows not
    // read are published empty for the tasks that wait for them, which
    // `stopped` tells to stop.
    void readRest(std::atomic<bool>* stopped = nullptr) {
        try {
            while (!done()) readOne();
        } catch (...) {
            if (stopped) stopped->store(true);
            for (int r = int(next / size_t(columns)); r < rows; ++r) plane.publish(r);
            throw;
        }
    }
};

// Reconstructs macroblock `column` of a row from its steps. False when a
// block of it read a slot not formed for it (runLumaStep).
bool reconstructMacroblock(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                           const LumaSteps& row, size_t column) {
    static constexpr int32_t kZeros[256] = {};
    bool formed = true;
    for (uint32_t s = row.macroblockStart[column]; s < row.macroblockStart[column + 1]; ++s) {
        const size_t at = row.levelStart[s];
        formed &= runLumaStep(picture, maps, params, pass, row.steps[s],
                              at == LumaSteps::kNoLevels ? kZeros : row.levels.data() + at);
    }
    return formed;
}

// Reconstructs the macroblocks from `first` (raster index) on in raster
// order on `pass`.
void reconstructRasterFrom(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                           const PlaneSteps& plane, size_t first) {
    const size_t columns = size_t(maps.geometry.paddedWidth / 16);
    for (size_t r = first / columns; r < plane.rows.size(); ++r)
        for (size_t c = r == first / columns ? first % columns : 0; c < columns; ++c)
            reconstructMacroblock(picture, maps, params, pass, plane.rows[r], c);
}

// Reconstructs the whole plane again in raster order on a pass of its own,
// its prediction buffers as fresh as those of the raster decode: the
// reconstruction of decodeLumaPlane, slot for slot. For a picture whose
// blocks read slots not formed for them (only damaged or hostile streams: an
// encoder picks formed modes only), whose pixels depend on which block last
// filled each slot of the pass; the rows of a wavefront each have a pass of
// their own, and their blocks do not run in raster order.
void reconstructInRasterOrder(Picture& picture, BlockMaps& maps, const CodingParams& params, const CodingPass& pass,
                              const PlaneSteps& plane) {
    const auto own = std::make_unique<CodingPass>();
    own->quant = pass.quant;
    own->pred.fitLeastSquares = pass.pred.fitLeastSquares;
    maps.reconMap.clear();
    reconstructRasterFrom(picture, maps, params, *own, plane, 0);
}

// The same from macroblock `first` (raster index) on, the macroblocks before
// it reconstructed in raster order by `pass`, whose prediction slots are as
// the last of them left them: the ReconMap of the macroblocks from `first`
// on is cleared and they are reconstructed again by `pass`.
void reconstructInRasterOrderFrom(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                                  const PlaneSteps& plane, size_t first) {
    const size_t columns = size_t(maps.geometry.paddedWidth / 16), width = size_t(maps.geometry.paddedWidth);
    const size_t row = first / columns, column = first % columns;
    const std::span<uint8_t> flags = maps.reconMap.flags();
    for (size_t y = 16 * row; y < 16 * row + 16; ++y)
        std::fill(flags.begin() + ptrdiff_t(y * width + 16 * column), flags.begin() + ptrdiff_t((y + 1) * width),
                  uint8_t{0});
    std::fill(flags.begin() + ptrdiff_t((16 * row + 16) * width), flags.end(), uint8_t{0});
    reconstructRasterFrom(picture, maps, params, pass, plane, first);
}

// Reconstructs the macroblocks from `first` (raster index) on from their
// steps as a wavefront on the pool, the macroblocks before `first` being
// reconstructed. One more task runs `reading` (which reads the rest of the
// plane, publishing its rows: a row is reconstructed once it is read), then
// `alongside`. False when a block read a slot not formed for it: the
// reconstruction is then unfinished.
bool reconstructWavefront(Picture& picture, BlockMaps& maps, const CodingParams& params, const CodingPass& pass,
                          PlaneSteps& plane, size_t first, ThreadPool& pool, const std::function<void()>& reading,
                          const std::function<void()>& alongside, size_t pixelsPerLane) {
    const int columns = maps.geometry.paddedWidth / 16, rows = maps.geometry.paddedHeight / 16;
    if (columns <= 0 || rows <= 0) {  // an empty plane
        if (reading) reading();
        if (alongside) alongside();
        return true;
    }
    const int firstRow = int(first / size_t(columns)), firstColumn = int(first % size_t(columns));
    // Macroblocks finished per row; a failed row claims all of them so that
    // no row waits for it.
    std::vector<std::atomic<int>> done(size_t(rows) + 1);
    // Stopped: a row failed, the reading failed, or a row read a slot not
    // formed for it (then the plane is reconstructed again in raster order).
    std::atomic<bool> stopped{false};
    std::atomic<bool> unformed{false};
    const auto reconstructRow = [&](int r, CodingPass& rowPass) {
        std::atomic<int>& mine = done[size_t(r) + 1];
        std::atomic<int>& above = done[size_t(r)];
        const auto giveUp = [&] {
            mine.store(columns, std::memory_order_release);
            mine.notify_all();
        };
        try {
            plane.waitFor(r);
            const LumaSteps& row = plane.rows[size_t(r)];
            for (int c = mine.load(std::memory_order_relaxed); c < columns; ++c) {
                const int need = r == 0 ? 0 : std::min(columns, c + 1 + kRowLag);
                for (int seen = above.load(std::memory_order_acquire); seen < need;
                     seen = above.load(std::memory_order_acquire))
                    above.wait(seen, std::memory_order_acquire);
                if (stopped.load()) return giveUp();
                if (!reconstructMacroblock(picture, maps, params, rowPass, row, size_t(c))) {
                    unformed = true;
                    stopped = true;
                    return giveUp();
                }
                mine.store(c + 1, std::memory_order_release);
                mine.notify_all();
            }
        } catch (...) {
            stopped = true;
            giveUp();
            throw;
        }
    };
    // The rows above the first macroblock are done, and its row up to it.
    for (int r = 0; r <= firstRow; ++r) done[size_t(r)].store(columns);
    done[size_t(firstRow) + 1].store(firstColumn);
    // A few lanes, each with its own prediction buffers, take the rows in
    // order, so a row is always taken after the row it waits for.
    const int lanes =
        std::max(1, std::min(wavefrontLanes(maps.geometry, pool.threadCount(), pixelsPerLane), rows - firstRow));
    std::atomic<int> nextRow{firstRow};
    // The reading is task 0, which the pool hands out first: the lanes wait
    // for it, never it for them.
    pool.parallelFor(size_t(lanes) + 1, [&](size_t task) {
        if (task == 0) {
            if (reading) {
                try {
                    reading();
                } catch (...) {
                    stopped = true;
                    throw;
                }
            }
            if (alongside) alongside();
            return;
        }
        const auto lanePass = std::make_unique<CodingPass>();
        lanePass->quant = pass.quant;
        lanePass->pred.fitLeastSquares = pass.pred.fitLeastSquares;
        for (int r = nextRow++; r < rows; r = nextRow++) reconstructRow(r, *lanePass);
    });
    return !unformed;
}

}  // namespace

int wavefrontLanes(const FrameGeometry& geometry, int threads, size_t pixelsPerLane) {
    const int columns = geometry.paddedWidth / 16, rows = geometry.paddedHeight / 16;
    // A wavefront keeps at most about columns / (kRowLag + 1) rows busy; the
    // least-squares workspace is most of a lane's memory.
    const int memoryLanes =
        int(std::max<size_t>(2, std::min<size_t>(4096, geometry.planeSize() / std::max<size_t>(1, pixelsPerLane))));
    return std::max(0, std::min({threads, rows, (columns + kRowLag) / (kRowLag + 1), memoryLanes}));
}

void writeMacroblock(BlockMaps& maps, const CodingParams& params, Writing out, LevelBuffers& levels, int x, int y) {
    NoBlocks blocks;
    codeMacroblock(maps, params, out, levels, x, y, blocks);
}

void concealMacroblock(Picture& picture, BlockMaps& maps, CodingPass& pass, int x, int y) {
    recordConcealed(maps, x, y);
    reconstructConcealed(picture, maps, pass, x, y);
}

size_t decodeLumaPlane(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass) {
    StepTarget target{picture, maps, params, pass};
    size_t decoded = 0;
    for (int y = 0; y + 16 <= maps.geometry.paddedHeight; y += 16)
        for (int x = 0; x + 16 <= maps.geometry.paddedWidth; x += 16)
            decoded += decodeOrConceal(maps, params, pass, x, y, target);
    return decoded;
}

size_t decodeLumaPlaneOnPool(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                             ThreadPool& pool, const std::function<void()>& alongside, size_t pixelsPerLane) {
    // The rows are reconstructed as they are read.
    PlaneSteps plane(maps.geometry.paddedHeight / 16);
    PlaneReader reader(picture, maps, params, pass, plane);
    if (!reconstructWavefront(picture, maps, params, pass, plane, 0, pool, [&] { reader.readRest(); }, alongside,
                              pixelsPerLane))
        reconstructInRasterOrder(picture, maps, params, pass, plane);
    return reader.decoded;
}

size_t decodeLumaPlaneOnPoolFromLeastSquares(Picture& picture, BlockMaps& maps, const CodingParams& params,
                                             CodingPass& pass, ThreadPool& pool, const std::function<void()>& alongside,
                                             size_t pixelsPerLane) {
    // Each macroblock is reconstructed as soon as its syntax is read and its
    // steps dropped, until one has a least-squares block: from that one on
    // the steps stay, and the rest of the plane is read on one task while
    // its rows are reconstructed as a wavefront behind it. The raster decode
    // reconstructs the steps of a macroblock that the end of the data cuts
    // short before it drops them, but the concealed macroblock that replaces
    // them covers their pixels, and every later one is concealed (a DC
    // prediction, always formed), so no later block reads the slots they left.
    PlaneSteps plane(maps.geometry.paddedHeight / 16);
    PlaneReader reader(picture, maps, params, pass, plane);
    size_t first = SIZE_MAX;  // the first macroblock of the wavefront
    while (first == SIZE_MAX && !reader.done()) {
        const size_t mb = reader.next;
        LumaSteps& row = plane.rows[mb / size_t(reader.columns)];
        const StepTarget::Mark start{row.steps.size(), row.levels.size()};
        if (reader.readOne()) {
            first = mb;
            break;
        }
        for (size_t s = start.steps; s < row.steps.size(); ++s) {
            static constexpr int32_t kZeros[256] = {};
            const size_t at = row.levelStart[s];
            runLumaStep(picture, maps, params, pass, row.steps[s],
                        at == LumaSteps::kNoLevels ? kZeros : row.levels.data() + at);
        }
        StepTarget{picture, maps, params, pass, &row}.dropTo(start);
        // The end of a row read whole.
        if (row.macroblockStart.size() == size_t(reader.columns) + 1)
            row.macroblockStart.back() = uint32_t(row.steps.size());
    }
    if (first == SIZE_MAX) {
        if (alongside) alongside();
    } else if (!reconstructWavefront(picture, maps, params, pass, plane, first, pool, [&] { reader.readRest(); },
                                     alongside, pixelsPerLane)) {
        reconstructInRasterOrderFrom(picture, maps, params, pass, plane, first);
    }
    return reader.decoded;
}

size_t decodeLumaPlaneInWavefrontOrder(Picture& picture, BlockMaps& maps, const CodingParams& params,
                                       CodingPass& pass) {
    const int columns = maps.geometry.paddedWidth / 16, rows = maps.geometry.paddedHeight / 16;
    PlaneSteps plane(rows);
    PlaneReader reader(picture, maps, params, pass, plane);
    reader.readRest();
    // Macroblock (r, c) at time c + (kRowLag + 1) r; at one time the lower
    // rows first, so that the row above has done no more than the lag asks
    // and the row below as much as it may.
    // Its one pass fills the slots in another order than the raster decode,
    // so a picture that reads slots not formed for it is reconstructed again
    // as the pool does.
    const int last = (columns - 1) + (kRowLag + 1) * (rows - 1);
    bool formed = true;
    for (int t = 0; t <= last; ++t)
        for (int r = rows - 1; r >= 0; --r) {
            const int c = t - (kRowLag + 1) * r;
            if (c >= 0 && c < columns)
                formed &= reconstructMacroblock(picture, maps, params, pass, plane.rows[size_t(r)], size_t(c));
        }
    if (!formed) reconstructInRasterOrder(picture, maps, params, pass, plane);
    return reader.decoded;
}

size_t decodeLumaPlaneBehindSyntax(Picture& picture, BlockMaps& maps, const CodingParams& params, CodingPass& pass,
                                   ThreadPool& pool, const std::function<void()>& alongside,
                                   const std::function<void(int)>& rowsDone, const std::function<void()>& behind,
                                   size_t pixelsPerLane) {
    const int columns = maps.geometry.paddedWidth / 16, rows = maps.geometry.paddedHeight / 16;
    if (columns <= 0 || rows <= 0) {  // an empty plane
        pool.parallelFor(2, [&](size_t task) {
            if (task == 0 && alongside) alongside();
            if (task == 1 && behind) behind();
        });
        return 0;
    }
    const size_t width = size_t(columns);
    // Each row's steps are written by the reading task alone, before it sets
    // the row's flag in `read`, and only read after that.
    PlaneSteps plane(rows);
    std::vector<LumaSteps>& rowSteps = plane.rows;
    const auto publish = [&](int r) { plane.publish(r); };
    // The first macroblock with a least-squares block (raster index), set
    // before its row is published.
    std::atomic<size_t> firstLs{SIZE_MAX};
    // The storage of the rows reconstructed, for the rows still to read: a
    // row's vectors are reused at their size, not made and freed again.
    std::mutex spareMutex;
    std::vector<LumaSteps> spare;
    size_t decoded = 0;
    const auto readRows = [&] {
        int r = 0;
        try {
            for (; r < rows; ++r) {
                LumaSteps& steps = rowSteps[size_t(r)];
                {
                    const std::lock_guard<std::mutex> lock(spareMutex);
                    if (!spare.empty()) {
                        steps = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                steps.steps.clear();
                steps.levelStart.clear();
                steps.levels.clear();
                steps.macroblockStart.clear();
                StepTarget target{picture, maps, params, pass, &steps};
                for (int c = 0; c < columns; ++c) {
                    const size_t start = steps.steps.size();
                    steps.macroblockStart.push_back(uint32_t(start));
                    decoded += decodeOrConceal(maps, params, pass, 16 * c, 16 * r, target);
                    if (firstLs.load(std::memory_order_relaxed) == SIZE_MAX &&
                        std::any_of(steps.steps.begin() + ptrdiff_t(start), steps.steps.end(),
                                    [](const LumaStep& step) { return step.ls; }))
                        firstLs.store(size_t(r) * width + size_t(c), std::memory_order_relaxed);
                }
                steps.macroblockStart.push_back(uint32_t(steps.steps.size()));
                publish(r);
            }
        } catch (...) {
            // The reconstruction stops at the first row not read.
            firstLs.store(std::min(firstLs.load(), size_t(r) * width));
            for (; r < rows; ++r) publish(r);
            throw;
        }
    };
    // One pass reconstructs the macroblocks in raster order, as the raster
    // decode does, slot for slot, up to the first with a least-squares block.
    const auto rasterPass = std::make_unique<CodingPass>();
    rasterPass->quant = pass.quant;
    rasterPass->pred.fitLeastSquares = pass.pred.fitLeastSquares;
    const auto reconstructRows = [&] {
        for (int r = 0; r < rows; ++r) {
            waitForRows(plane.read.get(), r, rows);
            for (int c = 0; c < columns; ++c) {
                if (size_t(r) * width + size_t(c) == firstLs.load(std::memory_order_relaxed)) return;
                reconstructMacroblock(picture, maps, params, *rasterPass, rowSteps[size_t(r)], size_t(c));
            }
            {
                const std::lock_guard<std::mutex> lock(spareMutex);
                spare.push_back(std::move(rowSteps[size_t(r)]));
            }
            if (rowsDone) rowsDone(r + 1);
        }
    };
    pool.parallelFor(2, [&](size_t task) {
        if (task == 0) {
            readRows();
            if (alongside) alongside();
        } else {
            reconstructRows();
            if (behind) behind();
        }
    });
    const size_t first = firstLs.load();
    if (first == SIZE_MAX) return decoded;
    // From the first least-squares block on, the rest of the plane as a
    // wavefront (its rows all read by now).
    if (!reconstructWavefront(picture, maps, params, pass, plane, first, pool, {}, {}, pixelsPerLane))
        reconstructInRasterOrderFrom(picture, maps, params, *rasterPass, plane, first);
    return decoded;
}

}  // namespace zavro
