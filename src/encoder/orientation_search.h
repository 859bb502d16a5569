// The orientation search of the optimising encoder: each of the four mirror
// variants of the image is coded as a trial (luma first, then chroma),
// deblocked and measured; the cheapest luma variant and the cheapest chroma
// variant are coded in the final pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "bitstream/byte_io.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"

namespace zavro {

struct OrientationChoice {
    int bestLuma = 0;
    int bestChroma = 0;
};

// Sum of squared differences over the visible luma samples; both planes have
// row stride paddedWidth. 64-bit: a 32-bit sum wraps on large images.
int64_t lumaDistortion(const uint8_t* source, int paddedWidth, int paddedHeight, int width,
                       int height, const uint8_t* lumaPlane);

// The same over the visible samples of both chroma planes: the source is a
// packed source buffer (Cb at P, Cr at P + K), the reconstruction has Cb at
// lumaPlane + P and Cr at lumaPlane + 2P.
int64_t chromaDistortion(const uint8_t* source, int paddedWidth, int paddedHeight, int width,
                         int height, const uint8_t* lumaPlane, bool fullChroma);

// lambda of the luma trials: 0.5 * 2^((lumaQp - 24) / 6).
double orientationLambdaLuma(int lumaQp);
// lambda of the chroma trials: 0.65 * 2^((chromaQp - 24) / 6.6).
double orientationLambdaChroma(int chromaQp);

// One trial on a picture and maps of its own: codes one plane (luma, or both
// chroma planes) of the source variant into the sink with a pass of its own
// (models and coder reset), deblocks that plane's reconstruction and returns
// the bits the coder still holds. `trial` is 0 .. 3.
using OwnTrial = std::function<int64_t(Picture& picture, BlockMaps& maps, const CodingParams& params,
                                       const uint8_t* source, ByteSink& sink, int trial)>;

// Runs the search with the trial parameters: the four luma trials, then
// (unless greyscale) the four chroma trials, on the pool. Each of up to four
// threads (and at most `sideBySide`: a budget that cannot hold more copies of
// the frame asks for fewer) runs its share of the trials in order on a frame of its own, the
// one that runs trial 3 on the run's picture and maps, so that they end as
// after the last trial whatever the thread count; one thread runs all of them
// there. The chroma trials start from the records, the ReconMap and the luma
// reconstruction of the last luma trial. The rate of a trial is the bits in
// its sink plus those its coder still holds. Throws CodecError ("Failed to
// allocate memory.") when the copies cannot be had.
OrientationChoice searchOrientation(Picture& picture, BlockMaps& maps, const CodingParams& params,
                                    const std::array<const uint8_t*, 4>& variants, const OwnTrial& lumaTrial,
                                    const OwnTrial& chromaTrial, ThreadPool& pool, int sideBySide = 4);

}  // namespace zavro
