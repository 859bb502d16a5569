// Every adaptive model of a coding pass, and the private slots that let the
// encoder try a candidate coding and undo its effect on the models.
#pragma once

#include <array>
#include <cstddef>

#include "bitstream/bit_model.h"
#include "image/intra_modes.h"

namespace zavro {

// The models of one coefficient block class: one significance and one last
// model per context, five first-magnitude and five continuation models.
template <size_t N>
struct CoefModelSet {
    static constexpr size_t kContexts = N;
    std::array<BitModel, N> significance;
    std::array<BitModel, N> last;
    std::array<BitModel, 5> firstMagnitude;
    std::array<BitModel, 5> continuation;
};

using Coef16Models = CoefModelSet<255>;
using Coef8Models = CoefModelSet<63>;
using Coef4Models = CoefModelSet<15>;
using CoefChromaModels = CoefModelSet<63>;

// Number of models held by a ModelSet (mode/flag arrays plus coefficient sets).
constexpr size_t kModeFlagModelCount = 324;
constexpr size_t kCoefModelCount = 872;
constexpr size_t kModelCount = kModeFlagModelCount + kCoefModelCount;  // 1196

class ModelSet {
public:
    // Mode and flag elements (indexed by the context rules of the syntax layer).
    std::array<BitModel, 4> splitFlagModels;
    std::array<BitModel, kModeModelCount> mb16ModeModels;
    std::array<BitModel, 4> mb16CodedModels;
    std::array<BitModel, 32> block8TypeModelsV0;
    std::array<BitModel, 36> block8TypeModelsV4;
    std::array<BitModel, 32> lumaDcOffsetModels;
    std::array<BitModel, 4> block8LsFlagModels;
    std::array<BitModel, kModeModelCount> block8ModeModels;
    std::array<BitModel, 4> block8CodedModels;
    std::array<BitModel, 4> block4LsFlagModels;
    std::array<BitModel, kModeModelCount> block4ModeModels;
    std::array<BitModel, 4> block4CodedModels;
    std::array<BitModel, kModeModelCount> chromaModeModels;
    std::array<BitModel, 64> chromaDcOffsetModels;
    std::array<BitModel, 4> chromaCodedModelsCr;
    std::array<BitModel, 4> chromaCodedModelsCb;

    // Coefficient block classes.
    Coef16Models coef16Models;
    Coef8Models coef8Models;
    Coef4Models coef4Models;
    Coef4Models coef4LsModels;
    CoefChromaModels coefChromaModels;

    // Sets every model of every array, in full, to {2, 1}. The save slots are
    // left as they are.
    void resetAllModels();

    // Trial snapshots: a save copies the group into its private slot, a
    // restore copies the slot back and leaves the slot as it is, so one save
    // may serve several restores. A second save overwrites the slot.
    void saveCoef16Models() { coef16Slot_ = coef16Models; }
    void restoreCoef16Models() { coef16Models = coef16Slot_; }
    void saveCoef8Models() { coef8Slot_ = coef8Models; }
    void restoreCoef8Models() { coef8Models = coef8Slot_; }
    void saveCoef4Models() { coef4Slot_ = coef4Models; }
    void restoreCoef4Models() { coef4Models = coef4Slot_; }
    void saveCoef4LsModels() { coef4LsSlot_ = coef4LsModels; }
    void restoreCoef4LsModels() { coef4LsModels = coef4LsSlot_; }
    // The chroma group: the chroma coefficient set and both chroma coded flags.
    void saveChromaModels() {
        chromaSlot_.coef = coefChromaModels;
        chromaSlot_.codedCr = chromaCodedModelsCr;
        chromaSlot_.codedCb = chromaCodedModelsCb;
    }
    void restoreChromaModels() {
        coefChromaModels = chromaSlot_.coef;
        chromaCodedModelsCr = chromaSlot_.codedCr;
        chromaCodedModelsCb = chromaSlot_.codedCb;
    }

private:
    struct ChromaSlot {
        CoefChromaModels coef;
        std::array<BitModel, 4> codedCr;
        std::array<BitModel, 4> codedCb;
    };
    Coef16Models coef16Slot_;
    Coef8Models coef8Slot_;
    Coef4Models coef4Slot_;
    Coef4Models coef4LsSlot_;
    ChromaSlot chromaSlot_;
};

}  // namespace zavro
