// Chroma encoder decisions: one 8x8 position covers the Cr and the Cb block.
// A position is flat (kind 6: each plane picks its own DC-based prediction
// by distortion alone) or directional (kind 3: one intra mode for both
// planes, picked by rate-distortion cost). Both planes use one uniform
// integer quantiser at chromaQp; in optimised passes the levels of
// directional positions are refined by real trial codings.
//
// Sources are the 64 samples of a block, raster order. The levels go to
// pass.levels.levelsCr / levelsCb, the reconstruction (the decoder's own,
// reconstructChroma) to crPlane / cbPlane. Every trial rewinds the coder and
// the chroma model group, so only encodeChromaBlock's final coding reaches
// the stream.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "encoder/encoder_settings.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/intra_modes.h"
#include "image/picture.h"
#include "image/thread_pool.h"
#include "syntax/coding_pass.h"
#include "syntax/syntax_elements.h"

namespace zavro {

enum class ChromaPlane { Cr, Cb };

// Rate weights, qp = chromaQp: the mode choice with measured or with
// estimated bits, and the level refinement.
double chromaModeWeight(int qp, bool measuredRates);
double chromaRefineWeight(int qp);

// What a chroma decision reads and writes: the picture (its Cr and Cb
// planes), the block maps (records and ReconMap), the coding parameters
// (chromaQp is the qp of every quantisation and reconstruction), how hard
// the pass searches, the pass (coder with its models, prediction buffers,
// level buffers), and the Cr and Cb source samples of the position being
// decided, which the plane loop gathers before each encodeChromaBlock.
struct ChromaTrials;
struct ChromaEncoder {
    Picture& picture;
    BlockMaps& maps;
    const CodingParams& params;
    const EncoderSearch& search;
    CodingPass& pass;
    int32_t sourceCr[64] = {};
    int32_t sourceCb[64] = {};
    // Null: the mode trials run in order, in place.
    ChromaTrials* trials = nullptr;
};

// Storage for trying the nine modes of a position side by side on a pool
// (passes that measure rates): per mode a pass of its own (the mode's two
// predictions, the coder's interval and the chroma models, which the trial
// codes into and rewinds, and its levels) and a Cr and a Cb block of one
// position at (0, 0), so that the trials share nothing they write; each
// reads the maps at the position. The choice is the one trying them in
// place would make.
struct ChromaTrials {
    explicit ChromaTrials(ThreadPool* pool);
    ThreadPool* pool;
    struct Slot {
        std::unique_ptr<CodingPass> pass;
        uint8_t cr[64] = {};
        uint8_t cb[64] = {};
        Picture picture;  // cr and cb over the blocks above, 8 apart
    };
    std::array<Slot, kIntraModeCount> slots;
};

// The number of slots a ChromaTrials holds (each of at most
// kModeTrialBytes, memory_budget.h).
constexpr int kChromaTrialSlots = kIntraModeCount;

// Decides, reconstructs and codes the chroma position (x, y) (multiples of
// 8) and fills its record, then codes it (writeChromaPosition). Flat
// positions are where isFlatChromaBlock infers them; the search's refine4
// says which levels are refined.
void encodeChromaBlock(ChromaEncoder& enc, int x, int y);

// Quantises the Cr block against predCr[modeCr] and the Cb block against
// predCb[modeCb] (chroma modes, or flat choices after predictFlatChroma),
// refines each plane's levels when refine is set (with the search's
// finalSweeps when `final`: the levels of the mode the choice kept), and
// reconstructs both planes at (x, y).
void quantiseChroma(ChromaEncoder& enc, int modeCr, int modeCb, int x, int y, bool refine, bool final = false);

// Level trials for one plane's levels, prediction slot `mode` of that plane:
// raster positions 63 down to 0 each try L, L + 1 and L - 1, costed by
// reconstruction distortion + (bits + 1) * weight; ties keep L, and L - 1
// must beat both others. The plane block at (x, y) is left holding the last
// trial; the coder and every model are as at the call. At most `sweeps`
// sweeps over the positions.
void refineLevelsChroma(ChromaEncoder& enc, int mode, int x, int y, ChromaPlane plane, int sweeps = 1);

// The shared intra mode 0..8 of a directional position, after
// predictChroma(AllModes). With measuredRates bits are measured by coding
// each candidate, else estimated; the candidates' levels are refined when
// refine is set. Ties keep the lower mode.
int chooseChromaMode(ChromaEncoder& enc, int x, int y, bool refine);

// The flat choices (0 DC, 1 DC - 1, 2 DC + 1) of a flat position, after
// predictFlatChroma: each plane by its own distortion, no bits counted; ties
// keep the lower choice.
ChromaPair chooseChromaDcOffsets(ChromaEncoder& enc, int x, int y);

// Squared differences of the Cr and the Cb block at (x, y) against the
// planes, summed.
int32_t ssdChroma(const ChromaEncoder& enc, int x, int y);

}  // namespace zavro
