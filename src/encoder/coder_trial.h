// Trial coding: code a candidate with the real coder and models to learn its
// size, then rewind as if it had never been coded.
//
//     CoderTrial trial(out, ModelGroup::Coef8);   // out: writing(pass)
//     codeCoef8(out, levels, qp);
//     const int64_t bits = trial.bits();
//     trial.rewind();            // ready for the next candidate
//
// The constructor saves the encoder registers and the named model groups, every
// rewind() restores them (the save slots stay as they are, so one trial can
// serve many candidates), and the destructor rewinds once more, so a trial
// never leaves a trace in the stream or the models. Model groups have one
// save slot each: a trial nested inside another may save a group again only
// while the group still holds the state of the outer save, as every candidate
// of the encoder rewinds before the next one starts.
#pragma once

#include <cstdint>

#include "syntax/coding_direction.h"

namespace zavro {

// Model groups with a save slot, combinable with |.
enum class ModelGroup : unsigned {
    None = 0,
    Coef16 = 1u << 0,   // 16x16 coefficients
    Coef8 = 1u << 1,    // luma 8x8 coefficients
    Coef4 = 1u << 2,    // directional 4x4 coefficients
    Coef4Ls = 1u << 3,  // least-squares 4x4 coefficients
    Chroma = 1u << 4,   // chroma coefficients with both chroma coded flags
};

constexpr ModelGroup operator|(ModelGroup a, ModelGroup b) {
    return ModelGroup(unsigned(a) | unsigned(b));
}
constexpr bool contains(ModelGroup set, ModelGroup group) {
    return (unsigned(set) & unsigned(group)) != 0;
}

class CoderTrial {
public:
    CoderTrial(Writing out, ModelGroup groups) : coder_(out.coder), models_(out.models), groups_(groups) {
        startBits_ = bitsWritten(coder_);
        saveCoder(coder_, snapshot_);
        ModelSet& m = models_;
        if (contains(groups_, ModelGroup::Coef16)) m.saveCoef16Models();
        if (contains(groups_, ModelGroup::Coef8)) m.saveCoef8Models();
        if (contains(groups_, ModelGroup::Coef4)) m.saveCoef4Models();
        if (contains(groups_, ModelGroup::Coef4Ls)) m.saveCoef4LsModels();
        if (contains(groups_, ModelGroup::Chroma)) m.saveChromaModels();
    }
    ~CoderTrial() { rewind(); }
    CoderTrial(const CoderTrial&) = delete;
    CoderTrial& operator=(const CoderTrial&) = delete;

    // Bits coded since the trial started (or since the last rewind).
    int64_t bits() const { return bitsWritten(coder_) - startBits_; }

    // Returns the coder and the trial's model groups to the saved state.
    void rewind() {
        restoreCoder(coder_, snapshot_);
        ModelSet& m = models_;
        if (contains(groups_, ModelGroup::Coef16)) m.restoreCoef16Models();
        if (contains(groups_, ModelGroup::Coef8)) m.restoreCoef8Models();
        if (contains(groups_, ModelGroup::Coef4)) m.restoreCoef4Models();
        if (contains(groups_, ModelGroup::Coef4Ls)) m.restoreCoef4LsModels();
        if (contains(groups_, ModelGroup::Chroma)) m.restoreChromaModels();
    }

private:
    ArithEncoder& coder_;
    ModelSet& models_;
    ModelGroup groups_;
    CoderSnapshot snapshot_;
    int64_t startBits_ = 0;
};

}  // namespace zavro
