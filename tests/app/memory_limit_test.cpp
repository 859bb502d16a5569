// The memory a run may use, from made-up system readings: the least of
// MemAvailable, every cgroup's headroom, the address space left and
// ZAVRO_MEMORY_LIMIT.
#include "app/memory_limit.h"

#include <gtest/gtest.h>

#include "app/errors.h"

namespace zavro {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

const char* const kMeminfo =
    "MemTotal:       32000000 kB\n"
    "MemFree:          100000 kB\n"
    "MemAvailable:    8388608 kB\n"  // 8 GiB
    "Buffers:           20000 kB\n";

MemoryReadings machine() {
    MemoryReadings r;
    r.physicalMemory = 32 * kGiB;
    r.meminfo = kMeminfo;
    return r;
}

TEST(MemoryLimit, MemAvailableOfTheMachine) {
    EXPECT_EQ(memoryAvailableFrom(machine()), 8 * kGiB);
    // Without the line (an old kernel) the physical memory is the figure;
    // with nothing at all nothing is known.
    MemoryReadings old = machine();
    old.meminfo = "MemTotal: 1 kB\nMemFree: 1 kB\n";
    EXPECT_EQ(memoryAvailableFrom(old), 32 * kGiB);
    EXPECT_EQ(memoryAvailableFrom(MemoryReadings{}), 0u);
}

TEST(MemoryLimit, CgroupLimitLessWhatItHolds) {
    struct Case {
        const char* what;
        CgroupReading cgroup;
        uint64_t expected;
    };
    const Case cases[] = {
        {"v2, 1 GiB, 256 MiB held", {"1073741824\n", "268435456\n", std::nullopt}, 768 * kMiB},
        {"v2, no limit", {"max\n", "268435456\n", std::nullopt}, 8 * kGiB},
        {"v1, no limit", {"9223372036854771712\n", "4714045440\n", std::nullopt}, 8 * kGiB},
        // Page cache is reclaimed before an allocation fails: it counts as free.
        {"v2, cache in use", {"1073741824\n", "1000000000\n", "anon 100000000\nfile 900000000\n"
                                                           "active_file 300000000\ninactive_file 600000000\n"},
         1073741824u - 100000000u},
        // v1 counts the subtree under total_*; the plain names are this cgroup's own.
        {"v1, cache in use", {"2147483648\n", "2000000000\n", "cache 5000\nactive_file 1000\ninactive_file 1000\n"
                                                           "total_active_file 500000000\n"
                                                           "total_inactive_file 1000000000\n"},
         2147483648u - 500000000u},
        {"over the limit", {"1048576\n", "2097152\n", std::nullopt}, 1},
        {"no usage file", {"536870912\n", std::nullopt, std::nullopt}, 512 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryReadings r = machine();
        r.cgroups.push_back(c.cgroup);
        EXPECT_EQ(memoryAvailableFrom(r), c.expected);
    }
}

TEST(MemoryLimit, TheTightestCgroupOfTheChain) {
    // The process's own cgroup has no limit; its parent has 2 GiB with 1.5
    // GiB held; the grandparent 4 GiB with 1 GiB held.
    MemoryReadings r = machine();
    r.cgroups = {{"max\n", "100\n", std::nullopt},
                 {"2147483648\n", "1610612736\n", std::nullopt},
                 {"4294967296\n", "1073741824\n", std::nullopt}};
    EXPECT_EQ(memoryAvailableFrom(r), 512 * kMiB);
}

TEST(MemoryLimit, AddressSpaceLeft) {
    // A figure of its own, which the library compares with what the run
    // reserves; the bytes it may write do not depend on it.
    MemoryReadings r = machine();
    EXPECT_EQ(addressSpaceAvailableFrom(r), 0u);  // no limit
    r.addressSpaceLimit = 3 * kGiB;
    r.status = "Name:\tzavro\nVmPeak:\t 20000 kB\nVmSize:\t   1048576 kB\nVmRSS:\t 4000 kB\n";
    EXPECT_EQ(addressSpaceAvailableFrom(r), 2 * kGiB);
    EXPECT_EQ(memoryAvailableFrom(r), 8 * kGiB);
    r.status.reset();
    EXPECT_EQ(addressSpaceAvailableFrom(r), 3 * kGiB);
    r.addressSpaceLimit = kMiB;  // all of it mapped already: one byte, not "no limit"
    r.status = "VmSize:\t 2048 kB\n";
    EXPECT_EQ(addressSpaceAvailableFrom(r), 1u);
}

TEST(MemoryLimit, EnvironmentLimitOnlyLowers) {
    MemoryReadings r = machine();
    r.cgroups.push_back({"1073741824\n", "0\n", std::nullopt});
    for (const auto& [value, expected] : {std::pair{"100M", 100 * kMiB}, std::pair{"3000", uint64_t{3000}},
                                          std::pair{"64k", 64 * uint64_t{1024}}, std::pair{"2G", kGiB},
                                          std::pair{"1g", kGiB}}) {
        SCOPED_TRACE(value);
        r.environmentLimit = value;
        EXPECT_EQ(memoryAvailableFrom(r), expected);
    }
    for (const char* bad : {"", "0", "-1", "12MB", "1.5G", "M", "10 M", " 10", "99999999999999999999",
                            "17179869184G"}) {
        SCOPED_TRACE(bad);
        r.environmentLimit = bad;
        try {
            (void)memoryAvailableFrom(r);
            ADD_FAILURE() << "accepted";
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.message, "Invalid ZAVRO_MEMORY_LIMIT.");
        }
    }
}

TEST(MemoryLimit, CgroupFoldersFromTheProcessFile) {
    bool v1 = true;
    EXPECT_EQ(memoryCgroupFolders("0::/user.slice/app.scope\n", v1),
              (std::vector<std::string>{"/sys/fs/cgroup/user.slice/app.scope", "/sys/fs/cgroup/user.slice",
                                        "/sys/fs/cgroup"}));
    EXPECT_FALSE(v1);
    EXPECT_EQ(memoryCgroupFolders("0::/\n", v1), std::vector<std::string>{"/sys/fs/cgroup"});
    // A hybrid system: the memory controller is on v1.
    EXPECT_EQ(memoryCgroupFolders("5:devices:/\n4:cpu,memory:/jobs/7\n0::/\n", v1),
              (std::vector<std::string>{"/sys/fs/cgroup/memory/jobs/7", "/sys/fs/cgroup/memory/jobs",
                                        "/sys/fs/cgroup/memory"}));
    EXPECT_TRUE(v1);
    EXPECT_TRUE(memoryCgroupFolders("4:cpu:/a\n", v1).empty());
    EXPECT_TRUE(memoryCgroupFolders("", v1).empty());
}

TEST(MemoryLimit, ThisProcessHasAFigure) {
    // Whatever the machine, its own readings give some memory, and less
    // than 2^50 bytes.
    const MemoryReadings r = readMemoryReadings();
    EXPECT_TRUE(r.meminfo.has_value());
    const uint64_t available = memoryAvailableFrom(r);
    EXPECT_GT(available, 16 * kMiB);
    EXPECT_LT(available, uint64_t{1} << 50);
}

TEST(MemoryLimit, CpuQuotaOfACgroup) {
    struct Case {
        const char* quota;
        const char* period;
        std::optional<int> processors;
    };
    const Case cases[] = {
        {"max 100000\n", "", std::nullopt},       // v2, no quota
        {"400000 100000\n", "", 4},
        {"150000 100000\n", "", 2},              // a part of a processor counts as one
        {"5000 100000\n", "", 1},
        {"-1\n", "100000\n", std::nullopt},      // v1, no quota
        {"250000\n", "100000\n", 3},
        {"", "", std::nullopt},
        {"100000 0\n", "", std::nullopt},
        {"99999999999999999999999 1\n", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quotaProcessors(c.quota, c.period), c.processors) << c.quota << " / " << c.period;
    bool v1 = false;
    EXPECT_EQ(cgroupFolders("3:cpuset:/\n2:cpu,cpuacct:/jobs/7\n0::/\n", "cpu", v1),
              (std::vector<std::string>{"/sys/fs/cgroup/cpu/jobs/7", "/sys/fs/cgroup/cpu/jobs",
                                        "/sys/fs/cgroup/cpu"}));
    EXPECT_TRUE(v1);
}

}  // namespace
}  // namespace zavro
