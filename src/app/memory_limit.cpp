#include "app/memory_limit.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/errors.h"

namespace zavro {
namespace {

// A cgroup v1 limit at or above this is the kernel's "no limit"
// (9223372036854771712, the largest page multiple below 2^63).
constexpr uint64_t kNoCgroupLimit = uint64_t{1} << 62;

// Leading digits of `text` after blanks, as a number; nothing when there are
// none or they do not fit.
std::optional<uint64_t> leadingNumber(const std::string& text, size_t from = 0) {
    size_t i = from;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = 10 * value + digit;
    }
    return value;
}

// The number after "key" at the start of a line of a key-value file
// ("MemAvailable:    123 kB", "inactive_file 456").
std::optional<uint64_t> field(const std::string& text, const std::string& key) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, key.size(), key) == 0 && at + key.size() < end &&
            (text[at + key.size()] == ' ' || text[at + key.size()] == '\t'))
            return leadingNumber(text.substr(at, end - at), key.size());
        at = end + 1;
    }
    return std::nullopt;
}

uint64_t kibibytes(uint64_t kb) { return kb > (UINT64_MAX >> 10) ? UINT64_MAX : kb << 10; }

// What one cgroup leaves: its limit less what it holds, where the page cache
// it holds counts as free (the kernel reclaims it before it fails an
// allocation). Nothing without a limit.
std::optional<uint64_t> cgroupHeadroom(const CgroupReading& cgroup) {
    if (!cgroup.limit) return std::nullopt;
    const auto limit = leadingNumber(*cgroup.limit);
    if (!limit || *limit >= kNoCgroupLimit) return std::nullopt;  // "max" or the v1 "no limit"
    uint64_t held = cgroup.usage ? leadingNumber(*cgroup.usage).value_or(0) : 0;
    if (cgroup.stat) {
        // v1 counts the cgroup's own pages under the plain names and those of
        // its whole subtree (what the usage counts) under total_*; v2 has only
        // the plain names, for the subtree.
        const bool v1 = field(*cgroup.stat, "total_inactive_file").has_value();
        const uint64_t cache = field(*cgroup.stat, v1 ? "total_inactive_file" : "inactive_file").value_or(0) +
                               field(*cgroup.stat, v1 ? "total_active_file" : "active_file").value_or(0);
        held -= std::min(held, cache);
    }
    return *limit > held ? *limit - held : 0;
}

// A small system file (they report a size of 0 or 4096 whatever they hold,
// so it is read to its end).
std::optional<std::string> readText(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0) break;
        text.append(block, size_t(got));
    }
    close(fd);
    return text;
}

}  // namespace

std::vector<std::string> cgroupFolders(const std::string& cgroupFile, const std::string& controller,
                                       bool& version1) {
    std::vector<std::string> folders;
    std::string v2Path, v1Path;
    bool haveV2 = false, haveV1 = false;
    // Lines "id:controller,controller:path".
    for (size_t at = 0; at < cgroupFile.size();) {
        const size_t end = std::min(cgroupFile.find('\n', at), cgroupFile.size());
        const std::string line = cgroupFile.substr(at, end - at);
        at = end + 1;
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            v2Path = path;
            haveV2 = true;
        }
        for (size_t from = 0; from <= controllers.size();) {
            const size_t comma = std::min(controllers.find(',', from), controllers.size());
            if (controllers.compare(from, comma - from, controller) == 0) {
                v1Path = path;
                haveV1 = true;
            }
            from = comma + 1;
        }
    }
    // A v1 controller takes precedence: on a hybrid system the v2 hierarchy
    // does not carry it.
    version1 = haveV1;
    const std::string root = haveV1 ? "/sys/fs/cgroup/" + controller : "/sys/fs/cgroup";
    if (!haveV1 && !haveV2) return folders;
    std::string path = haveV1 ? v1Path : v2Path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    for (;;) {
        folders.push_back(root + path);
        if (path.empty()) break;
        path.erase(path.rfind('/'));
    }
    return folders;
}

std::vector<std::string> memoryCgroupFolders(const std::string& cgroupFile, bool& version1) {
    return cgroupFolders(cgroupFile, "memory", version1);
}

std::optional<int> quotaProcessors(const std::string& quota, const std::string& period) {
    // v2: "QUOTA PERIOD" in one file, QUOTA "max" for none; v1: two files,
    // a quota of -1 for none.
    const auto allowed = leadingNumber(quota);
    if (!allowed || *allowed <= 0) return std::nullopt;
    std::optional<uint64_t> length;
    if (period.empty()) {
        const size_t blank = quota.find(' ');
        if (blank != std::string::npos) length = leadingNumber(quota, blank);
    } else {
        length = leadingNumber(period);
    }
    if (!length || *length <= 0) return std::nullopt;
    const uint64_t processors = *allowed / *length + (*allowed % *length != 0);
    return int(std::clamp<uint64_t>(processors, 1, 1 << 20));
}

int threadsOfRequest(int requested) {
    if (requested != 0) return requested;
    const auto cgroupFile = readText("/proc/self/cgroup");
    if (!cgroupFile) return 0;
    std::optional<int> quota;
    bool version1 = false;
    for (const std::string& folder : cgroupFolders(*cgroupFile, "cpu", version1)) {
        const auto limit =
            version1 ? quotaProcessors(readText(folder + "/cpu.cfs_quota_us").value_or(""),
                                       readText(folder + "/cpu.cfs_period_us").value_or(""))
                     : quotaProcessors(readText(folder + "/cpu.max").value_or(""));
        if (limit) quota = quota ? std::min(*quota, *limit) : *limit;
    }
    if (!quota) return 0;  // the library counts the processors of the affinity
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return std::min(*quota, CPU_COUNT(&set));
    return *quota;
}

std::optional<uint64_t> parseMemorySize(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || text.size() - digits > 1) return std::nullopt;
    const auto value = leadingNumber(text.substr(0, digits));
    if (!value) return std::nullopt;
    int shift = 0;
    if (digits < text.size()) {
        switch (text[digits]) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: return std::nullopt;
        }
    }
    if (*value > (UINT64_MAX >> shift)) return std::nullopt;
    return *value << shift;
}

uint64_t memoryAvailableFrom(const MemoryReadings& readings) {
    std::optional<uint64_t> least;
    const auto take = [&](std::optional<uint64_t> figure) {
        if (figure) least = least ? std::min(*least, *figure) : *figure;
    };
    const auto available = readings.meminfo ? field(*readings.meminfo, "MemAvailable:") : std::nullopt;
    if (available)
        take(kibibytes(*available));
    else
        take(readings.physicalMemory);
    for (const CgroupReading& cgroup : readings.cgroups) take(cgroupHeadroom(cgroup));
    if (readings.environmentLimit) {
        const auto limit = parseMemorySize(*readings.environmentLimit);
        if (!limit || *limit == 0) fail(messages::kInvalidMemoryLimit);
        take(limit);
    }
    // 0 means unknown to the memory check: a known figure of 0 bytes is one.
    if (least && *least == 0) return 1;
    return least.value_or(0);
}

uint64_t addressSpaceAvailableFrom(const MemoryReadings& readings) {
    if (!readings.addressSpaceLimit) return 0;
    // The address space already mapped (VmSize) is not there to be had.
    uint64_t mapped = 0;
    if (readings.status) mapped = kibibytes(field(*readings.status, "VmSize:").value_or(0));
    // 0 means no limit to the library: none left is one byte.
    return *readings.addressSpaceLimit > mapped ? *readings.addressSpaceLimit - mapped : 1;
}

MemoryReadings readMemoryReadings() {
    MemoryReadings readings;
    readings.meminfo = readText("/proc/meminfo");
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) readings.physicalMemory = uint64_t(pages) * uint64_t(pageSize);
    if (const auto cgroupFile = readText("/proc/self/cgroup")) {
        bool version1 = false;
        for (const std::string& folder : memoryCgroupFolders(*cgroupFile, version1)) {
            CgroupReading cgroup;
            cgroup.limit = readText(folder + (version1 ? "/memory.limit_in_bytes" : "/memory.max"));
            cgroup.usage = readText(folder + (version1 ? "/memory.usage_in_bytes" : "/memory.current"));
            cgroup.stat = readText(folder + "/memory.stat");
            if (cgroup.limit) readings.cgroups.push_back(std::move(cgroup));
        }
    }
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        readings.addressSpaceLimit = uint64_t(limit.rlim_cur);
        readings.status = readText("/proc/self/status");
    }
    const char* value = std::getenv("ZAVRO_MEMORY_LIMIT");
    if (value && *value) readings.environmentLimit = std::string(value);
    return readings;
}

MemoryLimits memoryLimitsOfProcess() {
    const MemoryReadings readings = readMemoryReadings();
    return MemoryLimits(memoryAvailableFrom(readings), addressSpaceAvailableFrom(readings));
}

bool addressSpaceIsLimited() {
    struct rlimit limit {};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace zavro
