// What the documents tell a user about the cost of the optimised modes:
// the usage text, the manual page, the README and the page's mode menu
// state the same measured decode-time factor.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "app/options.h"
#include "image/test_files.h"

namespace zavro {
namespace {

TEST(Documents, StateTheDecodeTimeOfOptimisedStreams) {
    // The factor as the usage text gives it ("35 to 50 times").
    const std::string usage = usageText();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(usage, m, std::regex(R"((\d+) to (\d+) times as long to decode)")))
        << usage;
    const std::string low = m[1], high = m[2];
    const struct {
        const char* file;
        std::string factor;
    } documents[] = {
        {"README.md", low + " to " + high + " times as long to decode"},
        {"doc/zavro.1", low + " to " + high + " times as long to decode"},
        // Beside each optimised mode of the menu.
        {"web/index.html", "-ov, slow; " + low + "-" + high + "&times; slower to decode"},
        {"web/index.html", "-or, slow; " + low + "-" + high + "&times; slower to decode"},
    };
    for (const auto& d : documents) {
        std::string text = testing::readFile(testing::sourcePath(d.file));
        // Lines are wrapped anywhere in prose.
        for (char& c : text)
            if (c == '\n') c = ' ';
        EXPECT_NE(text.find(d.factor), std::string::npos) << d.file << " does not say: " << d.factor;
    }
}

}  // namespace
}  // namespace zavro
