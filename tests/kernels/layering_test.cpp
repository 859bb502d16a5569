// The layers of the source tree: a file of a stage includes only its own
// stage and the stages below it (kernels, image, bitstream, predict, syntax,
// filter, encoder, api, app), the kernels nothing of the codec at all, and
// the public header is for the api and the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

}  // namespace
}  // namespace zavro
