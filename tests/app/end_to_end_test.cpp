// Runs of the built zavro program for the failures of a run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "app/program_run.h"
#include "app/options.h"
#include "image/test_files.h"

namespace zavro {
namespace {

using testing::readFile;
using testing::writeFile;

using testing::ProgramRun;

// Runs the program on files in a scratch directory. GoogleTest builds a new fixture for each test,
// so no test sees another's files. Names are relative to that directory: path() turns one into a
// quoted argument for run(), while file(), put() and exists() take the bare name.
class EndToEnd : public ::testing::Test {
protected:
    // Runs zavro with the arguments (quoted where needed).
    ProgramRun run(const std::string& arguments) { return testing::runProgram(arguments); }
    // The single quotes keep a directory with spaces as one argument. The result is for command
    // lines only, since the quotes are part of the string.
    std::string path(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }
    std::string file(const std::string& name) const { return readFile(dir_ / name); }
    void put(const std::string& name, const std::string& bytes) const { writeFile(dir_ / name, bytes); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

    testing::ScratchDir dir_;
};

TEST_F(EndToEnd, UsageAndItsStatus) {
    // Among these are a missing command, an unknown one, too few paths, a quality above 100, a -q
    // that takes "a" as its value, a compress option given to d, and an option in the wrong letter
    // case.
    for (const std::string arguments :
         {"", "c", "c a", "x a b", "c -q 101 a b", "c -q a b", "c -ac a", "d -ad -ac a b", "c -Q 5 a b"}) {
        const ProgramRun r = run(arguments);
        EXPECT_EQ(r.status, 1) << arguments;
        // The whole output is compared, so an additional error line would fail as well.
        EXPECT_EQ(r.output, usageText()) << arguments;
    }
}

TEST_F(EndToEnd, MissingInputCreatesNoOutput) {
    const ProgramRun r = run("c " + path("missing.pgm") + " " + path("out.zavro"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Error: Failed to open file.\n");
    EXPECT_FALSE(exists("out.zavro"));

    // This input is valid, which leaves the output's missing folder as the only reason to fail.
    // The message is the same for either path.
    put("in.pgm", "P5 1 1 255\nx");
    const ProgramRun noFolder = run("c " + path("in.pgm") + " " + path("no/such/folder/out.zavro"));
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.output, "Error: Failed to open file.\n");
    const ProgramRun decode = run("d " + path("missing.zavro") + " " + path("out.ppm"));
    EXPECT_EQ(decode.output, "Error: Failed to open file.\n");
    EXPECT_EQ(decode.status, 1);
}

TEST_F(EndToEnd, ImageFileErrors) {
    struct Case {
        std::string options, input, message;
    };
    // Form feed does not count as a space in the header. A number too long for 64 bits is still
    // reported as too large, not as corrupt. The two sides of -2147483648 have a positive product,
    // so each side needs its own sign check. With 40000 x 40000 each side would fit the stream's
    // 16-bit fields, but 1.6 billion pixels are refused.
    const Case cases[] = {
        {"", "P3 1 1 255 0 0 0", "Input not PGM/PPM image."},
        {"", "", "Input not PGM/PPM image."},
        {"", "P5 1 x 255 ", "Corrupt input file."},
        {"", "P5 2 \f2 255 ", "Corrupt input file."},
        {"", "P5 70000 2 255 ", "Image too large."},
        {"", "P6 99999999999999999999999 1 255 ", "Image too large."},
        {"-ac", "P5 2 2 255\nabcd", "-ac can only be used with PPM image."},
        {"-ac -yuv 2 2", "abcdef", "-ac can only be used with PPM image."},
        {"-y 0 16", "abc", "Invalid raw image size."},
        {"-y 16 -5", "abc", "Invalid raw image size."},
        {"-yuv -2147483648 -2147483648", "abc", "Invalid raw image size."},
        {"-y 70000 16", "abc", "Image too large."},
        {"-yuv 2147483647 2", "abc", "Image too large."},
        {"-y 40000 40000", "abc", "Image too large."},
    };
    for (const Case& c : cases) {
        put("in", c.input);
        put("out.zavro", "old contents");  // a failed run leaves it as it was
        const ProgramRun r = run("c " + c.options + " " + path("in") + " " + path("out.zavro"));
        EXPECT_EQ(r.status, 1) << c.options << " " << c.input;
        EXPECT_EQ(r.output, "Error: " + c.message + "\n") << c.options << " " << c.input;
        // The old contents must survive, so the output may not be truncated before the input and
        // its size have been accepted.
        EXPECT_EQ(file("out.zavro"), "old contents") << c.options << " " << c.input;
    }
}

TEST_F(EndToEnd, StreamErrors) {
    put("bad.zavro", "ZX\x00\x3c\x36\x00\x10\x00\x10");
    put("out.ppm", "old contents");
    const ProgramRun bad = run("d " + path("bad.zavro") + " " + path("out.ppm"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output, "Error: Corrupt or unsupported ZAVRO\n");
    EXPECT_EQ(file("out.ppm"), "old contents");

    // The length is passed because a plain C string would end at the first zero byte. The width
    // takes bytes 5 and 6 of the header, and only byte 5 is there.
    put("short.zavro", std::string("ZE\x00\x3c\x36\x00", 6));  // ends inside the width
    const ProgramRun shortHeader = run("d " + path("short.zavro") + " " + path("out.ppm"));
    EXPECT_EQ(shortHeader.output, "Error: Corrupt or unsupported ZAVRO\n");

    // Sizes the reconstruction could not address are refused.
    put("huge.zavro", std::string("ZE\x00\x3c\x36\xff\xff\xff\xff", 9));
    // Both sides are 0xffff, that is 65535 x 65535. The header is valid in form, so the message is
    // about the size and not about corruption.
    const ProgramRun huge = run("d " + path("huge.zavro") + " " + path("out.ppm"));
    EXPECT_EQ(huge.status, 1);
    EXPECT_EQ(huge.output, "Error: Image too large.\n");

    // A full-chroma stream (bit 7 of byte 4) cannot be written as raw planes.
    put("full.zavro", std::string("ZE\x00\x3c\xb6\x00\x10\x00\x10", 9));
    // Byte 4 is 0xb6, which is 0x36 with bit 7 set, and the picture is 16 x 16. No payload
    // follows: the header alone is enough to refuse the run, before out.yuv is created.
    const ProgramRun full = run("d -yuv " + path("full.zavro") + " " + path("out.yuv"));
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.output, "Error: Image has full chroma data, can only output to PPM\n");
    EXPECT_FALSE(exists("out.yuv"));
}

TEST_F(EndToEnd, FailedWritesAreReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The body holds all 40 * 40 = 1600 samples, so the write is the only thing that can go wrong.
    put("in.pgm", "P5 40 40 255\n" + std::string(1600, 'x'));
    const ProgramRun compress = run("c " + path("in.pgm") + " /dev/full");
    EXPECT_EQ(compress.status, 1);
    EXPECT_EQ(compress.output, "Error: Failed to write file.\n");
    // The decode below needs this stream, so the test stops here if it could not be made.
    ASSERT_EQ(run("c " + path("in.pgm") + " " + path("in.zavro")).status, 0);
    const ProgramRun decompress = run("d " + path("in.zavro") + " /dev/full");
    EXPECT_EQ(decompress.status, 1);
    EXPECT_EQ(decompress.output, "Error: Failed to write file.\n");
}

// Sizes with one or both sides zero are valid pictures. The stream has to keep both the exact
// sides and the grey or colour kind, as the decoded header shows them again.
TEST_F(EndToEnd, EmptyImagesRoundTrip) {
    for (const std::string size : {"0 0", "0 3", "5 0"}) {
        for (const std::string magic : {"P5", "P6"}) {
            put("in.pnm", magic + " " + size + " 255\n");
            const ProgramRun c = run("c " + path("in.pnm") + " " + path("out.zavro"));
            EXPECT_EQ(c.status, 0) << magic << " " << size;
            EXPECT_EQ(c.output, "");
            const ProgramRun d = run("d " + path("out.zavro") + " " + path("out.pnm"));
            EXPECT_EQ(d.status, 0) << magic << " " << size;
            // The output puts each header field group on its own line, unlike the input's single
            // line, and has no sample bytes after it.
            EXPECT_EQ(file("out.pnm"), magic + "\n" + size + "\n255\n");
        }
    }
}

TEST_F(EndToEnd, RefusesToOverwriteItsInput) {
    const std::string image = "P5 2 1 255\nab";
    put("image.pgm", image);
    std::filesystem::create_hard_link(dir_ / "image.pgm", dir_ / "link.pgm");
    std::filesystem::create_symlink(dir_ / "image.pgm", dir_ / "soft.pgm");
    // The pairs cover the same path, a hard link and a symbolic link as the input. The last one
    // decodes a PGM, which is no stream: getting the same-file message shows that this check comes
    // before the input is parsed.
    for (const std::string& command :
         {"c " + path("image.pgm") + " " + path("image.pgm"),
          "c " + path("image.pgm") + " " + path("link.pgm"),
          "c " + path("soft.pgm") + " " + path("image.pgm"),
          "d -yuv " + path("image.pgm") + " " + path("link.pgm")}) {
        const ProgramRun r = run(command);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.output, "Error: Input and output are the same file.\n") << command;
        // All the names lead to one file, so a write or truncation through any of them would show
        // here.
        EXPECT_EQ(file("image.pgm"), image) << command;
    }
}

}  // namespace
}  // namespace zavro
