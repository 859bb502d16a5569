// The alternate decoder filter: ramps across flat chroma block edges, then a
// denoiser that hard-thresholds integer 4x4 transform coefficients over all
// 16 alignments of the 4x4 grid and averages the results.
#pragma once

#include <cstdint>

#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"

namespace zavro {

// The whole filter on the luma plane and, unless greyscale, both chroma
// planes with the strength of the stream's quality index. Throws CodecError with
// "Failed to allocate memory." when the denoiser's work buffers cannot be
// had.
void filterAlternatePicture(Picture& picture, const CodingParams& params, int strength, ThreadPool* pool = nullptr);

// Denoises a width x height plane (row stride = width) in place with
// strength g, on the pool when one is given (the result does not depend on
// it). Throws CodecError with "Failed to allocate memory." when the work
// buffers cannot be had.
void denoise4x4(uint8_t* plane, int width, int height, double strength, ThreadPool* pool = nullptr);

// The coefficient thresholds of strength g for the three position classes
// (even/even, odd/odd, mixed): g / 2.5, g and g / 1.6, rounded.
struct TransformThresholds {
    int32_t byClass[3];
};
TransformThresholds transformThresholds(double strength);

// Luma strength for a quality index Q (30..100), 0 below 30; chroma strength
// for chromaQp 38..80, 0 below 38.
double lumaTransformStrength(int qualityIndex);
double chromaTransformStrength(int chromaQp);

}  // namespace zavro
