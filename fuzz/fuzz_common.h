// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zavro::fuzz {

// The fuzz input copied into a heap buffer of exactly its size, so that a
// read one byte too far is an AddressSanitizer report, and read through a
// FILE as the program reads its files.
class InputStream {
public:
    InputStream(const uint8_t* data, size_t size) : bytes_(new uint8_t[size ? size : 1]) {
        if (size) std::memcpy(bytes_.get(), data, size);
        // An empty buffer cannot be opened as a memory file; an empty
        // regular file reads the same.
        file_ = size ? fmemopen(bytes_.get(), size, "rb") : std::tmpfile();
    }
    ~InputStream() {
        if (file_) std::fclose(file_);
    }
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    std::FILE* get() const { return file_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::FILE* file_ = nullptr;
};

// The fuzz input copied into a heap buffer of exactly its size, for the
// library's calls on memory.
class HeapCopy {
public:
    HeapCopy(const uint8_t* data, size_t size) : bytes_(new uint8_t[size ? size : 1]) {
        if (size) std::memcpy(bytes_.get(), data, size);
    }
    const uint8_t* data() const { return bytes_.get(); }

private:
    std::unique_ptr<uint8_t[]> bytes_;
};

// Keeps a value the optimiser would otherwise drop with the reads behind it.
inline void keep(uint32_t value) { asm volatile("" : : "r"(value) : "memory"); }

// Where the fuzzed runs write their output.
inline std::FILE* nullOutput() {
    static std::FILE* out = std::fopen("/dev/null", "wb");
    return out;
}

}  // namespace zavro::fuzz
