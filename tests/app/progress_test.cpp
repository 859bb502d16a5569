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
              "\rzavro: coding luma 25%\rzavro: coding luma 100%\rzavro: chroma 0%       "
              "\r                \r");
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
