#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/errors.h"

namespace zavro {
namespace {

// The temporary file the signal handler removes. A process runs one
// SafeOutput at a time; this is the only state the program shares with its
// signal handlers, and it is written only with those signals blocked.
volatile std::sig_atomic_t partialOutputActive = 0;
char partialOutputPath[PATH_MAX + 1];

extern "C" void removePartialOutputAndReraise(int signal) {
    if (partialOutputActive) ::unlink(partialOutputPath);
    partialOutputActive = 0;
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the signals that remove the temporary file for its lifetime.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t previous_;
};

bool isStandardStream(const std::string& path) { return path == "-"; }

}  // namespace

std::string inputName(const std::string& path) {
    return isStandardStream(path) ? "standard input" : path;
}

std::string outputName(const std::string& path) {
    return isStandardStream(path) ? "standard output" : path;
}

bool outputIsStandardOutput(const std::string& path) {
    if (isStandardStream(path)) return true;
    struct stat out, named;
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

bool isSameFile(const std::string& first, const std::string& second) {
    if (isStandardStream(first) || isStandardStream(second)) return false;
    std::error_code error;
    const bool same = std::filesystem::equivalent(first, second, error);
    return !error && same;
}

void refuseSameFile(const std::string& inputPath, const std::string& outputPath) {
    if (isSameFile(inputPath, outputPath)) fail(messages::kSameFile);
}

InputFile::InputFile(const std::string& path) {
    if (isStandardStream(path)) {
        file_ = stdin;
        return;
    }
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error_ = errno;
        return;
    }
    struct stat info;
    if (fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        error_ = EISDIR;
    }
}

SafeOutput::SafeOutput(std::string path) : path_(std::move(path)) {
    if (isStandardStream(path_)) {
        file_ = stdout;
        return;
    }
    struct stat info;
    const bool exists = ::stat(path_.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe: written in place.
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) fileError(messages::kFailedToOpen, path_, errno);
        return;
    }
    // The rename replaces the file a symbolic link points to, not the link.
    target_ = path_;
    if (exists) {
        char resolved[PATH_MAX + 1];
        if (::realpath(path_.c_str(), resolved)) target_ = resolved;
    }
    const std::filesystem::path target(target_);
    std::string name = target.filename().string();
    // "", "dir/", "." and ".." name no file that a rename could replace.
    if (name.empty() || name == "." || name == "..")
        fileError(messages::kFailedToOpen, path_, name.empty() && path_.empty() ? ENOENT : EISDIR);
    // ".<name>.zavro-partial-XXXXXX" must stay within a file name's 255 bytes.
    if (name.size() > 200) name.resize(200);
    std::filesystem::path temporary = target.parent_path() / ("." + name + ".zavro-partial-XXXXXX");
    std::string pattern = temporary.string();
    if (pattern.size() > PATH_MAX) fileError(messages::kFailedToOpen, path_, ENAMETOOLONG);

    int fd;
    {
        // The handler must see either no file or the whole name of it.
        SignalBlock block;
        std::memcpy(partialOutputPath, pattern.c_str(), pattern.size() + 1);
        fd = ::mkstemp(partialOutputPath);
        if (fd >= 0) {
            temporary_ = partialOutputPath;
            partialOutputActive = 1;
        }
    }
    if (fd < 0) fileError(messages::kFailedToOpen, path_, errno);

    mode_t mode;
    if (exists) {
        mode = info.st_mode & 07777;
        // The owner too, where the system lets us (as the superuser).
        (void)!::fchown(fd, info.st_uid, info.st_gid);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    (void)::fchmod(fd, mode);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        discard();
        fileError(messages::kFailedToOpen, path_, error);
    }
}

SafeOutput::~SafeOutput() {
    if (!committed_) discard();
}

void SafeOutput::discard() {
    if (file_ && file_ != stdout) std::fclose(file_);
    file_ = nullptr;
    if (temporary_.empty()) return;
    SignalBlock block;
    ::unlink(temporary_.c_str());
    partialOutputActive = 0;
    temporary_.clear();
}

void SafeOutput::commit() {
    std::FILE* file = file_;
    int error = 0;
    if (std::fflush(file) != 0 || std::ferror(file)) error = errno ? errno : EIO;
    if (file == stdout) {
        file_ = nullptr;
        committed_ = true;
        if (error) fileError(messages::kWriteFailed, "standard output", error);
        return;
    }
    if (!error && !temporary_.empty() && ::fsync(fileno(file)) != 0) error = errno;
    file_ = nullptr;
    if (std::fclose(file) != 0 && !error) error = errno;
    if (error) {
        discard();
        fileError(messages::kWriteFailed, path_, error);
    }
    if (!temporary_.empty()) {
        SignalBlock block;
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error = errno;
            ::unlink(temporary_.c_str());
        }
        partialOutputActive = 0;
        temporary_.clear();
    }
    committed_ = true;
    if (error) fileError(messages::kWriteFailed, path_, error);
}

void removePartialOutputOnSignals() {
    struct sigaction action {};
    action.sa_handler = removePartialOutputAndReraise;
    sigemptyset(&action.sa_mask);
    for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
    for (int s : kCleanupSignals) {
        // A signal ignored when the program started (nohup) stays ignored.
        struct sigaction previous {};
        if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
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
    if (!file_) fail(messages::kFailedToOpen);
}

void OutputFile::finish() {
    if (!file_) return;
    std::FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) fail(messages::kWriteFailed);
}

}  // namespace zavro
