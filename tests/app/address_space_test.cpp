// Runs of the program under an address-space limit (RLIMIT_AS, as
// `ulimit -v` sets it): at every limit a run is either refused before its
// work with the one error line, or completes with the same bytes as without
// a limit, and a larger limit never refuses what a smaller one accepted.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "image/sanitizers.h"
#include "image/test_files.h"

namespace zavro {
namespace {

constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

using testing::writeFile;

constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
// The limits are found to this resolution.
constexpr uint64_t kStep = 128 * kKiB;
// A refused run ends before it reads the pixels or allocates a plane: its
// peak resident size is that of a run the memory check refuses without an
// address-space limit, within this (the peaks of such runs spread over
// about 320 KB here; the plain runs' images are larger).
constexpr long kRefusalRssSlackKb = 384;

// A picture with detail everywhere: a gradient under noise.
std::string picture(int width, int height, bool colour, uint32_t seed) {
    std::string image = std::string(colour ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                        std::to_string(height) + "\n255\n";
    std::mt19937 random(seed);
    const int samples = width * height * (colour ? 3 : 1);
    for (int i = 0; i < samples; ++i) {
        const int pixel = colour ? i / 3 : i;
        image.push_back(char(((pixel % width) ^ (pixel / width)) + (random() & 63)));
    }
    return image;
}

// Whether two files hold the same bytes, read a block at a time: the test
// holds no copy of an output, so that its own resident size, which a child
// starts with, stays what it was.
bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    char blockA[4096], blockB[4096];
    while (same) {
        const size_t got = std::fread(blockA, 1, sizeof blockA, fa);
        same = std::fread(blockB, 1, sizeof blockB, fb) == got && std::memcmp(blockA, blockB, got) == 0;
        if (got < sizeof blockA) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

struct Case {
    std::string command;  // the arguments; IN and OUT stand for the files
    std::string input;    // the names of the input and output files in the scratch folder
    std::string output = "out.zavro";
};

class AddressSpace : public ::testing::Test {
protected:
    void SetUp() override {
        if (kSanitized)
            GTEST_SKIP() << "the sanitizers reserve terabytes of shadow memory: no run fits an address-space limit";
        struct rlimit limit {};
        if (getrlimit(RLIMIT_AS, &limit) != 0) GTEST_SKIP() << "RLIMIT_AS cannot be read here";
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1024 * kMiB)
            GTEST_SKIP() << "the hard RLIMIT_AS here (" << limit.rlim_max << " bytes) leaves no room for the table";
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::vector<std::string> argsOf(const Case& c) const {
        std::vector<std::string> args;
        for (const std::string& word : testing::shellWords(c.command))
            args.push_back(word == "IN" ? path(c.input) : word == "OUT" ? path(c.output) : word);
        return args;
    }

    testing::ProgramRun runUnder(const Case& c, uint64_t limit, const std::vector<std::string>& environment = {}) const {
        std::filesystem::remove(dir_ / c.output);
        testing::ProgramSetup setup;
        setup.addressSpaceLimit = limit;
        setup.environment = environment;
        return testing::runProgram(argsOf(c), setup);
    }

    static std::string describe(const testing::ProgramRun& r) {
        return "status " + std::to_string(r.status) + ", peak " + std::to_string(r.maxRssKb) + " KB, \"" +
               r.output + "\" \"" + r.error + "\"";
    }

    static bool refusedByTheCheck(const testing::ProgramRun& r) {
        return r.status == 1 && r.output == "Error: Failed to allocate memory.\n";
    }

    // Runs the case under a table of limits: the smallest the program
    // starts under (it maps its own code and libraries first), bisection
    // to the smallest limit it is accepted under, and points on both sides.
    // Returns that smallest accepted limit (0 on a failure).
    uint64_t checkCase(const Case& c) {
        SCOPED_TRACE(c.command);
        const testing::ProgramRun reference = runUnder(c, 0);
        EXPECT_EQ(reference.status, 0) << describe(reference);
        if (reference.status != 0) return 0;
        std::filesystem::rename(dir_ / c.output, dir_ / "expected");

        long refusalRssKb = 0;
        for (int i = 0; i < 3; ++i) {
            const testing::ProgramRun refusal = runUnder(c, 0, {"ZAVRO_MEMORY_LIMIT=1"});
            EXPECT_TRUE(refusedByTheCheck(refusal)) << describe(refusal);
            refusalRssKb = std::max(refusalRssKb, refusal.maxRssKb);
        }
        // Below the program's own code and libraries it cannot start at all.
        uint64_t low = 4 * kMiB;
        testing::ProgramRun lowest = runUnder(c, low);
        while (!refusedByTheCheck(lowest) && lowest.status != 0 && low < 64 * kMiB)
            lowest = runUnder(c, low += 4 * kMiB);
        EXPECT_TRUE(refusedByTheCheck(lowest)) << "no refused limit below " << low << ": " << describe(lowest);
        if (!refusedByTheCheck(lowest)) return 0;

        uint64_t largestRefused = 0, smallestAccepted = UINT64_MAX;
        bool clean = true;
        // One run: a refusal before the work, or the expected bytes.
        const auto probe = [&](uint64_t limit) {
            const testing::ProgramRun r = runUnder(c, limit);
            if (refusedByTheCheck(r) && r.maxRssKb <= refusalRssKb + kRefusalRssSlackKb) {
                largestRefused = std::max(largestRefused, limit);
                return false;
            }
            if (r.status == 0 && sameBytes(dir_ / c.output, dir_ / "expected")) {
                smallestAccepted = std::min(smallestAccepted, limit);
                return true;
            }
            ADD_FAILURE() << "under " << limit / kKiB << " KiB neither refused up front (peak at most "
                          << refusalRssKb + kRefusalRssSlackKb << " KB) nor the right bytes: "
                          << describe(r);
            clean = false;
            return false;
        };
        // Every run here needs less than this.
        uint64_t high = low + 64 * kMiB;
        EXPECT_TRUE(probe(high));
        while (high - low > kStep) {
            const uint64_t middle = low + (high - low) / 2 / kStep * kStep;
            (probe(middle) ? high : low) = middle;
        }
        for (uint64_t limit : {high - kStep, high - 1 * kMiB}) EXPECT_FALSE(probe(limit)) << limit / kKiB << " KiB";
        for (uint64_t limit : {high, high + 1 * kMiB, high + 16 * kMiB})
            EXPECT_TRUE(probe(limit)) << limit / kKiB << " KiB";
        // Monotone: every refused limit lies below every accepted one.
        EXPECT_LT(largestRefused, smallestAccepted);
        return clean ? high : 0;
    }

    testing::ScratchDir dir_;
};

TEST_F(AddressSpace, PlainCompressionsAreRefusedUpFrontOrComplete) {
    // The inputs hold more bytes than the refusal's slack.
    writeFile(dir_ / "big.ppm", picture(640, 480, true, 3));
    writeFile(dir_ / "mid.ppm", picture(480, 360, true, 4));
    const Case cases[] = {
        {"c -j 1 IN OUT", "big.ppm"},
        {"c -q 100 -ac -j 4 IN OUT", "mid.ppm"},   // the stream's allowance
        {"c -size 20000 -j 2 IN OUT", "mid.ppm"},  // three streams held at once
    };
    for (const Case& c : cases) checkCase(c);
}

TEST_F(AddressSpace, OptimisedCompressionsAreRefusedUpFrontOrComplete) {
    // Small, to be quick: the trials side by side and the threads' stacks.
    writeFile(dir_ / "small.ppm", picture(128, 96, true, 6));
    writeFile(dir_ / "small.pgm", picture(128, 96, false, 7));
    const Case cases[] = {
        {"c -ov -q 5 -j 4 IN OUT", "small.ppm"},
        {"c -ov -q 5 -j 8 IN OUT", "small.pgm"},
    };
    for (const Case& c : cases) checkCase(c);
}

TEST_F(AddressSpace, DecompressionsAreRefusedUpFrontOrComplete) {
    // Each decoded picture holds more bytes than the refusal's slack.
    writeFile(dir_ / "big.ppm", picture(640, 480, true, 6));
    writeFile(dir_ / "mid.ppm", picture(320, 240, true, 7));
    ASSERT_EQ(testing::runProgram({"c", path("big.ppm"), path("plain.zavro")}).status, 0);
    ASSERT_EQ(testing::runProgram({"c", "-ov", "-q", "5", path("mid.ppm"), path("ov.zavro")}).status, 0);
    const Case cases[] = {
        {"d -j 1 IN OUT", "plain.zavro", "out.ppm"},
        {"d -ad -j 4 IN OUT", "plain.zavro", "out.ppm"},
        {"d -j 8 -yuv IN OUT", "ov.zavro", "out.yuv"},
    };
    for (const Case& c : cases) checkCase(c);
}

}  // namespace
}  // namespace zavro
