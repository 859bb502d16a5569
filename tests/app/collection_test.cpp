// The README's command for converting a whole collection with GNU parallel,
// run as written on a folder of crops: every stream must equal a direct run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "image/test_files.h"

namespace zavro {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// The README's local command: the line of its code blocks that starts with
// "find photos" and runs parallel without --sshloginfile.
std::string documentedCommand() {
    std::ifstream readme(testing::sourcePath("README.md"));
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("find photos") && line.find("| parallel") != std::string::npos &&
            line.find("--sshloginfile") == std::string::npos)
            return line;
    }
    return {};
}

std::string crop(const std::string& sample, int x, int y, int w, int h) {
    auto in = testing::fileWith(readFile(testing::sourcePath("samples/" + sample)));
    const PnmImage image = readPnm(in.get());
    const size_t channels = image.colour ? 3 : 1;
    std::string file = std::string(image.colour ? "P6\n" : "P5\n") + std::to_string(w) + " " +
                       std::to_string(h) + "\n255\n";
    for (int r = 0; r < h; ++r) {
        const size_t start = (size_t(y + r) * size_t(image.width) + size_t(x)) * channels;
        file.append(reinterpret_cast<const char*>(image.samples.data()) + start, size_t(w) * channels);
    }
    return file;
}

int shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Collection, DocumentedParallelCommandMatchesDirectRuns) {
    if (shell("command -v parallel > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel)";
    const std::string command = documentedCommand();
    ASSERT_FALSE(command.empty()) << "no local parallel command in README.md";

    testing::ScratchDir dir;
    fs::create_directories(dir / "photos/more");
    const std::vector<std::string> images = {"photos/a.ppm", "photos/b.pgm", "photos/more/c.ppm",
                                             "photos/more/d.pgm", "photos/e f.ppm"};
    writeFile(dir / images[0], crop("coffee.ppm", 0, 0, 40, 32));
    writeFile(dir / images[1], crop("camera.pgm", 100, 60, 33, 17));
    writeFile(dir / images[2], crop("coffee.ppm", 300, 200, 64, 48));
    writeFile(dir / images[3], crop("camera.pgm", 0, 400, 48, 48));
    writeFile(dir / images[4], crop("coffee.ppm", 120, 90, 17, 29));

    // The command as documented, with the built program first on the PATH.
    const std::string bin = fs::path(ZAVRO_BINARY).parent_path().string();
    const std::string run = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string() +
                            "' PATH='" + bin + "':\"$PATH\" ";
    writeFile(dir / "convert.sh", command + "\n");
    ASSERT_EQ(shell(run + "sh convert.sh > /dev/null 2>&1"), 0) << command;
    for (const std::string& image : images) {
        const fs::path stream = (dir / image).replace_extension(".zavro");
        ASSERT_TRUE(fs::exists(stream)) << image;
        const std::string direct = (dir / "direct.zavro").string();
        ASSERT_EQ(shell("'" + std::string(ZAVRO_BINARY) + "' c -j 1 -q 60 '" + (dir / image).string() +
                        "' '" + direct + "'"),
                      0);
        EXPECT_EQ(readFile(stream), readFile(direct)) << image;
    }
    // The job log holds every run, and --resume starts none of them again.
    const auto logLines = [&] {
        std::istringstream log(readFile(dir / "convert.log"));
        int lines = 0;
        for (std::string line; std::getline(log, line);) ++lines;
        return lines;
    };
    EXPECT_EQ(logLines(), int(images.size()) + 1);  // a heading, then one line a job
    fs::remove(dir / "photos/a.zavro");
    ASSERT_EQ(shell(run + "sh convert.sh > /dev/null 2>&1"), 0);
    EXPECT_FALSE(fs::exists(dir / "photos/a.zavro"));
    EXPECT_EQ(logLines(), int(images.size()) + 1);
}

}  // namespace
}  // namespace zavro
