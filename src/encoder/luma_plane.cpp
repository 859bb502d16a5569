#include "encoder/luma_plane.h"

#include <memory>

#include "encoder/luma_macroblock.h"
#include "encoder/luma_mode_choice.h"

namespace zavro {

void gatherMacroblockSource(const uint8_t* luma, size_t stride, int x, int y,
                            int32_t source4x4[256], int32_t source8x8[256], int32_t source16[256]) {
    for (int r = 0; r < 16; ++r) {
        const uint8_t* row = luma + size_t(y + r) * stride + size_t(x);
        for (int c = 0; c < 16; ++c) {
            const int32_t s = row[c];
            source16[16 * r + c] = s;
            source8x8[64 * (2 * (r / 8) + c / 8) + 8 * (r % 8) + c % 8] = s;
            source4x4[16 * (4 * (r / 4) + c / 4) + 4 * (r % 4) + c % 4] = s;
        }
    }
}

void encodeLumaPlane(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search,
                     CodingPass& pass, LumaEncoderContext& work, const uint8_t* source, ByteSink* out,
                     const RowProgress& progress, ThreadPool* pool) {
    LumaEncoder enc{picture.luma, maps, params, search, pass, work};
    std::unique_ptr<ModeTrials> trials;
    // Passes that measure rates try the modes of a block on slots, side by
    // side on a pool of more than one thread.
    const bool threads = pool && pool->threadCount() > 1;
    if (search.measuredRates) {
        trials = std::make_unique<ModeTrials>(threads ? pool : nullptr);
        enc.trials = trials.get();
    }
    // The 8x8 least-squares fits of the pass split their pixels over the
    // same pool (only the pass's own predictions: the mode trials predict
    // nothing).
    struct PoolOfPass {
        PredictionBuffers& pred;
        ~PoolOfPass() { pred.pool = nullptr; }
    } poolOfPass{pass.pred};
    if (trials && threads) pass.pred.pool = pool;
    int32_t source4x4[256], source8x8[256], source16[256];
    const size_t stride = size_t(maps.geometry.paddedWidth);
    // Progress in macroblocks: an optimised macroblock takes tens of
    // milliseconds, a row of them seconds on a wide picture, and a caller
    // that cancels (Ctrl-C in the Python module) should not wait that long.
    const int columns = maps.geometry.paddedWidth / 16;
    const int macroblocks = columns * (maps.geometry.paddedHeight / 16);
    for (int y = 0; y < maps.geometry.paddedHeight; y += 16) {
        for (int x = 0; x < maps.geometry.paddedWidth; x += 16) {
            gatherMacroblockSource(source, stride, x, y, source4x4, source8x8, source16);
            encodeMacroblock(enc, source4x4, source8x8, source16, x, y);
            flushIfFull(pass.encoder, out);
            if (progress) progress(y / 16 * columns + x / 16 + 1, macroblocks);
        }
    }
}

void encodeLumaPlane(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search,
                     CodingPass& pass, const uint8_t* source, ByteSink* out, const RowProgress& progress,
                     ThreadPool* pool) {
    const auto work = std::make_unique<LumaEncoderContext>();
    encodeLumaPlane(picture, maps, params, search, pass, *work, source, out, progress, pool);
}

}  // namespace zavro
