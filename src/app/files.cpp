#include "app/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "image/codec_error.h"

namespace zavro {

bool isSameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(first, second, error);
    return !error && same;
}

void refuseSameFile(const std::string& inputPath, const std::string& outputPath) {
    if (isSameFile(inputPath, outputPath)) fatalError(messages::kSameFile);
}

InputFile::InputFile(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    struct stat info;
    if (file_ && fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

OutputFile::OutputFile(std::string path)
    : path_(std::move(path)), file_(std::fopen(path_.c_str(), "wb")) {}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

void OutputFile::reopen() {
    finish();
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) fatalError(messages::kFailedToOpen);
}

void OutputFile::finish() {
    if (!file_) return;
    std::FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) fatalError(messages::kWriteFailed);
}

}  // namespace zavro
