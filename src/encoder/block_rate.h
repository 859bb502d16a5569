// The bits of a coefficient block as the arithmetic coder counts them,
// without coding it: for the level trials, which try one level at a time and
// weigh each trial by its exact size.
//
// Each renormalisation step of the encoder adds exactly one bit to
// bitsWritten (a bit put out, or one owed), so the bits of a run of
// decisions are the number of steps they take. Those depend only on the
// interval (low, high) before the run and on the models: RateCoder does the
// interval arithmetic of encodeBit and encodeBypass and counts the steps.
//
// BlockRate measures blocks that differ from a base block in one level. A
// block's decisions are its significance map in scan order (significance
// bits, last flags), then its levels from the last scan position down. Such
// a block makes the base's decisions up to the first one that the changed
// level alters, so from the same coder state it reaches the same interval
// and models there; BlockRate keeps the base's state at every point where a
// trial can part from it, and codes only from there on:
// - a level that stays nonzero changes only the levels part, from its own
//   position down (the map and the levels above it are the base's);
// - a level that becomes zero or nonzero changes the map from its own
//   position on, or, when no level above it is nonzero, from the last flag
//   of the nonzero level before it. A new last level past the base's last
//   one follows a run of zero significance bits that every such trial
//   shares: its states are made once for the base.
// The models of the map that a resumed trial reads are those of the base
// before that point: the prefix's updates are replayed and undone after the
// trial (only for classes whose map contexts are shared between positions;
// where each position has a context of its own, each map model is read once
// per block). So every count is the one that coding the whole block from the
// same state gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bitstream/arith_coder.h"
#include "bitstream/bit_model.h"
#include "bitstream/models.h"
#include "syntax/coef_coding.h"

namespace zavro {

// Interval registers and the count of renormalisation steps.
struct RateCoder {
    uint32_t low = 0;
    uint32_t high = 0xFFFF;
    int64_t bits = 0;

    void code(int bit, BitModel& model) {
        const uint32_t split = modelSplit(high - low + 1, model);
        if (bit)
            high = low + split - 1;
        else
            low = low + split;
        updateModel(model, bit);
        renormalise();
    }

    void bypass(int bit) {
        const uint32_t split = (high - low + 1) / 2;
        if (bit)
            high = low + split - 1;
        else
            low = low + split;
        renormalise();
    }

    // The encoder's loop, one bit a step.
    void renormalise() {
        for (;;) {
            if (high < 0x8000) {
            } else if (low >= 0x8000) {
                low -= 0x8000;
                high -= 0x8000;
            } else if (low >= 0x4000 && high < 0xC000) {
                low -= 0x4000;
                high -= 0x4000;
            } else {
                return;
            }
            low = 2 * low;
            high = 2 * high + 1;
            ++bits;
        }
    }
};

// Trials of one block of a class with C contexts (C + 1 levels), all from
// one coder state and one set of models, neither of which it changes.
template <size_t C>
class BlockRate {
public:
    static constexpr int kSize = int(C) + 1;

    // The block starts at the interval (low, high) with `models` (which must
    // stay as they are while the trials run); cls is its class.
    BlockRate(const CoefModelSet<C>& models, const CoefClass& cls, uint32_t low, uint32_t high)
        : models_(models), cls_(cls), shared_(!isIdentity(cls.sigContext) || !isIdentity(cls.lastContext)) {
        start_ = {low, high, 0};
        for (int i = 0; i < kSize; ++i) scanIndex_[cls.scan[i]] = uint16_t(i);
        significance_ = models.significance;
        last_ = models.last;
    }
    BlockRate(const BlockRate&) = delete;
    BlockRate& operator=(const BlockRate&) = delete;

    // Makes `levels` (raster order) the base. Returns its bits, 0 when every
    // level is zero (such a block is not coded).
    int64_t setBase(const int32_t* levels) {
        nonzero_ = 0;
        lastIndex_ = -1;
        for (int i = 0; i < kSize; ++i) {
            v_[i] = levels[cls_.scan[i]];
            if (v_[i] != 0) {
                ++nonzero_;
                lastIndex_ = i;
            }
        }
        runValid_ = false;
        baseBits_ = nonzero_ == 0 ? 0 : codeFromMap<true>(0, nonzero_, start_);
        return baseBits_;
    }

    // The bits of the base with the level at raster position p set to value
    // (0 when the block has no nonzero level then).
    int64_t with(int p, int32_t value) {
        const int i = scanIndex_[p];
        const Resume at = resume(i, value);
        if (at.kind == Resume::Known) return at.bits;
        const int32_t old = v_[i];
        v_[i] = value;
        int64_t bits;
        if (at.kind == Resume::Levels) {
            const LevelsPoint& point = levelsPoint_[i];
            Magnitudes magnitudes = point.magnitudes;
            RateCoder rc{point.state.low, point.state.high, point.state.bits};
            bits = codeLevels<false>(rc, i, point.c1, point.g, magnitudes);
        } else {
            bits = codeFromMap<false>(at.index, at.remaining, *at.state);
        }
        v_[i] = old;
        return bits;
    }

    // A lower bound of with(p, value): the bits the trial shares with the
    // base (or the zero run) before it parts from them.
    int64_t sharedBits(int p, int32_t value) {
        const Resume at = resume(scanIndex_[p], value);
        return at.kind == Resume::Known ? at.bits : at.state->bits;
    }

private:
    struct State {
        uint32_t low = 0, high = 0xFFFF;
        int64_t bits = 0;
    };
    // The first-magnitude and continuation models of the levels part.
    struct Magnitudes {
        std::array<BitModel, 5> first;
        std::array<BitModel, 5> continuation;
    };
    // The state before the level at one scan position is coded.
    struct LevelsPoint {
        State state;
        int c1 = 0, g = 0;
        Magnitudes magnitudes;
    };
    struct Saved {
        BitModel* model;
        BitModel value;
    };

    // Whether a context map gives each scan position a context of its own
    // (its position).
    static bool isIdentity(const uint8_t* map) {
        for (int i = 0; i < kSize - 1; ++i)
            if (contextOf(map, i) != i) return false;
        return true;
    }

    // Where a trial that sets scan position i to value parts from the base:
    // nowhere (its bits are known), in the levels part at i, or in the map
    // at `index` with `remaining` nonzero levels from there, from `state`.
    struct Resume {
        enum Kind { Known, Levels, Map } kind = Known;
        int64_t bits = 0;
        int index = 0;
        int remaining = 0;
        const State* state = nullptr;
    };
    Resume resume(int i, int32_t value) {
        const int32_t old = v_[i];
        if (value == old) return {Resume::Known, baseBits_};
        const bool wasNonzero = old != 0, isNonzero = value != 0;
        if (nonzero_ - int(wasNonzero) + int(isNonzero) == 0) return {Resume::Known, 0};
        if (nonzero_ == 0) return {Resume::Map, 0, 0, 1, &start_};
        if (wasNonzero == isNonzero) return {Resume::Levels, 0, i, 0, &levelsPoint_[i].state};
        if (i < lastIndex_) return {Resume::Map, 0, i, remaining_[i] + (isNonzero ? 1 : -1), &map_[i]};
        if (isNonzero) {
            if (!runValid_) makeZeroRun();
            return {Resume::Map, 0, i, 1, &run_[i]};
        }
        // The last nonzero level becomes zero: the one before it is last.
        int previous = i - 1;
        while (v_[previous] == 0) --previous;
        return {Resume::Map, 0, previous, 1, &map_[previous]};
    }

    BitModel& mapModel(std::array<BitModel, C>& models, const std::array<BitModel, C>& initial, const uint8_t* map,
                       int i) {
        const int context = contextOf(map, i);
        if (!shared_) {
            // Read once per block: the update is never read again.
            scratch_ = initial[size_t(context)];
            return scratch_;
        }
        BitModel& model = models[size_t(context)];
        undo_[undoCount_++] = {&model, model};
        return model;
    }
    BitModel& significance(int i) { return mapModel(significance_, models_.significance, cls_.sigContext, i); }
    BitModel& last(int i) { return mapModel(last_, models_.last, cls_.lastContext, i); }

    void undoMapModels() {
        while (undoCount_ > 0) {
            --undoCount_;
            *undo_[undoCount_].model = undo_[undoCount_].value;
        }
    }

    // The map models' updates of the decisions before scan position `from`
    // of a block with a nonzero level at `from` or later.
    void replayMap(int from) {
        if (!shared_) return;
        for (int i = 0; i < from; ++i) {
            updateModel(significance(i), v_[i] != 0 ? 1 : 0);
            if (v_[i] != 0) updateModel(last(i), 0);
        }
    }

    // Codes v_ from map position `from`, where `remaining` nonzero levels are
    // left, with the coder at `state`; returns the bits from the block start.
    template <bool Record>
    int64_t codeFromMap(int from, int remaining, const State& state) {
        replayMap(from);
        RateCoder rc{state.low, state.high, state.bits};
        int lastPos = kSize - 1;
        for (int i = from; i < kSize - 1; ++i) {
            if constexpr (Record) {
                map_[i] = {rc.low, rc.high, rc.bits};
                remaining_[i] = int16_t(remaining);
            }
            if (v_[i] == 0) {
                rc.code(0, significance(i));
                continue;
            }
            rc.code(1, significance(i));
            if (remaining == 1) {
                rc.code(1, last(i));
                lastPos = i;
                break;
            }
            --remaining;
            rc.code(0, last(i));
        }
        undoMapModels();
        Magnitudes magnitudes{models_.firstMagnitude, models_.continuation};
        return codeLevels<Record>(rc, lastPos, 0, 0, magnitudes);
    }

    // The levels part from scan position `from` down.
    template <bool Record>
    int64_t codeLevels(RateCoder& rc, int from, int c1, int g, Magnitudes& m) {
        for (int i = from; i >= 0; --i) {
            const int32_t level = v_[i];
            if (level == 0) continue;
            if constexpr (Record) levelsPoint_[i] = {{rc.low, rc.high, rc.bits}, c1, g, m};
            rc.bypass(level < 0 ? 1 : 0);
            const uint32_t magnitude = level < 0 ? 0u - uint32_t(level) : uint32_t(level);
            const int above1 = magnitude >= 2 ? 1 : 0;
            if (g > 0) {
                rc.code(above1, m.first[4]);
            } else {
                rc.code(above1, m.first[size_t(c1)]);
                if (c1 < 3) ++c1;
            }
            if (above1) {
                BitModel& cont = m.continuation[size_t(g)];
                for (uint32_t k = 2; k < magnitude; ++k) rc.code(1, cont);
                rc.code(0, cont);
                if (g < 4) ++g;
            }
        }
        return rc.bits;
    }

    // The states before each map position past the base's last level of a
    // block that has one more nonzero level further on: the base's map up to
    // its last level, whose last flag is then 0, and zeros.
    void makeZeroRun() {
        replayMap(lastIndex_);
        RateCoder rc{map_[lastIndex_].low, map_[lastIndex_].high, map_[lastIndex_].bits};
        rc.code(1, significance(lastIndex_));
        rc.code(0, last(lastIndex_));
        for (int i = lastIndex_ + 1; i < kSize - 1; ++i) {
            run_[i] = {rc.low, rc.high, rc.bits};
            rc.code(0, significance(i));
        }
        run_[kSize - 1] = {rc.low, rc.high, rc.bits};
        undoMapModels();
        runValid_ = true;
    }

    const CoefModelSet<C>& models_;
    const CoefClass cls_;
    const bool shared_;
    State start_;
    std::array<uint16_t, C + 1> scanIndex_{};
    std::array<int32_t, C + 1> v_{};  // the base's levels in scan order
    int nonzero_ = 0;
    int lastIndex_ = -1;
    int64_t baseBits_ = 0;
    std::array<State, C + 1> map_{};         // before map position i of the base
    std::array<int16_t, C + 1> remaining_{};  // nonzero levels from there on
    std::array<LevelsPoint, C + 1> levelsPoint_{};
    bool runValid_ = false;
    std::array<State, C + 1> run_{};  // before map position i of the zero run
    // Working copies of the map models (shared contexts only) and their
    // undo list.
    std::array<BitModel, C> significance_;
    std::array<BitModel, C> last_;
    BitModel scratch_;
    std::array<Saved, 4 * (C + 1)> undo_{};
    int undoCount_ = 0;
};

// The bits of coding `levels` (raster order) whole from the encoder's
// interval with `models`, counted; 0 when every level is zero.
template <size_t C>
int64_t blockBits(const ArithEncoder& encoder, const CoefModelSet<C>& models, const CoefClass& cls,
                  const int32_t* levels) {
    BlockRate<C> rate(models, cls, encoder.low, encoder.high);
    return rate.setBase(levels);
}

}  // namespace zavro
