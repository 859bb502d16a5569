#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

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

// Syncs a folder after a rename into it: 0, or the errno of a failure. A
// filesystem that cannot sync folders (EINVAL) has nothing more to do.
int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;  // the rename is done; nothing to sync through
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error == EINVAL || error == EROFS) error = 0;
    return error;
}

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

namespace {

// The file a path names once its symbolic links are followed, as open()
// with O_CREAT follows them: an existing file, or the missing name a
// dangling link points to. ELOOP for a loop, as the system says.
std::string followLinks(const std::string& path) {
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        // The system's own limit of links on one path.
        if (hops >= 40) fileError(messages::kFailedToOpen, path, ELOOP);
        std::vector<char> link(size_t(PATH_MAX) + 1);
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size() - 1);
        if (length < 0) fileError(messages::kFailedToOpen, path, errno);
        const std::filesystem::path points(std::string(link.data(), size_t(length)));
        at = points.is_absolute() ? points.string()
                                  : (std::filesystem::path(at).parent_path() / points).string();
    }
}

// The folder a rename into `target` writes, for messages and the folder's
// sync: "." for a bare name.
std::string folderOf(const std::string& target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    return folder.empty() ? "." : folder;
}

// A folder that cannot take a new file: the detail names it.
[[noreturn]] void folderError(const std::string& path, const std::string& folder, int errorNumber) {
    std::string named = folder;
    if (named == ".") {
        std::vector<char> here(size_t(PATH_MAX) + 1);
        if (::getcwd(here.data(), here.size())) named = here.data();
    }
    throw ProgramError{messages::kFailedToOpen.text, path + ": the folder " + named +
                                                         " cannot be written: " +
                                                         std::strerror(errorNumber)};
}

bool isFolderPermissionError(int errorNumber) {
    return errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS;
}

// An unnamed file in the folder (O_TMPFILE): it has no name until commit()
// links it, so a process killed on the way leaves nothing behind. -1 with
// errno where the system or the filesystem has no such files.
int openUnnamedFile(const std::string& folder) {
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// errno of an O_TMPFILE open that means "not here", not "not allowed".
bool unnamedFilesUnsupported(int errorNumber) {
    return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL ||
           errorNumber == ENOSYS;
}

// Links the unnamed file `fd` at a fresh ".<name>.zavro-partial-XXXXXX" in
// its folder, written into `name` (PATH_MAX + 1 bytes): true, or false with
// errno.
bool linkUnnamedFile(int fd, const std::string& pattern, char* name) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    uint64_t seed = uint64_t(::getpid()) * 0x9e3779b97f4a7c15ull ^
                    uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(name, pattern.c_str(), pattern.size() + 1);
        char* x = name + pattern.size() - 6;
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            x[i] = kDigits[(seed >> 33) % 36];
        }
        // Through /proc any owner may link the file; AT_EMPTY_PATH needs a
        // privilege, and serves where /proc is not mounted.
        int linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) linked = ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH);
        if (linked == 0) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

SafeOutput::SafeOutput(std::string path) : path_(std::move(path)) {
    if (isStandardStream(path_)) {
        file_ = stdout;
        return;
    }
    struct stat info;
    const bool exists = ::stat(path_.c_str(), &info) == 0;
    if (!exists && errno == ELOOP) fileError(messages::kFailedToOpen, path_, ELOOP);
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe: written in place.
        file_ = std::fopen(path_.c_str(), "wb");
        if (!file_) fileError(messages::kFailedToOpen, path_, errno);
        return;
    }
    // The rename replaces the file a symbolic link points to, not the link;
    // a link to no file makes the file it names, as a shell's > does.
    target_ = followLinks(path_);
    if (exists) {
        char resolved[PATH_MAX + 1];
        if (::realpath(path_.c_str(), resolved)) target_ = resolved;
        // Only a file its user could write in place is replaced (as cp
        // would refuse it, and not rename over it).
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) fileError(messages::kFailedToOpen, path_, errno);
    }
    const std::filesystem::path target(target_);
    std::string name = target.filename().string();
    // "", "dir/", "." and ".." name no file that a rename could replace.
    if (name.empty() || name == "." || name == "..")
        fileError(messages::kFailedToOpen, path_, name.empty() && path_.empty() ? ENOENT : EISDIR);
    // ".<name>.zavro-partial-XXXXXX" must stay within a file name's 255 bytes.
    if (name.size() > 200) name.resize(200);
    const std::string folder = folderOf(target_);
    pattern_ = (std::filesystem::path(folder) / ("." + name + ".zavro-partial-XXXXXX")).string();
    if (pattern_.size() > PATH_MAX) fileError(messages::kFailedToOpen, path_, ENAMETOOLONG);

    int fd = openUnnamedFile(folder);
    if (fd >= 0) {
        unnamed_ = true;
    } else if (unnamedFilesUnsupported(errno)) {
        // A named temporary file, removed on failure and on the signals.
        SignalBlock block;
        std::memcpy(partialOutputPath, pattern_.c_str(), pattern_.size() + 1);
        fd = ::mkstemp(partialOutputPath);
        if (fd >= 0) {
            temporary_ = partialOutputPath;
            partialOutputActive = 1;
        }
    }
    if (fd < 0) {
        const int error = errno;
        if (isFolderPermissionError(error)) folderError(path_, folder, error);
        fileError(messages::kFailedToOpen, path_, error);
    }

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
    unnamed_ = false;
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
    const bool replacing = unnamed_ || !temporary_.empty();
    if (!error && replacing && ::fsync(fileno(file)) != 0) error = errno;
    if (!error && unnamed_) {
        // The finished file gets its name only now.
        SignalBlock block;
        if (linkUnnamedFile(fileno(file), pattern_, partialOutputPath)) {
            temporary_ = partialOutputPath;
            partialOutputActive = 1;
        } else {
            error = errno;
        }
    }
    file_ = nullptr;
    unnamed_ = false;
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
        // The new name is on the disk only once its folder is.
        if (!error) error = syncFolder(folderOf(target_));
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
