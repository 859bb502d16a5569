// The prediction buffers of one coding pass: one slot per mode and block size,
// with validity flags, and the working storage of the least-squares predictor.
// A pass owns one PredictionBuffers and hands it to every predictor; each
// request overwrites the slots of its block size.
#pragma once

#include <cstdint>
#include <memory>

#include "image/intra_modes.h"

namespace zavro {

struct LsWorkspace;  // least-squares scratch, preallocated (least_squares.cpp)
class ThreadPool;

struct PredictionBuffers {
    PredictionBuffers();
    ~PredictionBuffers();
    PredictionBuffers(const PredictionBuffers&) = delete;
    PredictionBuffers& operator=(const PredictionBuffers&) = delete;
    PredictionBuffers(PredictionBuffers&&) noexcept;
    PredictionBuffers& operator=(PredictionBuffers&&) noexcept;

    // Slot m: 16x16 prediction of mode m, raster order.
    int32_t pred16[kIntraModeCount][256] = {};
    // Slot m: 8x8 prediction of mode m; slot LeastSquares least squares; slots 0..2 the
    // flat DC, DC - 1, DC + 1 after predictFlat8.
    int32_t pred8[kLumaSlotCount][64] = {};
    // Slot m: 4x4 prediction of mode m; slot LeastSquares least squares.
    int32_t pred4[kLumaSlotCount][16] = {};
    // Flag m: 1 when slot m was just filled, 0 when mode m was requested but
    // its neighbours are missing; untouched for modes not requested.
    int32_t valid16[kIntraModeCount] = {};
    int32_t valid8[kIntraModeCount] = {};
    int32_t valid4[kIntraModeCount] = {};

    // Chroma: slot m of each plane; slots 0..2 flat predictions after
    // predictFlatChroma.
    int32_t predCr[kIntraModeCount][64] = {};
    int32_t predCb[kIntraModeCount][64] = {};
    // Flag m after predictChroma (both planes agree); after predictFlatChroma
    // flags 0..2 describe Cr and 3..5 Cb.
    int32_t validChroma[kIntraModeCount] = {};

    // Made by the first least-squares prediction (about 1 MB): passes that
    // never predict by least squares do without it.
    std::unique_ptr<LsWorkspace> lsWork;
    // When set, an 8x8 least-squares prediction fits its pixels on this pool
    // (the prediction is the same).
    ThreadPool* pool = nullptr;
    // False: a least-squares block is predicted by the DC of its neighbours,
    // as one without both neighbours is, never fitted. Only for the syntax
    // fuzz target: the fits (one per pixel, from up to 17 x 17 origins) take
    // nearly all the time of a decode of an optimised stream, and the syntax
    // and the reconstruction around them do not depend on the predicted
    // values. Not the format's decode.
    bool fitLeastSquares = true;
};

}  // namespace zavro
