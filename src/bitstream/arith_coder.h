// The adaptive binary arithmetic coder: 16-bit interval registers with
// deferred carry bits, model decisions and equiprobable bypass bits.
//
// Two types: an ArithEncoder (resetEncoder ... finishEncoder) and an
// ArithDecoder (startDecoder, then decodeBit / decodeBypass). Neither holds
// models: every decision is given the model it codes with (the models of a
// pass live in its ModelSet, bitstream/models.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/bit_model.h"
#include "bitstream/byte_io.h"

namespace zavro {

// The decoder takes its input in blocks of this many bytes, read in place.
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

// The decoder: registers and its place in the input, which it reads in place.
struct ArithDecoder {
    // Interval: 0..0xFFFF after each operation.
    uint32_t low = 0;
    uint32_t high = 0xFFFF;
    // 16-bit window onto the code stream.
    uint32_t codeValue = 0;
    // Unread bits of the current byte (0..8).
    uint32_t bitCount = 0;
    // Bytes in the current block.
    size_t byteCount = 0;
    // Index of the current byte in block.
    size_t readPos = 0;
    // The current input block, inside the source's bytes; before any input
    // byte, a single zero byte.
    const uint8_t* block = nullptr;
    // The stream being read (not owned).
    ByteSource* input = nullptr;
    // Bytes delivered past the end of the input (each a repeat of block[0]),
    // counted up to kDecoderLookaheadBytes + 1.
    uint32_t bytesPastEnd = 0;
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
// header), which must outlive the pass. A null source reads as an empty
// stream.
void startDecoder(ArithDecoder& coder, ByteSource* in);

// Moves to the next input byte, reading the next block when the current one
// is used up (the slow path of readBit).
void nextInputByte(ArithDecoder& coder);

// Next code-stream bit. Past the end of the input the decoder keeps reading
// the bits of block[0] (the first byte of the last block read, or zero when
// there was none); no error is raised.
inline uint32_t readBit(ArithDecoder& c) {
    if (c.bitCount == 0) nextInputByte(c);
    c.bitCount -= 1;
    // readPos < byteCount, or readPos = 0 after an empty read: block[0] is
    // then delivered again.
    return (c.block[c.readPos] >> c.bitCount) & 1u;
}

// True once the decoder has read further past the end of its input than its
// look-ahead: every decision from here on is made of bits the stream does
// not have. Never true while a complete stream is decoded; the block layers
// stop decoding syntax when it becomes true.
inline bool pastEndOfData(const ArithDecoder& c) { return c.bytesPastEnd > kDecoderLookaheadBytes; }

namespace detail {
inline void renormaliseDecoder(ArithDecoder& c) {
    for (;;) {
        if (c.high < 0x8000) {
            // nothing to subtract
        } else if (c.low >= 0x8000) {
            c.low -= 0x8000;
            c.high -= 0x8000;
            c.codeValue -= 0x8000;
        } else if (c.low >= 0x4000 && c.high < 0xC000) {
            c.low -= 0x4000;
            c.high -= 0x4000;
            c.codeValue -= 0x4000;
        } else {
            return;
        }
        c.low = 2 * c.low;
        c.high = 2 * c.high + 1;
        c.codeValue = 2 * c.codeValue + readBit(c);
    }
}
}  // namespace detail

inline int decodeBit(ArithDecoder& c, BitModel& model) {
    const uint32_t range = c.high - c.low + 1;
    const uint32_t split = c.low + modelSplit(range, model);
    int bit;
    if (c.codeValue < split) {
        bit = 1;
        c.high = split - 1;
    } else {
        bit = 0;
        c.low = split;
    }
    updateModel(model, bit);
    detail::renormaliseDecoder(c);
    return bit;
}

inline int decodeBypass(ArithDecoder& c) {
    const uint32_t split = c.low + (c.high - c.low + 1) / 2;
    int bit;
    if (c.codeValue < split) {
        bit = 1;
        c.high = split - 1;
    } else {
        bit = 0;
        c.low = split;
    }
    detail::renormaliseDecoder(c);
    return bit;
}

}  // namespace zavro
