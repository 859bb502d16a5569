// Small file helpers for the tests: anonymous files with given contents and
// a scratch folder that is removed afterwards.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace zavro::testing {

// 64-bit FNV-1a of the bytes, for golden hashes: `h` continues a hash (of
// bytes before these, or of hashes folded in one by one).
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325u;
inline uint64_t fnv1a(std::span<const uint8_t> bytes, uint64_t h = kFnvOffset) {
    for (const uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3u;
    }
    return h;
}
inline uint64_t fnv1a(const std::string& bytes) {
    return fnv1a(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
// One 64-bit value folded into a hash as one step.
inline uint64_t fnvFold(uint64_t h, uint64_t value) { return (h ^ value) * 0x100000001b3u; }

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// An anonymous file holding the bytes, positioned at its start.
inline FilePtr fileWith(const std::string& bytes) {
    FilePtr file(std::tmpfile());
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    std::rewind(file.get());
    return file;
}

inline FilePtr emptyFile() { return FilePtr(std::tmpfile()); }

// Everything in the file from its start.
inline std::string contentsOf(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    return bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A path relative to the repository root.
inline std::string sourcePath(const std::string& relative) {
    return std::string(ZAVRO_SOURCE_DIR) + "/" + relative;
}

// Everything a file holds, from its start, as bytes.
inline std::vector<uint8_t> fileBytes(std::FILE* file) {
    const std::string bytes = contentsOf(file);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The bytes of a file of the repository; empty when unreadable.
inline std::vector<uint8_t> sourceFileBytes(const std::string& relative) {
    const std::string bytes = readFile(sourcePath(relative));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zavro-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path_ = ::mkdtemp(name.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace zavro::testing
