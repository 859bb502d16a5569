#include <gtest/gtest.h>

#include "app/progress.h"
#include "image/test_files.h"

namespace zavro {
namespace {

using namespace std::chrono_literals;

TEST(ProgressReport, LinesOnTheTerminalAreRewrittenAndCleared) {
    const auto file = testing::emptyFile();
    {
        ProgressReport report(file.get(), 0s, 0s);
        report.step("coding luma");
        report.update(1, 4);
        report.update(4, 4);
        report.step("chroma");
        report.update(0, 2);
    }  // the destructor clears the line
    EXPECT_EQ(testing::contentsOf(file.get()),
              // A shorter line is padded over the longer one before it.
              "\rzavro: coding luma, 25% of the run\rzavro: coding luma, 100% of the run"
              "\rzavro: chroma, 0% of the run       \r" + std::string(28, ' ') + "\r");
}

// The time left is the whole run's: 58 s into a run 58% done, 42 s are
// left, whichever step is being coded (the estimate of the step alone said
// "coding chroma 17%, about 69 s left" with 200 s to go).
TEST(ProgressReport, TimeLeftIsTheWholeRuns) {
    EXPECT_EQ(progressLine("coding chroma", 580, 1000, 58.0), "zavro: coding chroma, 58% of the run, about 42 s left");
    EXPECT_EQ(progressLine("orientation trial 3 of 8", 250, 1000, 30.0),
              "zavro: orientation trial 3 of 8, 25% of the run, about 90 s left");
    EXPECT_EQ(progressLine("coding luma", 0, 1000, 5.0), "zavro: coding luma, 0% of the run");
    EXPECT_EQ(progressLine("coding luma", 999, 1000, 5.0), "zavro: coding luma, 99% of the run");
    EXPECT_EQ(progressLine("post-filter", 1000, 1000, 80.0), "zavro: post-filter, 100% of the run");
    EXPECT_EQ(progressLine("x", 1500, 1000, 1.0), "zavro: x, 100% of the run");  // clamped
}

TEST(ProgressReport, SilentWithoutTerminalAndDuringTheDelay) {
    const auto file = testing::emptyFile();
    ProgressReport silent(nullptr, 0s, 0s);
    silent.step("x");
    silent.update(1, 2);
    ProgressReport delayed(file.get(), 1h, 0s);
    delayed.step("x");
    delayed.update(1, 2);
    delayed.finish();
    EXPECT_EQ(testing::contentsOf(file.get()), "");
}

}  // namespace
}  // namespace zavro
