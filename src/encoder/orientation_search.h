// The orientation search of the optimising encoder: each of the four mirror
// variants of the image is coded as a trial (luma first, then chroma),
// deblocked and measured; the cheapest luma variant and the cheapest chroma
// variant are coded in the final pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "bitstream/byte_io.h"
#include "image/codec_state.h"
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

// What the search needs from an encoder pass. Each trial resets the models
// and the coder itself (startTrial), codes one plane of a source variant
// into the sink (codeLuma / codeChroma, flushing as the plane loops
// do), deblocks the reconstruction (deblock) and reads the bits still held
// by the coder (bitsHeld).
struct OrientationTrials {
    std::function<void()> startTrial;
    std::function<void(const uint8_t* source)> codeLuma;
    std::function<void(const uint8_t* source)> codeChroma;
    std::function<void()> deblock;
    std::function<int64_t()> bitsHeld;
};

// Runs the search with the trial settings already in the state. Each trial
// stream is written to `out` from its start (the sink is rewound first); the
// rate of a trial is the bits in the sink plus those the coder still holds.
OrientationChoice searchOrientation(CodecState& state,
                                    const std::array<const uint8_t*, 4>& variants,
                                    ByteSink& out, const OrientationTrials& trials);

// One trial on a state of its own: codes one plane (luma, or both chroma
// planes) of the source variant into the sink with a pass of its own (models
// and coder reset), deblocks the state's reconstruction and returns the bits
// the coder still holds. `trial` is 0 .. 3.
using OwnTrial =
    std::function<int64_t(CodecState& state, const uint8_t* source, ByteSink& sink, int trial)>;

// The same search with the same choice and the same state afterwards, its
// four luma trials and then its four chroma trials run side by side on the
// pool, each on its own copy of the state (the last one on `state` itself).
// The chroma trials start, as in the search above, from the records, the
// ReconMap and the luma reconstruction of the last luma trial. Throws
// CodecError ("Failed to allocate memory.") when the copies cannot be had.
OrientationChoice searchOrientationOnPool(CodecState& state,
                                          const std::array<const uint8_t*, 4>& variants,
                                          const OwnTrial& lumaTrial, const OwnTrial& chromaTrial,
                                          ThreadPool& pool);

}  // namespace zavro
