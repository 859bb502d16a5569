// The coder's two ends in memory: a growable sink that an encoding pass
// writes to, and a read-only source that a decoding pass reads from. Files
// belong to the program; nothing below it touches one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zavro {

// Bytes written so far, in order. Writing never fails short of memory
// (std::bad_alloc).
struct ByteSink {
    std::vector<uint8_t> bytes;
    // A sink that only counts what is written to it keeps no bytes (a trial
    // that needs the size of its stream, not the stream).
    bool countOnly = false;
    size_t counted = 0;

    void write(const uint8_t* data, size_t count) {
        if (count == 0) return;
        if (countOnly) {
            counted += count;
            return;
        }
        const size_t at = bytes.size();
        bytes.resize(at + count);
        std::memcpy(bytes.data() + at, data, count);
    }
    void put(uint8_t byte) {
        if (countOnly)
            ++counted;
        else
            bytes.push_back(byte);
    }
    size_t size() const { return countOnly ? counted : bytes.size(); }
    // Discards everything written: the next byte goes to position 0.
    void rewind() {
        bytes.clear();
        counted = 0;
    }
};

// A byte range read from the front; not owned.
struct ByteSource {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    ByteSource() = default;
    ByteSource(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
    explicit ByteSource(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}

    size_t remaining() const { return size - position; }
    // Copies up to `count` bytes to `out`; returns how many there were.
    size_t read(uint8_t* out, size_t count) {
        const size_t n = std::min(count, remaining());
        if (n > 0) std::memcpy(out, data + position, n);
        position += n;
        return n;
    }
    // The next byte, or -1 at the end.
    int get() { return position < size ? int(data[position++]) : -1; }
};

}  // namespace zavro
