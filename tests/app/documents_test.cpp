// What the documents tell a user about the cost of the optimised modes:
// the usage text, the manual page, the README and the page's mode menu
// state the same measured decode-time factor; the usage text, the manual
// page and the README the same measured figures of every effort level.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/options.h"
#include "image/test_files.h"

namespace zavro {
namespace {

TEST(Documents, StateTheDecodeTimeOfOptimisedStreams) {
    // The factor as the usage text gives it ("8 to 40 times").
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

// A document's text as a reader sees it: lines joined, the manual page's
// escaped hyphens and font changes as plain text.
std::string readerText(const char* file) {
    std::string text = testing::readFile(testing::sourcePath(file));
    for (char& c : text)
        if (c == '\n') c = ' ';
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

TEST(Documents, StateTheFiguresOfEveryEffortLevel) {
    // "  -e 3: +1.2%, encode 0.15 MP/s, decode 12 MP/s" in the usage text.
    const std::string usage = usageText();
    const std::regex line(R"(-e ([1-9]): [+-][0-9.]+%, encode [0-9.]+ MP/s, decode [0-9.]+ MP/s)");
    std::string levels;
    std::vector<std::string> figures;
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), line); it != std::sregex_iterator(); ++it) {
        figures.push_back(it->str());
        levels += (*it)[1].str();
    }
    EXPECT_EQ(levels, "123456789") << usage;
    for (const char* file : {"README.md", "doc/zavro.1"}) {
        const std::string text = readerText(file);
        for (const std::string& f : figures) EXPECT_NE(text.find(f), std::string::npos) << file << " does not say: " << f;
    }
}

}  // namespace
}  // namespace zavro
