#include "api/coding_stages.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "encoder/chroma_plane.h"
#include "encoder/luma_plane.h"
#include "filter/alternate_filter.h"
#include "filter/deblock.h"
#include "filter/optimised_filter.h"
#include "image/codec_error.h"
#include "syntax/chroma_layer.h"
#include "syntax/luma_layer.h"

namespace zavro {

namespace {

// The pass object is large; it lives on the heap.
std::unique_ptr<CodingPass> newCodingPass(int qualityIndex) {
    std::unique_ptr<CodingPass> pass(new (std::nothrow) CodingPass());
    if (!pass) fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
    initQuantMatrix(pass->quant, qualityIndex);
    return pass;
}

void startEncoderPass(CodingPass& pass) {
    pass.models.resetAllModels();
    resetEncoder(pass.encoder);
}

// The row callback of a plane loop that reports the step `name`; a request
// to cancel ends the run.
RowProgress reportRows(const StepProgress& progress, std::string name) {
    if (!progress) return {};
    return [&progress, name = std::move(name)](int done, int total) {
        if (progress(name, done, total)) fatalError(ErrorCode::Cancelled, messages::kCancelled);
    };
}

}  // namespace

void runEncodePass(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search, const uint8_t* lumaSource,
                   const uint8_t* chromaSource, ByteSink& out, const StepProgress& progress, ThreadPool* pool) {
    const auto pass = newCodingPass(params.qualityIndex);
    startEncoderPass(*pass);
    encodeLumaPlane(picture, maps, params, search, *pass, lumaSource, &out,
                    reportRows(progress, "coding luma"), pool);
    if (!params.grayscale)
        encodeChromaPlanes(picture, maps, params, search, *pass, chromaSource, &out,
                           reportRows(progress, "coding chroma"));
    finishEncoder(pass->encoder, &out);
}

namespace {

// The progress of four trials coded side by side, reported as one step
// ("orientation trials 1-4 of 8") whose units are the rows of all four.
// Every trial counts its rows; the reports are made only on the thread that
// made the search (the caller of the library), when a trial running there
// finishes a row.
class SideBySideProgress {
public:
    SideBySideProgress(const StepProgress& progress, std::string name)
        : progress_(progress), name_(std::move(name)), caller_(std::this_thread::get_id()) {}

    RowProgress forTrial(int trial) {
        if (!progress_) return {};
        return [this, trial](int done, int total) {
            done_[size_t(trial)].store(done);
            total_.store(total);
            if (std::this_thread::get_id() != caller_) return;
            int sum = 0;
            for (const auto& d : done_) sum += d.load();
            if (progress_(name_, sum, 4 * total)) fatalError(ErrorCode::Cancelled, messages::kCancelled);
        };
    }

    // The step as finished, reported on the caller's thread once the trials
    // are done: the pool may have run every trial on other threads, and a
    // step never reported would leave its units out of the run's progress.
    void finish() {
        const int total = total_.load();
        if (!progress_ || total == 0) return;
        if (progress_(name_, 4 * total, 4 * total)) fatalError(ErrorCode::Cancelled, messages::kCancelled);
    }

private:
    const StepProgress& progress_;
    std::string name_;
    std::thread::id caller_;
    std::array<std::atomic<int>, 4> done_{};
    std::atomic<int> total_{0};
};

}  // namespace

OrientationChoice runOrientationSearch(Picture& picture, BlockMaps& maps, const CodingParams& trialParams,
                                       const std::array<const uint8_t*, 4>& variants,
                                       ThreadPool& pool, const StepProgress& progress, int sideBySide) {
    const std::string of = trialParams.grayscale ? " of 4" : " of 8";
    SideBySideProgress lumaProgress(progress, "orientation trials 1-4" + of);
    SideBySideProgress chromaProgress(progress, "orientation trials 5-8" + of);
    const auto startTrial = [&] {
        auto pass = newCodingPass(trialParams.qualityIndex);
        resetEncoder(pass->encoder);
        pass->models.resetAllModels();
        return pass;
    };
    // The trials code luma with the quality index as QP: the same strength;
    // they search nothing.
    const EncoderSearch plain;
    const OwnTrial lumaTrial = [&](Picture& picture, BlockMaps& maps, const CodingParams& params, const uint8_t* source,
                                   ByteSink& sink, int trial) {
        const auto pass = startTrial();
        const auto luma = std::make_unique<LumaEncoderContext>();
        encodeLumaPlane(picture, maps, params, plain, *pass, *luma, source, &sink, lumaProgress.forTrial(trial));
        deblockLumaPlane(picture.luma, maps.macroblocks, params.qualityIndex);
        return bitsWritten(pass->encoder);
    };
    const OwnTrial chromaTrial = [&](Picture& picture, BlockMaps& maps, const CodingParams& params,
                                     const uint8_t* source, ByteSink& sink, int trial) {
        const auto pass = startTrial();
        encodeChromaPlanes(picture, maps, params, plain, *pass, source, &sink, chromaProgress.forTrial(trial));
        deblockChromaPlanes(picture.cr, picture.cb, params.chromaQp);
        return bitsWritten(pass->encoder);
    };
    const OrientationChoice choice =
        searchOrientation(picture, maps, trialParams, variants, lumaTrial, chromaTrial, pool, sideBySide);
    lumaProgress.finish();
    chromaProgress.finish();
    return choice;
}

bool plainOnPool(const BlockMaps& maps, const CodingParams& params, const ThreadPool* pool, uint64_t fromPixels) {
    return pool && pool->threadCount() > 1 && !params.optimized &&
           uint64_t(maps.geometry.width) * uint64_t(maps.geometry.height) >= fromPixels;
}

DecodeOutcome runDecodePass(Picture& picture, BlockMaps& maps, const CodingParams& params, ByteSource& in, ThreadPool* pool,
                            const DecodePassTuning& tuning, const DecodeRowsDone& rowsDone) {
    const auto pass = newCodingPass(params.qualityIndex);
    pass->pred.fitLeastSquares = tuning.fitLeastSquares;
    pass->models.resetAllModels();
    startDecoder(pass->decoder, &in);
    DecodeOutcome outcome;
    const auto chroma = [&] {
        if (!params.grayscale)
            outcome.chromaBlocksDecoded = decodeChromaPlanes(picture, maps, params, *pass);
    };
    // The least-squares predictions of an optimised stream's blocks are most
    // of its work: its whole syntax is read first and its rows reconstructed
    // as a wavefront. A plain stream's time goes to reading the syntax, which
    // stays in order; its macroblocks are reconstructed until the first with
    // a least-squares block as they are read (a large picture's behind the
    // reading, on a task of its own), and the rest as a wavefront.
    if (pool && pool->threadCount() > 1 && params.optimized) {
        outcome.macroblocksDecoded =
            decodeLumaPlaneOnPool(picture, maps, params, *pass, *pool, chroma, tuning.pixelsPerLane);
    } else if (plainOnPool(maps, params, pool, tuning.plainOnPoolPixels)) {
        // The chroma too is reconstructed behind its reading, on the task
        // that reconstructed the luma.
        std::optional<ChromaBehindSyntax> chromaRows;
        if (!params.grayscale) chromaRows.emplace(picture, maps, params, *pass);
        const auto readChroma = [&] {
            if (chromaRows) outcome.chromaBlocksDecoded = chromaRows->read(*pass);
        };
        const auto reconstructChroma = [&] {
            if (chromaRows) chromaRows->reconstruct(rowsDone.chroma);
        };
        outcome.macroblocksDecoded = decodeLumaPlaneBehindSyntax(picture, maps, params, *pass, *pool, readChroma,
                                                                 rowsDone.luma, reconstructChroma,
                                                                 tuning.pixelsPerLane);
    } else if (pool && pool->threadCount() > 1) {
        outcome.macroblocksDecoded = decodeLumaPlaneOnPoolFromLeastSquares(picture, maps, params,
                                                                           *pass, *pool, chroma, tuning.pixelsPerLane);
    } else {
        outcome.macroblocksDecoded = decodeLumaPlane(picture, maps, params, *pass);
        chroma();
    }
    outcome.truncated = pastEndOfData(pass->decoder);
    return outcome;
}

void runPostFilter(Picture& picture, const BlockMaps& maps, const CodingParams& params, bool alternateFilter, ThreadPool* pool,
                   const StepProgress& progress) {
    if (params.optimized)
        filterOptimisedPicture(picture, params, params.qualityIndex, pool,
                               reportRows(progress, "post-filter"));
    else if (alternateFilter)
        filterAlternatePicture(picture, params, params.qualityIndex, pool);
    else
        deblockPicture(picture, maps, params, params.qualityIndex, pool);
}

DecodeOutcome runDecodeAndFilter(Picture& picture, BlockMaps& maps, const CodingParams& params, ByteSource& in,
                                 ThreadPool* pool, bool alternateFilter, const StepProgress& progress,
                                 const DecodePassTuning& tuning) {
    if (alternateFilter || !plainOnPool(maps, params, pool, tuning.plainOnPoolPixels)) {
        const DecodeOutcome outcome = runDecodePass(picture, maps, params, in, pool, tuning);
        runPostFilter(picture, maps, params, alternateFilter, pool, progress);
        return outcome;
    }
    // The rows are deblocked on the task that reconstructs them, each once
    // the rows that read it are reconstructed: a row's edges change its own
    // pixels and the 3 rows above it, and a luma row's reconstruction reads
    // at most kRowsReadAbove rows above it, a chroma row's the row above.
    const int lumaRows = maps.geometry.paddedHeight / 16, chromaRows = maps.geometry.chromaHeight / 8;
    const int strength = params.qualityIndex;
    int lumaDone = 0, chromaDone = 0;
    DecodeRowsDone rowsDone;
    rowsDone.luma = [&](int done) {
        const int upTo = done == lumaRows ? lumaRows : done - kRowsReadAbove;
        if (upTo <= lumaDone) return;
        deblockLumaRows(picture.luma, maps.macroblocks, strength, lumaDone, upTo);
        lumaDone = upTo;
    };
    rowsDone.chroma = [&](int done) {
        const int upTo = done == chromaRows ? chromaRows : done - 1;
        if (upTo <= chromaDone) return;
        deblockChromaRows(picture.cr, params.chromaQp, chromaDone, upTo);
        deblockChromaRows(picture.cb, params.chromaQp, chromaDone, upTo);
        chromaDone = upTo;
    };
    const DecodeOutcome outcome = runDecodePass(picture, maps, params, in, pool, tuning, rowsDone);
    // The rows the decode did not report (the luma rows from the first
    // least-squares block on, the chroma of a greyscale picture: none).
    deblockLumaRows(picture.luma, maps.macroblocks, strength, lumaDone, lumaRows);
    if (!params.grayscale) {
        deblockChromaRows(picture.cr, params.chromaQp, chromaDone, chromaRows);
        deblockChromaRows(picture.cb, params.chromaQp, chromaDone, chromaRows);
    }
    return outcome;
}

}  // namespace zavro
