// The two directions a syntax rule is coded in. A rule written once as a
// template over the direction writes with Writing and reads with Reading;
// both carry the pass's coder of that direction and the pass's models.
#pragma once

#include "bitstream/arith_coder.h"
#include "bitstream/models.h"

namespace zavro {

// bit() codes a decision with a model, bypass() an equiprobable bit without
// one; each takes the value the encoder codes (a decoder ignores it) and
// returns the value coded.
struct Writing {
    ArithEncoder& coder;
    ModelSet& models;
    static constexpr bool kWrites = true;
    int bit(BitModel& model, int value) const {
        encodeBit(coder, value, model);
        return value;
    }
    int bypass(int value) const {
        encodeBypass(coder, value);
        return value;
    }
    template <typename T>
    using Value = T;
};

struct Reading {
    ArithDecoder& coder;
    ModelSet& models;
    static constexpr bool kWrites = false;
    int bit(BitModel& model, int) const { return decodeBit(coder, model); }
    int bypass(int) const { return decodeBypass(coder); }
    struct Nothing {};
    template <typename T>
    using Value = Nothing;
};

// The direction a rule compiled as one piece (flatten) codes with. A reader
// decodes with a copy of the pass's decoder, which nothing else can reach, so
// that its registers stay in machine registers across the rule's decisions;
// the copy goes back to the pass when the rule ends. A writer codes with the
// pass's encoder.
template <typename Direction>
class LocalCoder {
public:
    explicit LocalCoder(Direction d) : d_(d) {}
    Direction direction() const { return d_; }

private:
    Direction d_;
};

template <>
class LocalCoder<Reading> {
public:
    explicit LocalCoder(Reading d) : pass_(d.coder), decoder_(d.coder), models_(d.models) {}
    LocalCoder(const LocalCoder&) = delete;
    LocalCoder& operator=(const LocalCoder&) = delete;
    ~LocalCoder() { pass_ = decoder_; }
    Reading direction() { return {decoder_, models_}; }

private:
    ArithDecoder& pass_;
    ArithDecoder decoder_;
    ModelSet& models_;
};

// What a rule's caller gives: the value to write, or nothing to a reader.
template <typename Direction, typename T>
using Given = typename Direction::template Value<T>;

// The value a writer gives a rule, of(), evaluated for a writer only: a walk
// over recorded decisions reads them where a reader has nothing to read.
template <typename Direction, typename T = int, typename Of>
Given<Direction, T> given(Of&& of) {
    if constexpr (Direction::kWrites)
        return T(of());
    else
        return {};
}

}  // namespace zavro
