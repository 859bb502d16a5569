// The luma mode choosers: each candidate prediction of a block is quantised
// and reconstructed, its distortion measured, its bits measured by really
// coding its levels (optimised passes, then rewound) or estimated from
// tables, and the cheapest wins; equal costs keep the mode tried first.
//
// The caller has asked the predictors for all modes of the block (and, where
// least squares is a candidate, for the least-squares prediction); a chooser
// tries exactly the modes whose validity flag is set, in increasing order.
// Trials quantise into the scratch slots, so afterwards the plane and the
// scratch slot hold the last trial and the caller quantises again with the
// chosen prediction. The coder and every model are left as at entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "encoder/encoder_context.h"
#include "encoder/rd_candidate.h"
#include "image/intra_modes.h"
#include "image/thread_pool.h"

namespace zavro {

// Storage for trying the nine directional modes of a 16x16 or 8x8 block on
// a pool of any size (passes that measure rates; one thread tries them in
// order): per mode a pass of its own (the mode's prediction, the quantiser
// tables, the coder's interval and the block class's models, which the
// trial reads to count its bits and never writes, and its levels) and a
// plane of one block, so that the trials share nothing they write. The
// 16x16 trials have slots of their own, so that the unsplit candidate can be
// decided beside the split trial, on the `unsplit` pass and block: its 16x16
// predictions, the coder's interval and the 16x16 models as they were at the
// start of the macroblock (the 8x8 candidates likewise, with the 8x8
// models). The choice is the one trying them in place would make.
struct ModeTrials {
    explicit ModeTrials(ThreadPool* pool);
    ThreadPool* pool;  // null: one thread
    struct Slot {
        std::unique_ptr<CodingPass> pass;
        Plane block;  // one block at (0, 0) over `pixels`
        uint8_t pixels[256] = {};
        LumaEncoderContext work;
    };
    std::array<Slot, kIntraModeCount> slots8;
    std::array<Slot, kIntraModeCount> slots16;
    // The candidates decided side by side: the unsplit macroblock beside the
    // split trial, and within it the least-squares and the directional 8x8
    // candidates beside the four 4x4 blocks.
    Slot unsplit, leastSquares8, intra8;
    // A 4x4 block's directional trials, beside its least-squares fit.
    uint8_t pixels4[16] = {};
    Plane block4{pixels4, 4, 4, 4};
    // The block and mode the last choice on the slots of each size took
    // (size 0: none).
    struct Chosen {
        int size = 0, mode = -1, x = 0, y = 0;
    };
    Chosen chosen8, chosen16;
};

// The number of slots a ModeTrials holds (each of at most kModeTrialBytes,
// memory_budget.h).
constexpr int kModeTrialSlots = 2 * kIntraModeCount + 3;

// After chooseMode16 or a directional chooseMode8 that tried its modes on
// the slots: puts the chosen mode's trial where quantising that mode again
// (quantise16 with the same qp and refinement; quantise8 of the uniform
// form into `slot`) would put it, its levels into the pass and its pixels
// into the plane at (x, y) (the 16x16 block: at (bx, by) of enc's plane),
// and returns true. False when there is no such trial; the caller then
// quantises.
bool takeChosenTrial16(LumaEncoder& enc, int mode, int x, int y, int bx, int by);
bool takeChosenTrial8(LumaEncoder& enc, int mode, int x, int y, int bx, int by, int slot);

// A chosen directional mode, and whether least squares beat it.
struct ModeChoice {
    int mode = 2;
    bool leastSquares = false;
};

// 16x16 mode of an unsplit macroblock at (x, y) (minimum-MSE passes only);
// refine is passed on to quantise16.
int chooseMode16(LumaEncoder& enc, const int32_t source[256], int qp, int x, int y, bool refine);

// 8x8 mode of a directional block (weighted false, qp = lumaQp) or of a
// low-contrast block (weighted true, qp = qualityIndex). Only a low-contrast
// block of an optimised pass tries least squares; the mode returned is the
// best directional one even when least squares wins.
ModeChoice chooseMode8(LumaEncoder& enc, const int32_t source[64], int qp, int x, int y,
                       bool weighted);

// Flat prediction (0 DC, 1 DC - 1, 2 DC + 1) of a kind-6 block, by distortion
// alone.
int chooseDcOffset8(LumaEncoder& enc, const int32_t source[64], int qp, int x, int y);

// The best directional 4x4 mode of the block at (x, y) (in the maps), its
// trials quantised at (bx, by) of enc's plane: the cheapest candidate, its
// mode in `mode`.
RdCandidate chooseDirectional4(LumaEncoder& enc, const int32_t source[16], int qp, int x, int y, int bx, int by,
                               int& mode);

// 4x4 mode after chooseDirectional4 found `best` of `mode`: optimised
// passes also try least squares, at (x, y) of the plane.
ModeChoice chooseMode4(LumaEncoder& enc, const int32_t source[16], int qp, int x, int y, RdCandidate best, int mode);

}  // namespace zavro
