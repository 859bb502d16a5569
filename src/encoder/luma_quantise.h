// Rate-distortion quantisation of luma blocks: subtract the prediction of a
// mode, transform, quantise with a dead zone, optionally improve every level
// by real trial codings, and reconstruct into the luma plane exactly as the
// decoder does (through the decoder's own reconstruction).
//
// Before a call the caller has filled the prediction buffers for the block.
// On return the plane holds the reconstruction of the returned levels, the
// named level slot holds the levels to code, and the coder and every model
// are as they were at the call.
#pragma once

#include <cstdint>

#include "encoder/encoder_context.h"
#include "encoder/level_refinement.h"

namespace zavro {

// The unsplit macroblock at (x, y), pred16[mode], into work.levels16.
// refine runs the level trials.
// final: the levels are the candidate a choice keeps (the search's
// finalSweeps).
void quantise16(LumaEncoder& enc, const int32_t source[256], int qp, int mode, int x, int y,
                bool refine, bool final = false);

// How an 8x8 block is quantised.
struct Quantise8Form {
    bool lsCandidate = false;  // the least-squares candidate: its own level-trial weight
    bool weighted = false;     // the quality matrix of the flat and low-contrast kinds
    bool refine = false;       // run the level trials (uniform quantisation only)
    bool final = false;        // the levels of the candidate a choice keeps (finalSweeps)
};

// The 8x8 block at (x, y), pred8[mode] (an intra mode, or LeastSquares,
// 0..2 the flat predictions after predictFlat8), into work.levels8[slot].
// Optimised passes take the floating-point path and, for uniform
// quantisation, the level trials; a weighted form ignores qp. Every uniform
// call passes qp = lumaQp, the step of the reconstruction.
void quantise8(LumaEncoder& enc, const int32_t source[64], int qp, int mode, int x, int y,
               int slot, Quantise8Form form);

// How a 4x4 block is quantised.
struct Quantise4Form {
    bool refine = false;        // run the level trials
    bool leastSquares = false;  // pred4[LeastSquares], the least-squares prediction
    bool final = false;         // the levels of the candidate a choice keeps (finalSweeps)
};

// The 4x4 block at (x, y), pred4[mode] (LeastSquares with leastSquares), into
// work.levels4[slot].
void quantise4(LumaEncoder& enc, const int32_t source[16], int qp, int mode, int x, int y,
               int slot, Quantise4Form form);

// Level trials, called by the quantisers: each visited position tries the
// level, the level + 1 and the level - 1, each weighed by its distortion and
// its bits as the real coder would code the whole block (level_refinement.h),
// and keeps the cheapest (ties keep the level, and - 1 must beat both
// others). The 8x8 and 4x4 trials reconstruct in the plane and leave the last
// one there; the 16x16 trials reconstruct in a block of their own.
// At most `sweeps` sweeps over the positions (refineBlock).
void refineLevels16(LumaEncoder& enc, const int32_t source[256], int qp, int mode, int sweeps = 1);
void refineLevels8(LumaEncoder& enc, const int32_t source[64], int qp, int mode, int x, int y,
                   int slot, bool lsCandidate, int sweeps = 1);
void refineLevels4(LumaEncoder& enc, const int32_t source[16], int qp, int mode, int x, int y,
                   int slot, int sweeps = 1);
void refineLevels4Ls(LumaEncoder& enc, const int32_t source[16], int qp, int x, int y, int slot,
                     int sweeps = 1);

// A kept candidate whose levels came from its mode trial (refined as a
// trial, one sweep): where the search sweeps kept candidates more often,
// the sweeps left, then the reconstruction of the levels in the plane.
void polishLevels16(LumaEncoder& enc, const int32_t source[256], int qp, int mode, int x, int y);
void polishLevels8(LumaEncoder& enc, const int32_t source[64], int qp, int mode, int x, int y, int slot);

// The sweeps of a search's level trials: finalSweeps for the candidate a
// choice keeps (`final`), one for the others.
int sweepsOf(const EncoderSearch& search, bool final);

// Sums of squared differences between a raster-order source block and the
// luma plane at (x, y).
int32_t ssd16(const Plane& luma, const int32_t source[256], int x, int y);
int32_t ssd8(const Plane& luma, const int32_t source[64], int x, int y);
int32_t ssd4(const Plane& luma, const int32_t source[16], int x, int y);

}  // namespace zavro
