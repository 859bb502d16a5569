// The README's commands for converting a whole collection with GNU parallel
// and decoding it back, run as written on a folder of crops: every stream and
// decoded image must equal a direct run, a resumed run must convert exactly
// what is missing, and no original may change.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "app/program_run.h"
#include "app/png_files.h"
#include "image/test_files.h"

namespace zavro {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// The sh code blocks of the README's section on collections.
std::vector<std::string> collectionBlocks() {
    std::ifstream readme(testing::sourcePath("README.md"));
    std::vector<std::string> blocks;
    bool inSection = false;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (!inBlock && line.starts_with("## ")) inSection = line == "## Converting a whole collection";
        if (!inSection) continue;
        if (inBlock && line == "```") {
            inBlock = false;
        } else if (inBlock) {
            blocks.back() += line + "\n";
        } else if (line == "```sh") {
            inBlock = true;
            blocks.emplace_back();
        }
    }
    return blocks;
}

// The local command of the README that contains `what`.
std::string documentedCommand(const std::string& what) {
    for (const std::string& block : collectionBlocks())
        if (block.find(what) != std::string::npos && block.find("--sshloginfile") == std::string::npos)
            return block;
    return {};
}

PnmImage crop(const std::string& sample, int x, int y, int w, int h) {
    auto in = testing::fileWith(readFile(testing::sourcePath("samples/" + sample)));
    const PnmImage image = readPnm(in.get());
    const size_t channels = image.colour ? 3 : 1;
    PnmImage out;
    out.width = w;
    out.height = h;
    out.colour = image.colour;
    for (int r = 0; r < h; ++r) {
        const size_t start = (size_t(y + r) * size_t(image.width) + size_t(x)) * channels;
        out.samples.insert(out.samples.end(), image.samples.begin() + std::ptrdiff_t(start),
                           image.samples.begin() + std::ptrdiff_t(start + size_t(w) * channels));
    }
    return out;
}

std::string pnmFile(const PnmImage& image) {
    std::string file = std::string(image.colour ? "P6\n" : "P5\n") + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n255\n";
    file.append(reinterpret_cast<const char*>(image.samples.data()), image.samples.size());
    return file;
}

void writePngFile(const fs::path& path, const PnmImage& image) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    writePng(out, image.width, image.height, image.colour, image.samples.data(),
             size_t(image.width) * (image.colour ? 3 : 1));
    ASSERT_EQ(std::fclose(out), 0);
}

int shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every regular file under `root`, by path, with its bytes.
std::map<fs::path, std::string> filesUnder(const fs::path& root) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path()] = readFile(entry.path());
    return files;
}

TEST(Collection, DocumentedCommandsConvertAndDecodeBackWithoutTouchingOriginals) {
    if (shell("command -v parallel > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel)";
    const std::string compress = documentedCommand("zavro c");
    const std::string decode = documentedCommand("zavro d");
    ASSERT_FALSE(compress.empty()) << "no local compress command in README.md";
    ASSERT_FALSE(decode.empty()) << "no local decode command in README.md";

    testing::ScratchDir dir;
    const fs::path photos = dir / "photos";
    fs::create_directories(photos / "more");
    // x.ppm beside x.png (different pictures), PGM, PNG in a subfolder, names with spaces.
    writeFile(photos / "x.ppm", pnmFile(crop("coffee.ppm", 0, 0, 40, 32)));
    writePngFile(photos / "x.png", crop("coffee.ppm", 200, 100, 24, 20));
    writeFile(photos / "b.pgm", pnmFile(crop("camera.pgm", 100, 60, 33, 17)));
    writePngFile(photos / "more/c.png", crop("camera.pgm", 0, 400, 48, 48));
    writeFile(photos / "more/e f.ppm", pnmFile(crop("coffee.ppm", 120, 90, 17, 29)));
    writePngFile(photos / "g  h.PNG", crop("coffee.ppm", 300, 200, 20, 16));
    writeFile(photos / "notes.txt", "not an image\n");

    const std::string bin = fs::path(ZAVRO_BINARY).parent_path().string();
    const std::string run = "cd " + quoted(dir.path()) + " && HOME=" + quoted(dir.path()) + " PATH='" +
                            bin + "':\"$PATH\" ";
    writeFile(dir / "compress.sh", compress);
    writeFile(dir / "decode.sh", decode);

    // A run interrupted before b.pgm was finished: the stream is missing and,
    // as after SIGKILL, a temporary file of the program may remain.
    const std::map<fs::path, std::string> firstImages = filesUnder(photos);
    const fs::path leftover = photos / ".b.pgm.zavro-partial-AbC123";
    {
        const std::string withoutB = "mv photos/b.pgm b.pgm && sh compress.sh && mv b.pgm photos/b.pgm";
        ASSERT_EQ(shell(run + "sh -c " + "'" + withoutB + "' > /dev/null 2>&1"), 0) << compress;
        writeFile(leftover, "partial");
    }
    // Streams that the resume must leave alone: dated far back, so that a
    // rewrite shows in their times.
    const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    std::map<fs::path, fs::file_time_type> finished;
    for (const auto& [image, bytes] : firstImages) {
        if (image.filename() == "b.pgm" || image.filename() == "notes.txt") continue;
        const fs::path stream = image.string() + ".zavro";
        ASSERT_TRUE(fs::exists(stream)) << stream;
        fs::last_write_time(stream, oldTime);
        finished[stream] = oldTime;
    }
    // An image added before the resume, sorting before everything else.
    writeFile(photos / "a new.pgm", pnmFile(crop("camera.pgm", 10, 10, 16, 24)));

    ASSERT_EQ(shell(run + "sh compress.sh > /dev/null 2>&1"), 0) << compress;
    for (const auto& [stream, time] : finished)
        EXPECT_EQ(fs::last_write_time(stream), time) << stream << " was converted again";
    fs::remove(leftover);

    // Then the decode, run twice: the second run finds everything done.
    ASSERT_EQ(shell(run + "sh decode.sh > /dev/null 2>&1"), 0) << decode;
    const std::map<fs::path, std::string> decoded = filesUnder(dir / "decoded");
    ASSERT_EQ(shell(run + "sh decode.sh > /dev/null 2>&1"), 0) << decode;
    EXPECT_EQ(filesUnder(dir / "decoded"), decoded);

    std::map<fs::path, std::string> originals = firstImages;
    originals[photos / "a new.pgm"] = readFile(photos / "a new.pgm");
    const std::map<fs::path, std::string> after = filesUnder(photos);
    size_t images = 0;
    for (const auto& [image, bytes] : originals) {
        ASSERT_TRUE(after.contains(image)) << image;
        EXPECT_EQ(after.at(image), bytes) << image << " changed";
        if (image.filename() == "notes.txt") continue;
        ++images;
        const fs::path stream = image.string() + ".zavro";
        const fs::path direct = dir / "direct.zavro";
        ASSERT_EQ(testing::runProgram({"c", "-j", "1", "-q", "60", image.string(), direct.string()}).status, 0);
        ASSERT_TRUE(after.contains(stream)) << stream;
        EXPECT_EQ(after.at(stream), readFile(direct)) << image;
        // The decoded image mirrors the original's path and name, in its form.
        const fs::path back = dir / "decoded" / fs::relative(image, dir.path());
        const fs::path directBack = dir / ("direct" + image.extension().string());
        ASSERT_EQ(testing::runProgram({"d", "-j", "1", direct.string(), directBack.string()}).status, 0);
        ASSERT_TRUE(decoded.contains(back)) << back;
        EXPECT_EQ(decoded.at(back), readFile(directBack)) << back;
    }
    // Nothing else appeared among the originals: one stream an image.
    EXPECT_EQ(after.size(), originals.size() + images);
    EXPECT_EQ(decoded.size(), images);
}

}  // namespace
}  // namespace zavro
