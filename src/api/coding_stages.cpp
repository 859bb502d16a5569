#include "api/coding_stages.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <vector>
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
#include "image/colour.h"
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
                           reportRows(progress, "coding chroma"), pool);
    finishEncoder(pass->encoder, &out);
}

namespace {

// The visible pixels of the planes as RGB, the decoder's conversion: luma
// from `luma`, the chroma planes as given (a plane's K bytes each).
std::vector<uint8_t> rgbOfPlanes(const FrameGeometry& g, bool fullChroma, const uint8_t* luma, const uint8_t* cb,
                                 const uint8_t* cr) {
    const size_t p = g.planeSize(), k = g.chromaPlaneSize();
    std::vector<uint8_t> planes(3 * p, 0);
    std::copy_n(luma, p, planes.data());
    std::copy_n(cb, k, planes.data() + p);
    std::copy_n(cr, k, planes.data() + 2 * p);
    const size_t pw = size_t(g.paddedWidth), ph = size_t(g.paddedHeight), w = size_t(g.width), h = size_t(g.height);
    std::vector<uint8_t> rgb(3 * w * h);
    if (fullChroma)
        yccToRgb444(planes.data(), rgb.data(), pw, ph, w, h);
    else
        yccToRgb420(planes.data(), rgb.data(), pw, ph, w, h);
    return rgb;
}

uint64_t squaredError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    uint64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int32_t d = int32_t(a[i]) - int32_t(b[i]);
        sum += uint64_t(d * d);
    }
    return sum;
}

// The cost of coding the chroma planes with params.chromaQp (see
// chooseChromaQpByPasses); `reference` is rgbOfPlanes of the source.
double chromaPassCost(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search,
                      const uint8_t* chromaSource, const std::vector<uint8_t>& reference, double rateWeight) {
    // A candidate refines the levels of its chosen modes only, not of
    // every mode it weighs (the passes took about a third of level 9's
    // time on a 512x512 picture with every mode refined).
    EncoderSearch trialSearch = search;
    if (trialSearch.refine4 == Refinement::All) trialSearch.refine4 = Refinement::Winner;
    const auto pass = newCodingPass(params.qualityIndex);
    startEncoderPass(*pass);
    ByteSink sink;
    encodeChromaPlanes(picture, maps, params, trialSearch, *pass, chromaSource, &sink);
    finishEncoder(pass->encoder, &sink);
    const FrameGeometry& g = maps.geometry;
    std::vector<uint8_t> cr(picture.cr.data, picture.cr.data + picture.cr.size());
    std::vector<uint8_t> cb(picture.cb.data, picture.cb.data + picture.cb.size());
    Plane crPlane{cr.data(), picture.cr.stride, picture.cr.width, picture.cr.height};
    Plane cbPlane{cb.data(), picture.cb.stride, picture.cb.width, picture.cb.height};
    if (params.optimized) {
        smoothChromaEdges(crPlane, cbPlane, params.chromaQp);
        if (params.chromaQp > 37) {
            const double strength = chromaDctStrength(params.chromaQp);
            dctDenoise16(cr.data(), crPlane.width, crPlane.height, strength);
            dctDenoise16(cb.data(), cbPlane.width, cbPlane.height, strength);
        }
    }
    const std::vector<uint8_t> rgb = rgbOfPlanes(g, params.fullChroma != 0, chromaSource, cb.data(), cr.data());
    return double(squaredError(rgb, reference)) + rateWeight * 8.0 * double(sink.bytes.size());
}

}  // namespace

namespace {

std::vector<uint8_t> sourceRgb(const FrameGeometry& g, const CodingParams& params, const uint8_t* chromaSource) {
    const uint8_t* sourceCb = chromaSource + g.planeSize();
    return rgbOfPlanes(g, params.fullChroma != 0, chromaSource, sourceCb, sourceCb + g.chromaPlaneSize());
}

}  // namespace

double chromaQpPassCost(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search,
                        const uint8_t* chromaSource, double rateWeight) {
    return chromaPassCost(picture, maps, params, search, chromaSource, sourceRgb(maps.geometry, params, chromaSource),
                          rateWeight);
}

namespace {

// A picture and maps of their own for a chroma candidate coded beside
// others.
struct CandidateFrame {
    Picture picture;
    BlockMaps maps;
};

}  // namespace

int32_t chooseChromaQpByPasses(Picture& picture, BlockMaps& maps, const CodingParams& params,
                               const EncoderSearch& search, const uint8_t* chromaSource, double rateWeight,
                               ThreadPool* pool) {
    const std::vector<uint8_t> reference = sourceRgb(maps.geometry, params, chromaSource);
    const int32_t start = params.chromaQp;
    // The costs known so far. A candidate's cost depends on nothing but its
    // QP (a chroma pass reads only what it coded itself), so costs found
    // ahead of the search, side by side, leave its course as it is.
    std::map<int32_t, double> known;
    std::vector<std::unique_ptr<CandidateFrame>> frames;
    const auto evaluate = [&](std::vector<int32_t> qps) {
        std::erase_if(qps, [&](int32_t qp) {
            return qp < 0 || qp > 80 || std::abs(qp - start) > 16 || known.count(qp) != 0;
        });
        while (frames.size() + 1 < qps.size()) {
            auto frame = std::make_unique<CandidateFrame>();
            try {
                frame->picture.allocate(maps.geometry);
                frame->maps.allocate(maps.geometry);
            } catch (const std::bad_alloc&) {
                fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
            } catch (const std::length_error&) {
                fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
            }
            frames.push_back(std::move(frame));
        }
        std::vector<double> costs(qps.size(), 0);
        parallelFor(pool, qps.size(), [&](size_t k) {
            CodingParams trial = params;
            trial.chromaQp = qps[k];
            Picture& at = k == 0 ? picture : frames[k - 1]->picture;
            BlockMaps& atMaps = k == 0 ? maps : frames[k - 1]->maps;
            costs[k] = chromaPassCost(at, atMaps, trial, search, chromaSource, reference, rateWeight);
        });
        for (size_t k = 0; k < qps.size(); ++k) known[qps[k]] = costs[k];
    };
    const bool ahead = pool != nullptr && pool->threadCount() > 1;
    const auto cost = [&](int32_t chromaQp) {
        if (known.count(chromaQp) == 0) evaluate({chromaQp});
        return known[chromaQp];
    };
    if (ahead) evaluate({start, start - 4, start + 4});
    int32_t best = start;
    double bestCost = cost(start);
    for (const int32_t step : {4, 2}) {
        if (ahead) evaluate({best - step, best + step});
        for (const int32_t direction : {-1, 1}) {
            bool moved = false;
            for (;;) {
                const int32_t next = best + direction * step;
                if (next < 0 || next > 80 || std::abs(next - start) > 16) break;
                const double c = cost(next);
                if (!(c < bestCost)) break;
                best = next;
                bestCost = c;
                moved = true;
            }
            if (moved) break;
        }
    }
    return best;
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
