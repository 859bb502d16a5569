// The two files of a run.
#pragma once

#include <cstdio>
#include <string>

#include "app/errors.h"

namespace zavro {

// The name of a path in messages: "standard input" / "standard output" for
// "-", else the path.
std::string inputName(const std::string& path);
std::string outputName(const std::string& path);

// True when the output goes to the same file or pipe as standard output:
// "-", or a name of it such as /dev/stdout. Messages then go to standard
// error.
bool outputIsStandardOutput(const std::string& path);

// True when both paths name one existing file (same device and inode, also
// through links).
bool isSameFile(const std::string& first, const std::string& second);

// Refuses a run whose output would overwrite its input, before either file
// is opened: "Input and output are the same file.".
void refuseSameFile(const std::string& inputPath, const std::string& outputPath);

// A file opened for binary reading ("-": standard input); closed when it
// goes. A folder opens on some systems but cannot be read: it counts as not
// opened (errorNumber() EISDIR).
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile() {
        if (file_ && file_ != stdin) std::fclose(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    std::FILE* get() const { return file_; }
    // errno of the failed open.
    int errorNumber() const { return error_; }

private:
    std::FILE* file_;
    int error_ = 0;
};

// The output of a run, written so that no file is ever lost: the bytes go to
// a temporary file beside the output (".<name>.zavro-partial-XXXXXX", in the
// folder of the file a symbolic link points to) that replaces the output only
// when commit() succeeds. Until then an existing output stays exactly as it
// was; a failure, an exception or SIGINT, SIGTERM or SIGHUP (see
// removePartialOutputOnSignals) removes the temporary file. The replaced
// output keeps its permissions (and its owner where the system allows); a
// new one gets 0666 less the umask. Other hard links to a replaced output
// keep the old contents.
//
// "-" writes standard output directly, and so does an output that exists and
// is not a regular file (a device such as /dev/null or /dev/full, a pipe):
// those cannot be replaced.
class SafeOutput {
public:
    // "Failed to open file." (with the folder's reason) when the temporary
    // file cannot be made.
    explicit SafeOutput(std::string path);
    ~SafeOutput();
    SafeOutput(const SafeOutput&) = delete;
    SafeOutput& operator=(const SafeOutput&) = delete;

    std::FILE* get() const { return file_; }
    // The temporary file, empty when writing directly.
    const std::string& temporaryPath() const { return temporary_; }
    // Flushes, syncs and closes the file and renames it over the output:
    // "Failed to write file." with the reason when any of it failed.
    void commit();

private:
    void discard();

    std::string path_;       // the output as named
    std::string target_;     // the file the rename replaces
    std::string temporary_;  // empty: writing directly
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary
// file of the SafeOutput in use (with async-signal-safe calls only) and then
// end the process by the same signal, as if there were no handler.
void removePartialOutputOnSignals();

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
