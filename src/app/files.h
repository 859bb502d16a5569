// The two files of a run.
#pragma once

#include <cstdio>
#include <string>

namespace zavro {

// True when both paths name one existing file (same device and inode, also
// through links).
bool isSameFile(const std::string& first, const std::string& second);

// Refuses a run whose output would overwrite its input, before either file
// is opened: "Input and output are the same file.".
void refuseSameFile(const std::string& inputPath, const std::string& outputPath);

// A file opened for binary reading; closed when it goes. A folder opens on
// some systems but cannot be read: it counts as not opened.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile() {
        if (file_) std::fclose(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

// A file opened for binary writing (created or truncated). finish() closes
// it and reports any write that failed on the way.
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    std::FILE* get() const { return file_; }

    // Closes the file and opens it again for writing, which discards what
    // was written ("Failed to write file." / "Failed to open file.").
    void reopen();
    // Flushes and closes; "Failed to write file." if any write failed.
    void finish();

private:
    std::string path_;
    std::FILE* file_;
};

}  // namespace zavro
