// How much memory a run of the program can really have: the least of what
// the machine has free (MemAvailable), what the process's memory cgroups
// leave (v2 memory.max, v1 memory.limit_in_bytes, each less its current use
// that cannot be reclaimed, for the process's cgroup and every ancestor),
// what RLIMIT_AS leaves of the address space, and ZAVRO_MEMORY_LIMIT; and
// how many processors the CPU quota of those cgroups leaves.
//
// The readings are taken as text, so the arithmetic is a pure function that
// tests can give made-up files; readMemoryReadings gathers the real ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavro {

// The memory files of one cgroup, as read (an empty optional: no such file).
struct CgroupReading {
    std::optional<std::string> limit;  // v2 memory.max ("max" or bytes), v1 memory.limit_in_bytes
    std::optional<std::string> usage;  // v2 memory.current, v1 memory.usage_in_bytes
    std::optional<std::string> stat;   // memory.stat: the page cache that can be reclaimed
};

struct MemoryReadings {
    std::optional<uint64_t> physicalMemory;  // the machine's, when /proc/meminfo is missing
    std::optional<std::string> meminfo;   // /proc/meminfo
    std::vector<CgroupReading> cgroups;   // the process's cgroup, then its ancestors
    std::optional<uint64_t> addressSpaceLimit;  // RLIMIT_AS (soft), none when unlimited
    std::optional<std::string> status;    // /proc/self/status, for VmSize
    std::optional<std::string> environmentLimit;  // ZAVRO_MEMORY_LIMIT, when set
};

// The bytes a run may write; 0 when nothing is known (no reading gives a
// figure). RLIMIT_AS is not among them (addressSpaceAvailableFrom). Throws ProgramError("Invalid ZAVRO_MEMORY_LIMIT.") for an
// environment value that is not a whole number of bytes with an optional K,
// M or G (binary) suffix.
uint64_t memoryAvailableFrom(const MemoryReadings& readings);

// The address space a run may still reserve: RLIMIT_AS less what the
// process has mapped (VmSize), at least 1; 0 when there is no such limit.
uint64_t addressSpaceAvailableFrom(const MemoryReadings& readings);

// A ZAVRO_MEMORY_LIMIT value in bytes: digits with an optional K, M or G
// (kibi-, mebi-, gibibytes; lower case too); nothing when the value is not
// that or does not fit 64 bits.
std::optional<uint64_t> parseMemorySize(const std::string& text);

// The memory cgroup folders named by /proc/self/cgroup, innermost first, up
// to the root of the mount: under /sys/fs/cgroup/memory for the v1 line
// naming the memory controller (version1 set), else under /sys/fs/cgroup
// for the v2 line "0::/path". None when neither line is there.
std::vector<std::string> memoryCgroupFolders(const std::string& cgroupFile, bool& version1);

// The folders of one controller's cgroup ("memory", "cpu") in the same way,
// under /sys/fs/cgroup/<controller> for v1.
std::vector<std::string> cgroupFolders(const std::string& cgroupFile, const std::string& controller,
                                       bool& version1);

// Processors a CPU quota allows, rounded up: v2 cpu.max ("max 100000" or
// "150000 100000"), or v1 cpu.cfs_quota_us ("-1" or "150000") over
// cpu.cfs_period_us. Nothing when there is no quota.
std::optional<int> quotaProcessors(const std::string& quota, const std::string& period = "");

// The thread count to give the library for -j N: N itself, and for 0 the
// processors the process may run on when a CPU quota of its cgroup or an
// ancestor's is lower than its affinity (else 0: the library counts the
// affinity).
int threadsOfRequest(int requested);

// The readings of this process, from /proc, the cgroup filesystem under
// /sys/fs/cgroup, getrlimit and the environment.
MemoryReadings readMemoryReadings();

// What a run of the program may take: the bytes it may write and the
// address space it may reserve (each 0: no limit known). A plain number is
// the first alone.
struct MemoryLimits {
    uint64_t bytes = 0;
    uint64_t addressSpace = 0;
    MemoryLimits(uint64_t written = 0, uint64_t reservable = 0) : bytes(written), addressSpace(reservable) {}
};

// The two figures of this process's readings, taken before the run's
// buffers exist (the address space mapped then counts as taken).
MemoryLimits memoryLimitsOfProcess();

// Whether RLIMIT_AS limits the process.
bool addressSpaceIsLimited();

}  // namespace zavro
