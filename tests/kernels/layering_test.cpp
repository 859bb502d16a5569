// The layers of the source tree: a file of a stage includes only its own
// stage and the stages below it (kernels, image, bitstream, predict, syntax,
// filter, encoder, api, app), the kernels nothing of the codec at all, and
// the public header is for the api and the program. The program is a client
// of the library: it includes the public header and its own headers only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace zavro {
namespace {

TEST(Layers, NoIncludePointsUp) {
    const std::map<std::string, int> rank = {{"kernels", 0}, {"image", 1},  {"bitstream", 2},
                                             {"predict", 3}, {"syntax", 4}, {"filter", 5},
                                             {"encoder", 6}, {"api", 7},    {"app", 8}};
    const std::regex include(R"(^\s*#\s*include\s+"([^"/]+)/[^"]+")");
    const std::filesystem::path src = std::filesystem::path(ZAVRO_SOURCE_DIR) / "src";
    int files = 0;
    for (const auto& [stage, level] : rank) {
        ASSERT_TRUE(std::filesystem::is_directory(src / stage)) << stage;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(src / stage)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = m[1];
                const std::string where = entry.path().string() + ":" + std::to_string(number) + ": " + line;
                if (target == "zavro") {
                    EXPECT_GE(level, rank.at("api")) << where;
                    continue;
                }
                const auto it = rank.find(target);
                ASSERT_NE(it, rank.end()) << "an include outside the stages: " << where;
                EXPECT_LE(it->second, level) << "points up: " << where;
                if (stage == "kernels") {
                    EXPECT_EQ(target, "kernels") << where;
                }
            }
        }
    }
    EXPECT_GT(files, 50);
}

TEST(Layers, TheProgramSeesOnlyThePublicHeader) {
    const std::regex quoted(R"re(^\s*#\s*include\s+"([^"]+)")re");
    const std::regex angled(R"(^\s*#\s*include\s+<([^/>]+)/([^>]+)>)");
    const std::filesystem::path src = std::filesystem::path(ZAVRO_SOURCE_DIR) / "src";
    const std::set<std::string> codec = {"kernels", "image",  "bitstream", "predict", "syntax",
                                         "filter",  "encoder", "api",      "zavro"};
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src / "app")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            const std::string where = entry.path().string() + ":" + std::to_string(number) + ": " + line;
            std::smatch m;
            if (std::regex_search(line, m, quoted)) {
                EXPECT_TRUE(std::string(m[1]).starts_with("app/")) << where;
            } else if (std::regex_search(line, m, angled) && codec.contains(m[1])) {
                EXPECT_EQ(std::string(m[1]) + "/" + std::string(m[2]), "zavro/zavro.h") << where;
            }
        }
    }
    EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace zavro
