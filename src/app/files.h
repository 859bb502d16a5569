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
// an unnamed file in the output's folder (O_TMPFILE; in the folder of the
// file a symbolic link points to) that gets a name, ".<name>.zavro-partial-
// XXXXXX", only when commit() succeeds and is renamed over the output at
// once; the folder is synced after the rename. A process killed at any point
// before that leaves no file. Where the filesystem has no unnamed files the
// temporary file is named from the start, and a failure, an exception or
// SIGINT, SIGTERM or SIGHUP (see removePartialOutputOnSignals) removes it;
// only SIGKILL can leave it. Until commit() an existing output stays exactly
// as it was. The replaced output keeps its permissions (and its owner where
// the system allows); a new one gets 0666 less the umask. Other hard links to
// a replaced output keep the old contents.
//
// As with a shell's >, a symbolic link to no file makes the file it names,
// and a loop of links is refused ("Too many levels of symbolic links"). An
// existing file its user could not write in place is refused (as cp refuses
// it) instead of renamed over; a folder that cannot take the new file is
// named in the detail.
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
    // Flushes, syncs and closes the file and renames it over the output:
    // "Failed to write file." with the reason when any of it failed.
    void commit();

private:
    void discard();

    std::string path_;       // the output as named
    std::string target_;     // the file the rename replaces
    std::string temporary_;  // the named temporary file; empty: none
    std::string pattern_;    // ".<name>.zavro-partial-XXXXXX" beside the target
    bool unnamed_ = false;   // file_ is an unnamed file, linked by commit()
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
