// The adaptive binary arithmetic coder: 16-bit interval registers with
// deferred carry bits, model decisions and equiprobable bypass bits.
//
// Two types: an ArithEncoder (resetEncoder ... finishEncoder) and an
// ArithDecoder (startDecoder, then decodeBit / decodeBypass). Neither holds
// models: every decision is given the model it codes with (the models of a
// pass live in its ModelSet, bitstream/models.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/bit_model.h"
#include "bitstream/byte_io.h"

namespace zavro {

// The encoder's buffer holds at least this many bytes; past the end of its
// input the decoder repeats the first byte of the last block of this size.
constexpr size_t kCoderBlockSize = 8192;
// flushIfFull writes the buffer out once it holds at least this many bytes.
constexpr size_t kFlushThreshold = 7193;
// The decoder's look-ahead: codeValue holds 16 bits beyond the decisions
// taken. A complete stream is never read more than 14 bits past its end
// (the encoder's closing bits and padding cover the rest), so a decoder that
// has begun the third byte past the end is reading data that does not exist.
constexpr uint32_t kDecoderLookaheadBytes = 2;

// The registers of an encoder, for trying a candidate coding and rewinding.
// The buffer bytes are not copied: output after the saved point is simply
// overwritten by later output.
struct CoderSnapshot {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t pending = 0;
    uint32_t bitBuffer = 0;
    uint32_t bitCount = 0;
    size_t byteCount = 0;
};

// The encoder: registers and the output buffer.
struct ArithEncoder {
    // Interval: 0..0xFFFF after each operation.
    uint32_t low = 0;
    uint32_t high = 0xFFFF;
    // Opposite bits owed after the next output bit.
    uint32_t pending = 0;
    // Output bits not yet in the buffer, newest in bit 0.
    uint32_t bitBuffer = 0;
    // Bits in bitBuffer (0..31).
    uint32_t bitCount = 0;
    // Bytes in buffer.
    size_t byteCount = 0;
    // Output bytes (made by resetEncoder, grows on demand).
    std::vector<uint8_t> buffer;
};

// The decoder: registers and its place in the input, which it reads in place
// several bytes at a time.
//
// It keeps the interval as low and range (high - low + 1) and the code value
// relative to it: window holds codeValue - low in its top 16 bits, then the
// next `count` bits of the stream, then zeros. A decision compares the top
// bits with the split, and renormalising shifts the window by as many bits
// as the interval doubles (decodeBit).
//
// Every field is 64 bits wide, so that no store of a model count or a level
// (32-bit) can alias one of them, and every step is inline: a block coder
// that copies the decoder into a local keeps it in machine registers across
// its decisions.
struct ArithDecoder {
    // Interval: low 0..0x7FFF and range 0x4001..0x10000 after each
    // operation (high = low + range - 1 is 0..0xFFFF).
    uint64_t low = 0;
    uint64_t range = 0x10000;
    // codeValue - low in bits 63..48, then the stream bits read ahead.
    uint64_t window = 0;
    // Stream bits in the window below the top 16 (0..48; at least 16
    // after each operation).
    int64_t count = 0;
    // The next byte to take into the window, and the end of the input.
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    // What the decoder takes past the end of the input: the first byte of
    // the last block of kCoderBlockSize bytes (counted from where the
    // decoder started), zero when there was no input.
    uint64_t repeat = 0;
    // Bytes taken into the window so far, those past the end included.
    int64_t taken = 0;
    // The input's length from where the decoder started.
    int64_t length = 0;
    // pastEndOfData holds while count is below this: 8 times the bytes
    // taken beyond the input and its look-ahead (negative while there are
    // none).
    int64_t pastEndBelow = 0;
};

// --- encoder -------------------------------------------------------------

// Starts an encoding pass: empty interval state and buffer (of at least
// kCoderBlockSize bytes).
void resetEncoder(ArithEncoder& coder);

// Appends one output bit (internal to the encoder, exposed for its tests).
void putBit(ArithEncoder& coder, uint32_t bit);

namespace detail {
inline void renormaliseEncoder(ArithEncoder& c) {
    for (;;) {
        if (c.high < 0x8000) {
            putBit(c, 0);
            for (; c.pending > 0; --c.pending) putBit(c, 1);
        } else if (c.low >= 0x8000) {
            putBit(c, 1);
            for (; c.pending > 0; --c.pending) putBit(c, 0);
            c.low -= 0x8000;
            c.high -= 0x8000;
        } else if (c.low >= 0x4000 && c.high < 0xC000) {
            c.low -= 0x4000;
            c.high -= 0x4000;
            c.pending += 1;
        } else {
            return;
        }
        c.low = 2 * c.low;
        c.high = 2 * c.high + 1;
    }
}
}  // namespace detail

// Codes one decision with an adaptive model: a 1 takes the lower part of the
// interval, in proportion ones / total.
inline void encodeBit(ArithEncoder& c, int bit, BitModel& model) {
    const uint32_t range = c.high - c.low + 1;
    const uint32_t split = modelSplit(range, model);
    if (bit)
        c.high = c.low + split - 1;
    else
        c.low = c.low + split;
    updateModel(model, bit);
    detail::renormaliseEncoder(c);
}

// Codes one equiprobable bit without a model.
inline void encodeBypass(ArithEncoder& c, int bit) {
    const uint32_t split = (c.high - c.low + 1) / 2;
    if (bit)
        c.high = c.low + split - 1;
    else
        c.low = c.low + split;
    detail::renormaliseEncoder(c);
}

// Between blocks: moves the buffer to the sink once it holds 7193 bytes or
// more and empties it. A null sink discards the bytes.
void flushIfFull(ArithEncoder& coder, ByteSink* out);

// Ends the pass: pins the final interval, pads the last byte with zeros and
// moves the buffer to the sink. Returns false when bytes were left and there
// was no sink to take them.
bool finishEncoder(ArithEncoder& coder, ByteSink* out);

// Bits produced since the last flush, owed bits included.
inline int64_t bitsWritten(const ArithEncoder& c) {
    return 8 * int64_t(c.byteCount) + int64_t(c.bitCount) + int64_t(c.pending);
}

inline void saveCoder(const ArithEncoder& c, CoderSnapshot& s) {
    s.low = c.low;
    s.high = c.high;
    s.pending = c.pending;
    s.bitBuffer = c.bitBuffer;
    s.bitCount = c.bitCount;
    s.byteCount = c.byteCount;
}

inline void restoreCoder(ArithEncoder& c, const CoderSnapshot& s) {
    c.low = s.low;
    c.high = s.high;
    c.pending = s.pending;
    c.bitBuffer = s.bitBuffer;
    c.bitCount = s.bitCount;
    c.byteCount = s.byteCount;
}

// --- decoder -------------------------------------------------------------

// Starts decoding at the current position of the source (right after the
// header), which must outlive the pass. The decoder takes the rest of the
// source: its position moves to the end. A null source reads as an empty
// stream.
void startDecoder(ArithDecoder& coder, ByteSource* in);

namespace detail {
// Keeps at least 16 stream bits in the window, the most one renormalisation
// takes: four bytes at once, and one at a time near the end of the input
// and past it (until the window holds more than 40).
inline void refill(ArithDecoder& c) {
    if (c.count >= 16) return;
    if (c.end - c.next >= 4) [[likely]] {
        const uint64_t bytes = (uint64_t{c.next[0]} << 24) | (uint64_t{c.next[1]} << 16) |
                               (uint64_t{c.next[2]} << 8) | uint64_t{c.next[3]};
        c.window |= bytes << (16 - c.count);
        c.count += 32;
        c.next += 4;
        c.taken += 4;
    } else {
        while (c.count <= 40) {
            const uint64_t byte = c.next < c.end ? uint64_t{*c.next++} : c.repeat;
            c.window |= byte << (40 - c.count);
            c.count += 8;
            c.taken += 1;
        }
    }
    c.pastEndBelow = 8 * (c.taken - c.length - int64_t(kDecoderLookaheadBytes));
}

// Doubles the interval until it straddles the midpoint and is not within
// the middle half, as the encoder's renormalisation does, all steps at once.
// First the steps where low and high share their top bit (as many as their
// leading equal bits), then the middle-half steps (as many as the bits after
// the first differing one that are 1 in low and 0 in high, the zeros of
// ~low | high there); a middle-half step never leaves the top bits equal.
// After them low is below 0x8000, and low << steps with the bits from 15 up
// dropped. Each step doubles the range, and doubles codeValue - low and
// takes one stream bit into it: the window shifts by the number of steps.
// The range is never below 165 when it is renormalised (a split of a range
// above 0x4000 leaves at least 1/99 of it on each side), so a
// renormalisation takes at most 7 steps.
inline void renormaliseDecoder(ArithDecoder& c) {
    const uint32_t low = uint32_t(c.low), high = uint32_t(c.low + c.range - 1);
    // Neither count is ever of zero: low and high differ (the range is at
    // least 165), and a zero below their first differing bit would mean
    // low = ..011..1 and high = ..100..0, a range of 2.
    const int equal = __builtin_clz(low ^ high) - 16;
    const int middle = __builtin_clz(((~low | high) << equal) << 17);
    const int steps = equal + middle;
    c.low = (low << steps) & 0x7FFFu;
    c.range <<= steps;
    c.window <<= steps;
    c.count -= steps;
    refill(c);
}

// The decision of a split: below it (a 1) the interval keeps its low end,
// else its high end. The syntax branches on the model decisions it reads,
// and a predicted branch lets the next decision start before this one is
// known: a model decision takes the branch.
inline int decide(ArithDecoder& c, uint64_t split) {
    const uint64_t shifted = split << 48;
    if (c.window < shifted) {
        c.range = split;
        return 1;
    }
    c.low += split;
    c.range -= split;
    c.window -= shifted;
    return 0;
}

// The same without a branch, for a bypass bit: a sign, a coin's throw that
// no predictor guesses and that the syntax does not branch on.
inline int decideWithoutBranch(ArithDecoder& c, uint64_t split) {
    const uint64_t shifted = split << 48;
    const uint64_t one = c.window < shifted ? 1 : 0;
    const uint64_t ifZero = one - 1;  // all ones for a 0
    c.low += split & ifZero;
    c.window -= shifted & ifZero;
    c.range = split + ((c.range - 2 * split) & ifZero);
    return int(one);
}
}  // namespace detail

// The code value: the 16 stream bits the decisions compare with.
inline uint32_t codeValue(const ArithDecoder& c) { return uint32_t(c.low + (c.window >> 48)); }

// Takes the next stream bit, as a renormalisation step does, and returns
// it; codeValue() keeps its value (the tests read the stream with it). Past
// the end of the input the decoder keeps reading the bits of its repeated
// byte; no error is raised.
inline uint32_t readBit(ArithDecoder& c) {
    const uint32_t bit = uint32_t(c.window >> 47) & 1u;
    constexpr uint64_t kTop = ~uint64_t{0} << 48;
    c.window = (c.window & kTop) | ((c.window << 1) & ~kTop);
    c.count -= 1;
    detail::refill(c);
    return bit;
}

// True once the decoder has read further past the end of its input than its
// look-ahead: every decision from here on is made of bits the stream does
// not have. Never true while a complete stream is decoded; the block layers
// stop decoding syntax when it becomes true.
inline bool pastEndOfData(const ArithDecoder& c) { return c.count < c.pastEndBelow; }

// One decision with an adaptive model: the lower part of the interval, in
// proportion ones / total, decodes as a 1.
inline int decodeBit(ArithDecoder& c, BitModel& model) {
    const int bit = detail::decide(c, modelSplit(uint32_t(c.range), model));
    updateModel(model, bit);
    detail::renormaliseDecoder(c);
    return bit;
}

inline int decodeBypass(ArithDecoder& c) {
    const int bit = detail::decideWithoutBranch(c, c.range / 2);
    detail::renormaliseDecoder(c);
    return bit;
}

}  // namespace zavro
