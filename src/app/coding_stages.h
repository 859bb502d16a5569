// The coding stages of the compress and decompress sequences: one coded
// encoder pass, the orientation search, the decode pass and the post-filter.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "app/orientation_search.h"
#include "app/progress.h"
#include "image/codec_state.h"
#include "image/thread_pool.h"

namespace zavro {

// One coded encoder pass whose stream goes to the output file, after the
// header has been written: quantiser set-up for state.qualityIndex,
// resetAllModels, resetEncoder, encodeLumaPlane over lumaSource, unless
// grayscale encodeChromaPlanes over chromaSource, finishEncoder.
// Progress goes to `progress` when given.
void runEncodePass(CodecState& state, const uint8_t* lumaSource, const uint8_t* chromaSource,
                   std::FILE* out, ProgressReport* progress = nullptr);

// The orientation search over the four source variants with the trial
// settings in the state; trial streams go to the output file.
OrientationChoice runOrientationSearch(CodecState& state,
                                       const std::array<const uint8_t*, 4>& variants,
                                       std::FILE* out, ProgressReport* progress = nullptr);

// Decodes the payload after the header: quantiser set-up, resetAllModels,
// startDecoder on the input file, decodeLumaPlane, unless grayscale
// decodeChromaPlanes.
void runDecodePass(CodecState& state, std::FILE* in);

// The post-filter of a decoded image: the optimised-stream filter when
// state.optimized, else the alternate filter when asked for, else
// deblockPicture, on the pool when one is given.
void runPostFilter(CodecState& state, bool alternateFilter, ThreadPool* pool = nullptr);

}  // namespace zavro
