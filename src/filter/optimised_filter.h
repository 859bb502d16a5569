// Post-filter of streams made by the optimising encoder: ramps across flat
// macroblock edges (streamVariant 0 luma) and flat chroma block edges, then
// a denoiser that hard-thresholds 16x16 DCT coefficients over all 256 block
// alignments and averages the results.
#pragma once

#include <cstdint>

#include "filter/denoise_work.h"
#include "filter/edge_lines.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"

namespace zavro {

// The whole filter on the luma plane and, unless greyscale, both chroma
// planes with the strength of the stream's quality index. Throws CodecError with
// "Failed to allocate memory." when the denoiser's work buffers cannot be
// had.
// Progress counts the 16 steps of each plane's denoiser.
void filterOptimisedPicture(Picture& picture, const CodingParams& params, int strength, ThreadPool* pool = nullptr,
                            const FilterProgress& progress = {});

// The 16-pixel left (vertical) or top (horizontal) edge of the luma
// macroblock at (x, y) of a width x height plane: a line whose two 7-pixel
// sides are nearly constant and whose step is small becomes a straight ramp
// between the outermost pixels. Nothing happens for h <= 19 or an edge whose
// pixels are not all inside the plane.
void smoothMacroblockEdge(uint8_t* plane, int width, int height, int h, int y, int x, bool mseMode,
                          EdgeDirection direction);

// The left (vertical) or top (horizontal) 8-pixel edge of the chroma block
// at (x, y), in the Cb plane and then in the Cr plane (both width x height):
// a small step between two exactly flat 3-pixel sides becomes a ramp. Nothing
// happens for h <= 22. A null plane is skipped.
void smoothChromaEdge(uint8_t* cbPlane, uint8_t* crPlane, int width, int height, int h, int y, int x,
                      EdgeDirection direction);

// The chroma edge ramps of a whole picture: every 8-pixel edge of both chroma
// planes except the picture's left and top borders, with h = chromaQp >> 1.
void smoothChromaEdges(Plane& cr, Plane& cb, int chromaQp);

// Denoises a width x height plane (row stride = width) in place with
// threshold `strength` on the 16x16 DCT coefficients, on the pool when one
// is given (the result does not depend on it). Throws CodecError with
// "Failed to allocate memory." when the work buffers cannot be had.
// afterStep as for forEachDenoiseTile.
void dctDenoise16(uint8_t* plane, int width, int height, double strength,
                  ThreadPool* pool = nullptr, const std::function<void(int)>& afterStep = {});

// Strength of the luma denoiser for a quality index Q (30..100), already
// truncated to a whole number; 0 below Q 30.
int lumaDctStrength(int streamVariant, int qualityIndex);
// Strength of the chroma denoiser for chromaQp 38..80; 0 below 38.
double chromaDctStrength(int chromaQp);

}  // namespace zavro
