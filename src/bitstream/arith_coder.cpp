#include "bitstream/arith_coder.h"

namespace zavro {

void resetEncoder(ArithEncoder& c) {
    c.low = 0;
    c.high = 0xFFFF;
    c.pending = 0;
    c.bitCount = 0;
    c.byteCount = 0;
    if (c.buffer.size() < kCoderBlockSize) c.buffer.resize(kCoderBlockSize, 0);
    // bitBuffer keeps its stale bits: they are shifted out before any of them
    // can reach the buffer.
}

namespace {

// Appends one byte at byteCount, growing the buffer when it is full.
inline void appendByte(ArithEncoder& c, uint8_t byte) {
    if (c.byteCount >= c.buffer.size()) c.buffer.resize(2 * c.buffer.size() + kCoderBlockSize, 0);
    c.buffer[c.byteCount++] = byte;
}

}  // namespace

void putBit(ArithEncoder& c, uint32_t bit) {
    c.bitBuffer = (c.bitBuffer << 1) | (bit & 1u);
    c.bitCount += 1;
    if (c.bitCount == 32) {
        appendByte(c, uint8_t(c.bitBuffer >> 24));
        appendByte(c, uint8_t(c.bitBuffer >> 16));
        appendByte(c, uint8_t(c.bitBuffer >> 8));
        appendByte(c, uint8_t(c.bitBuffer));
        c.bitCount = 0;
    }
}

void flushIfFull(ArithEncoder& c, ByteSink* out) {
    if (c.byteCount < kFlushThreshold) return;
    if (out != nullptr) out->write(c.buffer.data(), c.byteCount);
    c.byteCount = 0;
}

bool finishEncoder(ArithEncoder& c, ByteSink* out) {
    c.pending += 1;
    if (c.low >= 0x4000) {
        putBit(c, 1);
        for (; c.pending > 0; --c.pending) putBit(c, 0);
    } else {
        putBit(c, 0);
        for (; c.pending > 0; --c.pending) putBit(c, 1);
    }
    c.pending = 0;
    // The remaining bits, oldest first, as whole bytes padded with zeros.
    uint32_t n = c.bitCount;
    while (n > 0) {
        const uint32_t take = n < 8 ? n : 8;
        const uint32_t bits = (c.bitBuffer >> (n - take)) & ((1u << take) - 1u);
        appendByte(c, uint8_t(bits << (8 - take)));
        n -= take;
    }
    c.bitCount = 0;
    if (c.byteCount == 0) return true;
    if (out == nullptr) return false;
    out->write(c.buffer.data(), c.byteCount);
    return true;
}

void startDecoder(ArithDecoder& c, ByteSource* in) {
    c.next = c.end = nullptr;
    c.repeat = 0;
    c.length = 0;
    if (in != nullptr) {
        const size_t length = in->remaining();
        c.next = in->data + in->position;
        c.end = c.next + length;
        if (length > 0) c.repeat = c.next[(length - 1) / kCoderBlockSize * kCoderBlockSize];
        c.length = int64_t(length);
        in->position = in->size;
    }
    c.taken = 0;
    c.low = 0;
    c.range = 0x10000;
    // The first 16 stream bits are the code value.
    c.window = 0;
    c.count = 0;
    detail::refill(c);
    c.window <<= 16;
    c.count -= 16;
    detail::refill(c);
}

}  // namespace zavro
