// The coding stages of the compress and decompress sequences: one coded
// encoder pass, the orientation search, the decode pass and the post-filter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bitstream/byte_io.h"
#include "encoder/encoder_settings.h"
#include "encoder/orientation_search.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"
#include "syntax/coding_pass.h"
#include "syntax/luma_layer.h"

namespace zavro {

// Reports the progress of a run: the step being done ("coding luma",
// "orientation trial 2 of 8", ...) and done of total units of it. Returns
// true to cancel the run, which then ends with "Cancelled.". An empty
// function reports nothing.
using StepProgress = std::function<bool(const std::string& step, int done, int total)>;

// One coded encoder pass of the picture and maps with the parameters, whose
// stream goes to the sink, after the header: quantiser set-up for
// params.qualityIndex, resetAllModels, resetEncoder,
// encodeLumaPlane over lumaSource, unless grayscale encodeChromaPlanes over
// chromaSource, finishEncoder, its decisions searching as `search` says. With
// a pool the luma plane of a pass that measures rates tries its modes side by
// side (encodeLumaPlane).
void runEncodePass(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search, const uint8_t* lumaSource,
                   const uint8_t* chromaSource, ByteSink& out, const StepProgress& progress = {},
                   ThreadPool* pool = nullptr);

// The chroma QP of least cost by chroma-only passes with the final pass's
// search (its chroma refinement for the chosen modes only): each candidate
// codes both chroma planes of chromaSource (as encodeChromaPlanes, from reset
// models and coder) into the picture and maps, goes through the chroma part
// of the stream's post-filter on copies of the planes and the decoder's
// colour conversion with the source's luma, and costs the squared error of
// R, G and B against the source's planes so converted (the luma's own error
// left out) plus rateWeight times its bits. The search starts at
// params.chromaQp and moves in steps of 4, then 2, while the cost falls, at
// most 16 away (as choosePicture's). The luma plane and its records are left
// alone; the chroma planes and records hold a candidate's coding. With a
// pool of more than one thread, candidates the search may need next are
// coded side by side ahead of it, each in a picture and maps of its own; the
// choice is the same at every thread count.
int32_t chooseChromaQpByPasses(Picture& picture, BlockMaps& maps, const CodingParams& params,
                               const EncoderSearch& search, const uint8_t* chromaSource, double rateWeight,
                               ThreadPool* pool = nullptr);
// One candidate's cost in that search, with params.chromaQp.
double chromaQpPassCost(Picture& picture, BlockMaps& maps, const CodingParams& params, const EncoderSearch& search,
                        const uint8_t* chromaSource, double rateWeight);

// The orientation search over the four source variants with the trials'
// parameters (searchOrientation): each trial codes into a sink
// and with a pass of its own, as many side by side as the pool has threads
// (up to four); the choice and the picture and maps afterwards do not depend
// on the thread count.
OrientationChoice runOrientationSearch(Picture& picture, BlockMaps& maps, const CodingParams& trialParams,
                                       const std::array<const uint8_t*, 4>& variants,
                                       ThreadPool& pool, const StepProgress& progress = {}, int sideBySide = 4);

// Decodes the payload after the header: quantiser set-up, resetAllModels,
// startDecoder on the source, decodeLumaPlane, unless grayscale
// decodeChromaPlanes. With a pool of more than one thread the luma rows of
// an optimised stream are reconstructed as a wavefront and the chroma planes
// decoded beside them; a large plain stream's rows are reconstructed behind
// the reading (decodeLumaPlaneBehindSyntax).
// Says how much came from the stream and whether it ended before the image
// was complete.
//
// A plain stream of at least this many pixels decodes on a pool of more
// than one thread: its luma rows reconstructed behind the syntax
// (decodeLumaPlaneBehindSyntax) and deblocked behind the reconstruction
// (runDecodeAndFilter). Smaller pictures keep the one-thread path. Measured
// on a shared 15-core machine, whole decodes interleaved (bench/README.md):
// a 12 MP photograph decodes in about 0.75 of the one-thread path's time, a
// 1200 x 800 one in the same time within the noise, a 600 x 400 one too (a
// second task's start and hand-overs cost about what it saves there).
constexpr uint64_t kPlainOnPoolPixels = 512 * 1024;
bool plainOnPool(const BlockMaps& maps, const CodingParams& params, const ThreadPool* pool,
                 uint64_t fromPixels = kPlainOnPoolPixels);

// The tuning is for the fuzz targets: pixelsPerLane forces lanes on small
// pictures (see decodeLumaPlaneOnPool), plainOnPoolPixels 0 takes the path
// of large plain pictures at every size, fitLeastSquares false skips the
// least-squares fits (see PredictionBuffers; not the format's decode).
struct DecodePassTuning {
    size_t pixelsPerLane = kDecodePixelsPerLane;
    uint64_t plainOnPoolPixels = kPlainOnPoolPixels;
    bool fitLeastSquares = true;
};
// When the path of large plain pictures is taken, luma(n) runs on the task
// that reconstructs the luma each time it has the first n macroblock rows
// (decodeLumaPlaneBehindSyntax's rowsDone), and chroma(n) the same for the
// rows of chroma positions (ChromaBehindSyntax::reconstruct).
struct DecodeRowsDone {
    std::function<void(int rows)> luma, chroma;
};
DecodeOutcome runDecodePass(Picture& picture, BlockMaps& maps, const CodingParams& params, ByteSource& in, ThreadPool* pool = nullptr,
                            const DecodePassTuning& tuning = {}, const DecodeRowsDone& rowsDone = {});

// The post-filter of a decoded image, with the strength of the stream's
// quality index: the optimised-stream filter when
// params.optimized, else the alternate filter when asked for, else
// deblockPicture, on the pool when one is given.
// Progress ("post-filter") of the optimised-stream filter, when given.
void runPostFilter(Picture& picture, const BlockMaps& maps, const CodingParams& params, bool alternateFilter, ThreadPool* pool = nullptr,
                   const StepProgress& progress = {});

// runDecodePass and then runPostFilter, with the same result; for a large
// plain picture on a pool (plainOnPool) the planes are deblocked row by row
// behind their reconstruction, on the task that reconstructs them.
// The tuning as runDecodePass's (for the fuzz targets).
DecodeOutcome runDecodeAndFilter(Picture& picture, BlockMaps& maps, const CodingParams& params, ByteSource& in,
                                 ThreadPool* pool, bool alternateFilter, const StepProgress& progress = {},
                                 const DecodePassTuning& tuning = {});

}  // namespace zavro
