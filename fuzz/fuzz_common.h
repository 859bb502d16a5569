// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zavro/zavro.h"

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

// The decode settings byte 0 of a stream target's input stands for: bit 0
// the alternate filter, bits 1-3 the output format (natural, RGB, grey,
// 4:2:0 planes, 4:4:4 planes); one thread and the target's memory limit.
inline zavro_decode_settings decodeSettingsFor(uint8_t options, uint64_t memoryLimit) {
    static constexpr int kFormats[] = {ZAVRO_FORMAT_NATURAL, ZAVRO_RGB, ZAVRO_GREY, ZAVRO_YUV420,
                                       ZAVRO_YUV444};
    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    settings.alternate_filter = options & 1;
    settings.output_format = kFormats[((options >> 1) & 7) % 5];
    settings.threads = 1;
    settings.memory_limit = memoryLimit;
    return settings;
}

// Keeps a value the optimiser would otherwise drop with the reads behind it.
inline void keep(uint32_t value) { asm volatile("" : : "r"(value) : "memory"); }

// Where the fuzzed runs write their output.
inline std::FILE* nullOutput() {
    static std::FILE* out = std::fopen("/dev/null", "wb");
    return out;
}

}  // namespace zavro::fuzz
