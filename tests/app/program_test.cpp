// The program as people use it, run end to end: outputs that are never lost,
// PNG and deep PGM/PPM input, PNG output, pipes, help, messages, -v and the
// rate targets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "app/image_files.h"
#include "app/program_run.h"
#include "image/test_files.h"

namespace zavro {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

using Outcome = testing::ProgramRun;

// One of the sample photographs as stored.
PnmImage sample(const std::string& name) {
    auto in = testing::fileWith(readFile(testing::sourcePath("samples/" + name)));
    return readPnm(in.get());
}

// The rectangle must lie inside the image, because nothing is clamped. Offsets are counted in
// pixels and then multiplied by the channels: a 40 x 24 crop of a colour image copies 40 * 3 = 120
// samples for each of 24 rows, 2880 in total.
PnmImage crop(const PnmImage& image, int x, int y, int width, int height) {
    PnmImage part;
    part.width = width;
    part.height = height;
    part.colour = image.colour;
    const size_t channels = image.colour ? 3 : 1;
    for (int r = 0; r < height; ++r) {
        const size_t start = (size_t(y + r) * size_t(image.width) + size_t(x)) * channels;
        part.samples.insert(part.samples.end(), image.samples.begin() + long(start),
                            image.samples.begin() + long(start + size_t(width) * channels));
    }
    return part;
}

// The header always gives 255 as the maximum value, so the samples must be 8-bit ones. A 40 x 24
// colour image becomes "P6", "40 24" and "255" on three lines, then 2880 raw bytes; the single
// newline after 255 is what separates header and samples.
std::string pnmFile(const PnmImage& image) {
    return std::string(image.colour ? "P6\n" : "P5\n") + std::to_string(image.width) + " " +
           std::to_string(image.height) + "\n255\n" +
           std::string(image.samples.begin(), image.samples.end());
}

// The samples of a PGM/PPM file the program wrote (maximum value 255).
PnmImage pnmOf(const std::string& bytes) {
    auto in = testing::fileWith(bytes);
    return readPnm(in.get());
}

// A PNG written with libpng itself: `samples` hold `channels` samples a
// pixel of `depth` bits (16-bit ones as two bytes, most significant first;
// below 8 bits one sample a byte, packed here).
struct PngSpec {
    // The defaults describe 8-bit grey. Colour type and depth must be a pair PNG allows, and
    // samples must hold whole rows of equal length, as pngFile derives the row length from their
    // number.
    int width = 0, height = 0;
    int colourType = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    std::vector<uint8_t> samples;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;  // a tRNS chunk for the palette
    bool interlaced = false;
};

// Returns the bytes of the finished file, or an empty string when libpng reports an error, so a
// test can tell a PNG that could not be made from a failure of the program. The file stays at path
// as input for a run.
std::string pngFile(const PngSpec& spec, const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns a nonzero
    // value. Without this landing place an error would end the whole test process.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return {};
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(spec.width), png_uint_32(spec.height), spec.depth,
                 spec.colourType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(), int(spec.paletteAlpha.size()), nullptr);
    png_write_info(png, info);
    // Packing lets libpng take one sample a byte and squeeze them together itself: a row of 37
    // samples of 4 bits is 37 bytes here and 19 in the image data.
    if (spec.depth < 8) png_set_packing(png);
    // The row length in bytes follows from the data, whatever the channels and depth. For 37 x 29
    // RGB of 16 bits, 6438 bytes / 29 rows = 222 = 37 * 3 * 2. The height must not be zero.
    const size_t row = spec.samples.size() / size_t(spec.height);
    std::vector<png_bytep> rows;
    for (int r = 0; r < spec.height; ++r)
        rows.push_back(const_cast<png_bytep>(spec.samples.data() + size_t(r) * row));
    // Given all the row pointers at once, libpng makes the seven passes of an interlaced image
    // itself, so both layouts share this call.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return readFile(path);
}

// The pixels of a PNG the program wrote, read with libpng's own reader as
// 8-bit grey or RGB.
PnmImage pngPixels(const fs::path& path, bool colour) {
    // libpng's simplified reader requires a zeroed structure with its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    PnmImage pixels;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
    // The format has to be chosen between the two read calls: it decides the conversion done by
    // the second one and also the size that PNG_IMAGE_SIZE computes for the buffer.
    image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    pixels.width = int32_t(image.width);
    pixels.height = int32_t(image.height);
    pixels.colour = colour;
    pixels.samples.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means rows without padding, the layout PnmImage has. A failed read gives
    // back an empty image, so half-read pixels are not mistaken for a result.
    if (!png_image_finish_read(&image, nullptr, pixels.samples.data(), 0, nullptr)) pixels = {};
    return pixels;
}

// Both images must hold the same number of samples, as b is indexed by the size of a. The result
// is 10 * log10(255² / mean squared error): samples that are all off by one give about 48.13 dB.
// Identical images divide by zero and give infinity.
double psnr(const PnmImage& a, const PnmImage& b) {
    double sum = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const double d = double(a.samples[i]) - double(b.samples[i]);
        sum += d * d;
    }
    return 10 * std::log10(255.0 * 255.0 * double(a.samples.size()) / sum);
}

// GoogleTest builds a new fixture for each test, so each one works in its own scratch folder and
// file names may repeat between tests. The helpers take bare names inside that folder; at() gives
// the full path that a command line needs.
class Program : public ::testing::Test {
protected:
    // input is the path of a file to feed to standard input, not its contents; left empty, the
    // program reads /dev/null there. The captured output goes to a separate scratch folder made by
    // runProgram, so it does not show up in files().
    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::string>& environment = {}, bool asOrdinaryUser = false) {
        testing::ProgramSetup setup;
        setup.input = input;
        setup.environment = environment;
        setup.asOrdinaryUser = asOrdinaryUser;
        return testing::runProgram(args, setup);
    }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    std::string file(const std::string& name) const { return readFile(dir_ / name); }
    void put(const std::string& name, const std::string& bytes) const { writeFile(dir_ / name, bytes); }
    // Every file in the scratch folder but the captured output.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            // These two names are skipped because the interrupted-run test, which starts the
            // program itself, captures its output in this same folder.
            if (name != ".stdout" && name != ".stderr") names.insert(name);
        }
        return names;
    }
    // The stream of a direct run.
    std::string compress(const std::string& input, const std::vector<std::string>& options = {}) {
        // The stream is always written to direct.zavro, so a call replaces the stream of the call
        // before. Tests rely on that name to decode the latest stream, while the returned bytes
        // are a copy that stays valid. A failed run is recorded as a test failure but does not
        // stop the caller.
        std::vector<std::string> args = {"c"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(at(input));
        args.push_back(at("direct.zavro"));
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 0) << input << ": " << r.output << r.error;
        return file("direct.zavro");
    }

    testing::ScratchDir dir_;
};

TEST_F(Program, HelpAndVersion) {
    for (const std::string word : {"-h", "--help"}) {
        const Outcome r = run({word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.output, usageText()) << word;
        EXPECT_EQ(r.error, "") << word;
    }
    // Help is given although a command, a valid option and two file names come with it; neither a
    // nor b exists, so an attempt to compress would have failed.
    const Outcome help = run({"c", "-q", "50", "--help", "a", "b"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, usageText());
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "zavro 0.2.0 (ZAVRO version 2.1 stream format)\n");
    EXPECT_EQ(version.error, "");
}

TEST_F(Program, WrongCommandLineSaysWhatWasWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // The values sit at the edges of what is accepted: 101 is one past the top quality, 70abc
    // starts with a good number but has a tail, and "1.5.2" has a second point. The names a and b
    // do not exist, yet no case expects a message about opening them.
    const Case cases[] = {
        {{}, "missing command"},
        {{"c", "-x", "a", "b"}, "unknown option -x"},
        {{"c", "-q", "abc", "a", "b"}, "-q needs a value from 0 to 100"},
        {{"c", "-q", "70abc", "a", "b"}, "-q needs a value from 0 to 100"},
        {{"c", "-q", "101", "a", "b"}, "-q needs a value from 0 to 100"},
        {{"c", "a"}, "missing output file name"},
        {{"d"}, "missing input file name"},
        {{"d", "-q", "5", "a", "b"}, "unknown option -q"},
        {{"c", "a", "b", "c"}, "unexpected argument c after the two file names"},
        {{"x", "a", "b"}, "unknown command x"},
        {{"c", "-size", "-3", "a", "b"}, "-size needs a number of bytes from 1 to 9223372036854775807"},
        {{"c", "-bpp", "1.5.2", "a", "b"}, "-bpp needs a number of bits per pixel above 0 and at most 1000000000"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.problem;
        EXPECT_EQ(r.output, usageText()) << c.problem;
        EXPECT_EQ(r.error, c.problem + "\n");
    }
    // When the data was to go to standard output, so does nothing else.
    const Outcome piped = run({"c", "-q", "abc", "-", "-"});
    // The usage has to leave standard output as well, since a reader at the other end of the pipe
    // would take it for the stream.
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.output, "");
    EXPECT_EQ(piped.error, usageText() + "-q needs a value from 0 to 100\n");
    // On one terminal the reason comes last, after the usage: the last of
    // the 24 lines a terminal shows.
    testing::ProgramSetup terminal;
    // Both streams then share one open file and one write position, so the capture holds the text
    // in the order it was written. Usage left in a buffer until exit would land after the reason
    // and fail the comparison. The number is beyond the largest signed 64-bit value.
    terminal.errorIntoOutput = true;
    const Outcome shown = testing::runProgram({"c", "-size", "99999999999999999999", "a", "b"}, terminal);
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.output, usageText() + "-size needs a number of bytes from 1 to 9223372036854775807\n");
}

// A failed run leaves an existing output exactly as it was and no other file.
TEST_F(Program, FailuresNeverLoseAFile) {
    put("photo.ppm", pnmFile(crop(sample("coffee.ppm"), 100, 100, 40, 24)));
    put("grey.pgm", pnmFile(crop(sample("camera.pgm"), 100, 100, 40, 24)));
    ASSERT_EQ(run({"c", at("photo.ppm"), at("photo.zavro")}).status, 0);
    ASSERT_EQ(run({"c", "-ac", at("photo.ppm"), at("full.zavro")}).status, 0);
    std::string damaged = file("photo.zavro");
    // Changing the second byte spoils the start of the header while the length and the rest of the
    // stream stay as they were.
    damaged[1] = 'X';
    put("damaged.zavro", damaged);
    put("kept", "an existing file that must survive");
    put("kept.png", "another existing file");
    struct Case {
        const char* what;
        std::vector<std::string> args;  // "@" stands for the kept output
        std::string message;
        std::vector<std::string> environment = {};
    };
    const Case cases[] = {
        {"swapped arguments", {"c", at("photo.zavro"), "@"}, "Input not PGM/PPM image."},
        {"missing input", {"c", at("nothing.ppm"), "@"}, "Failed to open file."},
        {"option refused once the input is read", {"c", "-ac", at("grey.pgm"), "@"},
         "-ac can only be used with PPM image."},
        {"damaged header", {"d", at("damaged.zavro"), "@"}, "Corrupt or unsupported ZAVRO"},
        {"full chroma as planes", {"d", "-yuv", at("full.zavro"), "@"},
         "Image has full chroma data, can only output to PPM"},
        {"raw size", {"c", "-y", "0", "5", at("photo.ppm"), "@"}, "Invalid raw image size."},
        {"memory check", {"c", "-ov", at("photo.ppm"), "@"}, "Failed to allocate memory.",
         {"ZAVRO_MEMORY_LIMIT=100000"}},
        {"memory check of a decode", {"d", at("photo.zavro"), "@"}, "Failed to allocate memory.",
         {"ZAVRO_MEMORY_LIMIT=10000"}},
    };
    // Taken once all inputs are in place and before the first failing run, so a temporary file
    // left by a run shows up as a difference.
    const std::set<std::string> before = files();
    for (const Case& c : cases) {
        // Each case runs against three outputs: an existing file, an existing file whose name asks
        // for PNG when decoding, and a name that does not exist yet and must still not exist
        // afterwards.
        for (const std::string kept : {"kept", "kept.png", "new"}) {
            std::vector<std::string> args = c.args;
            for (std::string& a : args)
                if (a == "@") a = at(kept);
            const std::string old = fs::exists(dir_ / kept) ? file(kept) : "";
            const Outcome r = run(args, "", c.environment);
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.output, "Error: " + c.message + "\n") << c.what;
            // Standard output carries the general message and standard error the particulars;
            // their wording differs from case to case, so here they just have to be present.
            EXPECT_NE(r.error, "") << c.what;  // the detail
            if (kept == "new") {
                EXPECT_FALSE(fs::exists(dir_ / kept)) << c.what;
            } else {
                EXPECT_EQ(file(kept), old) << c.what << " " << kept;
            }
            EXPECT_EQ(files(), before) << c.what;
        }
    }
    // The same-file refusal stays, through another name too.
    fs::create_symlink(dir_ / "photo.ppm", dir_ / "link.ppm");
    // The contents are read before the run and compared after it, because a program that opened
    // the output for writing first would have emptied its own input through the link.
    const std::string photo = file("photo.ppm");
    const Outcome same = run({"c", at("photo.ppm"), at("link.ppm")});
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.output, "Error: Input and output are the same file.\n");
    EXPECT_EQ(file("photo.ppm"), photo);
}

TEST_F(Program, SuccessReplacesTheOutputKeepingItsModeAndLinks) {
    put("in.pgm", pnmFile(crop(sample("camera.pgm"), 0, 0, 32, 16)));
    // The reference stream for the same input; each replacement below has to end with exactly
    // these bytes, whatever the output held before.
    const std::string stream = compress("in.pgm");
    put("old.zavro", "old");
    // A mode unlike the usual 0644 of a new file, so a replacement that merely took the default
    // permissions would be noticed.
    fs::permissions(dir_ / "old.zavro", fs::perms(0640));
    ASSERT_EQ(run({"c", at("in.pgm"), at("old.zavro")}).status, 0);
    EXPECT_EQ(file("old.zavro"), stream);
    EXPECT_EQ(fs::status(dir_ / "old.zavro").permissions() & fs::perms::all, fs::perms(0640));
    if (geteuid() == 0) {  // only the superuser can give a file away
        // The file now belongs to another user while the program runs as root. A new file put in
        // its place would belong to root unless the owner and group were carried over.
        ASSERT_EQ(chown(at("old.zavro").c_str(), 65534, 65534), 0);
        ASSERT_EQ(run({"c", at("in.pgm"), at("old.zavro")}).status, 0);
        struct stat info {};
        ASSERT_EQ(stat(at("old.zavro").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    // Through a link the file it points to is replaced, the link stays.
    fs::create_symlink("old.zavro", dir_ / "link.zavro");
    // The old text is put back so that the last check cannot pass on the stream left by the
    // earlier run.
    put("old.zavro", "old again");
    ASSERT_EQ(run({"c", at("in.pgm"), at("link.zavro")}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.zavro"));
    EXPECT_EQ(file("old.zavro"), stream);
    // Devices are written in place.
    EXPECT_EQ(run({"c", at("in.pgm"), "/dev/null"}).status, 0);
    // On Linux /dev/full can be opened but refuses each write for lack of space, which tests a
    // failing write without filling a disk.
    const Outcome full = run({"c", at("in.pgm"), "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.output, "Error: Failed to write file.\n");
    EXPECT_EQ(full.error, "/dev/full: No space left on device\n");
}

TEST_F(Program, DetailOfAFailureOnStandardError) {
    const Outcome missing = run({"c", at("missing.ppm"), at("out.zavro")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "Error: Failed to open file.\n");
    EXPECT_EQ(missing.error, at("missing.ppm") + ": No such file or directory\n");
    // The smallest useful image: one pixel whose sample is the byte of the letter x. The input is
    // good, so the failure that follows can come from the output folder alone.
    put("in.pgm", "P5 1 1 255\nx");
    const Outcome folder = run({"c", at("in.pgm"), at("no/such/folder/out.zavro")});
    EXPECT_EQ(folder.output, "Error: Failed to open file.\n");
    EXPECT_EQ(folder.error, at("no/such/folder/out.zavro") + ": No such file or directory\n");
    // Linux lets a folder be opened for reading and refuses the read, so this is a different kind
    // of failure from a missing file and has its own reason text.
    const Outcome isFolder = run({"d", dir_.path().string(), at("out.ppm")});
    EXPECT_EQ(isFolder.error, dir_.path().string() + ": Is a directory\n");
    put("text", "hello");
    const Outcome notImage = run({"c", at("text"), at("out.zavro")});
    EXPECT_EQ(notImage.output, "Error: Input not PGM/PPM image.\n");
    EXPECT_EQ(notImage.error, at("text") + ": not a PGM, PPM or PNG image\n");
    // With the data on standard output every message goes to standard error,
    // under any of its names.
    for (const std::string out : {"-", "/dev/stdout"}) {
        // The message must not mix with data on standard output, and the program has to recognise
        // /dev/stdout as the same place as "-". Both parts of the message then arrive on standard
        // error, the general one first.
        const Outcome piped = run({"c", at("text"), out});
        EXPECT_EQ(piped.status, 1) << out;
        EXPECT_EQ(piped.output, "") << out;
        EXPECT_EQ(piped.error, "Error: Input not PGM/PPM image.\n" + at("text") +
                                 ": not a PGM, PPM or PNG image\n")
            << out;
    }
    // PNG has no empty images; PGM/PPM has.
    put("empty.pgm", "P5 0 3 255\n");
    // A width of 0 is accepted when compressing, which gives a valid stream of an empty image to
    // try the PNG refusal on.
    ASSERT_EQ(run({"c", at("empty.pgm"), at("empty.zavro")}).status, 0);
    const Outcome empty = run({"d", at("empty.zavro"), at("empty.png")});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.output, "Error: Failed to write file.\n");
    EXPECT_EQ(empty.error, at("empty.png") + ": a PNG cannot hold an image of 0 x 3 pixels\n");
    // The refusal comes without an empty or partial PNG being left behind.
    EXPECT_FALSE(fs::exists(dir_ / "empty.png"));
}

// True once the process has a file open in `folder` other than the captured
// output: its output, named or not (an unnamed one shows as "#inode
// (deleted)").
bool hasFileOpenIn(pid_t process, const fs::path& folder) {
    // With an error code in place of exceptions, a process that has already ended gives an empty
    // listing and the answer false.
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        // The process keeps running during the walk and may close a descriptor between the listing
        // and this call, so a link that cannot be read is passed over.
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (error) continue;
        const std::string name = target.filename().string();
        // The input lies in the same folder and is open too, so names ending in .pgm and .ppm do
        // not count. The kernel shows resolved paths, so folder must be given without symbolic
        // links in it, or the parents never compare equal.
        if (target.parent_path() == folder && name != ".stdout" && name != ".stderr" &&
            !name.ends_with(".pgm") && !name.ends_with(".ppm"))
            return true;
    }
    return false;
}

// SIGINT, SIGTERM, SIGHUP and even SIGKILL during a slow run leave the old
// output and no partial file; the process ends by the signal.
TEST_F(Program, InterruptedRunKeepsTheOldOutput) {
    // The whole photograph is used here instead of a crop, and -ov below, so that the run lasts
    // long enough to be interrupted.
    put("camera.pgm", readFile(testing::sourcePath("samples/camera.pgm")));
    put("out.zavro", "a good old stream");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        // The test needs the process id while the program is still at work, which run() cannot
        // give because it waits for the end.
        const pid_t child = testing::startProgram({"c", "-ov", at("camera.pgm"), at("out.zavro")}, dir_ / ".stdout",
                                  dir_ / ".stderr");
        // Wait until the run has opened its output, then interrupt it.
        bool open = false;
        // Looks again every 5 ms, up to 2000 times, so it gives up after about 10 seconds. A fixed
        // delay could send the signal before the output is opened or after the run is over.
        for (int i = 0; i < 2000 && !open; ++i) {
            open = hasFileOpenIn(child, dir_.path());
            if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(open) << signal;
        kill(child, signal);
        // Waiting comes before the checks of the files, since the process must be gone before its
        // leftovers can be judged. The negative number shows that the signal itself ended it: -2
        // for SIGINT, where a handler calling exit would give a status of 0 or more. SIGKILL
        // cannot be handled, so a clean folder there cannot depend on tidying up.
        EXPECT_EQ(testing::waitForProgram(child), -signal);
        EXPECT_EQ(file("out.zavro"), "a good old stream") << signal;
        EXPECT_EQ(files(), (std::set<std::string>{"camera.pgm", "out.zavro"})) << signal;
    }
}

// Outputs through symbolic links go where a shell's > would write them; a
// file or a folder its user could not write is refused, naming what could not
// be written.
TEST_F(Program, OutputsWhereARedirectionWouldWriteThem) {
    put("in.pgm", pnmFile(crop(sample("camera.pgm"), 0, 0, 32, 16)));
    const std::string stream = compress("in.pgm");
    // A dangling link, absolute or relative, through a chain of links: the
    // file it names is made and the links stay.
    fs::create_directory(dir_ / "sub");
    // A relative target counts from the folder of the link, not from the working folder of the
    // program. The test's working folder is elsewhere, so a program resolving it wrongly would
    // miss this file.
    fs::create_symlink("sub/made.zavro", dir_ / "relative.zavro");
    fs::create_symlink(dir_ / "relative.zavro", dir_ / "chain.zavro");
    // The path leads from chain.zavro to relative.zavro and on to sub/made.zavro, which does not
    // exist yet. Both links must survive and the file must appear at the end of the chain.
    ASSERT_EQ(run({"c", at("in.pgm"), at("chain.zavro")}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain.zavro"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "relative.zavro"));
    EXPECT_EQ(file("sub/made.zavro"), stream);
    // A loop is refused with the system's reason, and stays a loop.
    fs::create_symlink("loop-b", dir_ / "loop-a");
    // Two links that point at each other never lead to a file, so the system gives up with its own
    // error.
    fs::create_symlink("loop-a", dir_ / "loop-b");
    const Outcome loop = run({"c", at("in.pgm"), at("loop-a")});
    EXPECT_EQ(loop.status, 1);
    EXPECT_EQ(loop.output, "Error: Failed to open file.\n");
    EXPECT_EQ(loop.error, at("loop-a") + ": Too many levels of symbolic links\n");
    // read_symlink looks at the link itself without following it, so this works on a loop and
    // proves that it was not replaced by a file.
    EXPECT_EQ(fs::read_symlink(dir_ / "loop-a"), "loop-b");

    // Permissions: as an ordinary user (nobody, when the test runs as root).
    fs::permissions(dir_.path(), fs::perms(0755));
    // A trial run shows whether the changed identity works here at all. It fails with 126 when the
    // user cannot be changed and with 127 when that user may not execute the program, for example
    // because a folder above it is closed to others.
    if (run({"--version"}, "", {}, true).status != 0)
        GTEST_SKIP() << "the program cannot be run as an ordinary user from " << ZAVRO_BINARY;
    fs::create_directory(dir_ / "open");
    // Anyone may create and rename files in this folder, so replacing a file by a rename would
    // succeed even when the file itself is read-only. The refusal below therefore shows that the
    // permissions of the file are respected too.
    fs::permissions(dir_ / "open", fs::perms(0777));
    put("open/kept.zavro", "a file its user cannot write");
    fs::permissions(dir_ / "open/kept.zavro", fs::perms(0444));
    const Outcome kept = run({"c", at("in.pgm"), at("open/kept.zavro")}, "", {}, true);
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.output, "Error: Failed to open file.\n");
    EXPECT_EQ(kept.error, at("open/kept.zavro") + ": Permission denied\n");
    EXPECT_EQ(file("open/kept.zavro"), "a file its user cannot write");
    fs::create_directory(dir_ / "shut");
    // The folder can be entered and listed but nothing can be created in it. The expected message
    // names the folder, as the new file does not exist and has no permissions to blame.
    fs::permissions(dir_ / "shut", fs::perms(0555));
    const Outcome shut = run({"c", at("in.pgm"), at("shut/new.zavro")}, "", {}, true);
    EXPECT_EQ(shut.status, 1);
    EXPECT_EQ(shut.output, "Error: Failed to open file.\n");
    EXPECT_EQ(shut.error, at("shut/new.zavro") + ": the folder " + at("shut") +
                            " cannot be written: Permission denied\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "shut"));
    // A file its user may write is replaced as before.
    put("open/mine.zavro", "old");
    // When the test runs as root the file belongs to root, so the ordinary user needs the write
    // permission given to others.
    fs::permissions(dir_ / "open/mine.zavro", fs::perms(0666));
    EXPECT_EQ(run({"c", at("in.pgm"), at("open/mine.zavro")}, "", {}, true).status, 0);
    EXPECT_EQ(file("open/mine.zavro"), stream);
}

// The folder is synced after the rename that puts the new name in it (seen
// with strace, where it can trace the program).
TEST_F(Program, FolderIsSyncedAfterTheRename) {
    // The shell returns a nonzero status when it cannot find strace, and the test is then skipped
    // rather than failed.
    if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    put("in.pgm", pnmFile(crop(sample("camera.pgm"), 0, 0, 32, 16)));
    // -f follows child processes, -y prints the path behind each descriptor, and the filter keeps
    // just syncs and renames. The single quotes keep paths with blanks in one piece. The test
    // judges the trace file and not the status of the command.
    const std::string command = std::string("strace -f -y -o '") + at("trace") +
                                "' -e trace=fsync,rename,renameat,renameat2 '" + ZAVRO_BINARY +
                                "' c '" + at("in.pgm") + "' '" + at("out.zavro") + "' > /dev/null 2>&1";
    (void)std::system(command.c_str());
    const std::string trace = file("trace");
    // strace can be installed and still be forbidden to trace, as in some containers; the trace
    // then holds no rename and says nothing about the program.
    if (trace.find("rename") == std::string::npos)
        GTEST_SKIP() << "strace could not trace the program";
    // Each search starts where the previous one ended, which turns text positions into an order of
    // events: a rename, then a sync. A sync of the file before the rename does not count.
    const size_t rename = trace.find("rename");
    const size_t folderSync = trace.find("fsync(", rename);
    ASSERT_NE(folderSync, std::string::npos) << trace;
    // The closing ">)" right after the folder's path means the descriptor was the folder itself; a
    // file inside it would have a slash and a name there.
    EXPECT_NE(trace.find("<" + dir_.path().string() + ">)", folderSync), std::string::npos) << trace;
}

// PNG input gives the stream of the same pixels in a PGM/PPM file.
TEST_F(Program, PngInputGivesTheStreamOfTheSamePixels) {
    // Both sides are odd, so 4:2:0 chroma meets an unpaired last column and row, and the
    // interlaced PNG has passes of uneven size.
    const PnmImage grey = crop(sample("camera.pgm"), 180, 100, 37, 29);
    const PnmImage colour = crop(sample("coffee.ppm"), 180, 100, 37, 29);
    put("grey.pgm", pnmFile(grey));
    put("colour.ppm", pnmFile(colour));
    const std::string greyStream = compress("grey.pgm");
    const std::string colourStream = compress("colour.ppm");
    const std::string fullStream = compress("colour.ppm", {"-ac"});

    // Fills in just the size and type; the samples are added after the case is in the list, since
    // their layout depends on the type.
    auto spec = [](const PnmImage& image, int type, int depth) {
        PngSpec s;
        s.width = image.width;
        s.height = image.height;
        s.colourType = type;
        s.depth = depth;
        return s;
    };
    // 16 bits: 257 x v plus a low part that rounds away.
    auto deep = [](const PnmImage& image, int channels, bool alpha) {
        std::vector<uint8_t> out;
        const int stored = image.colour ? 3 : 1;
        for (size_t p = 0; p < image.samples.size() / size_t(stored); ++p) {
            for (int c = 0; c < channels; ++c) {
                // The low part runs from -128 to 128, which is under half a step of 257, so
                // rounding to 8 bits gives the old value back. For a grey sample of 100 at p = 3
                // it is 111 - 128 = -17, giving 25683, and 25683 / 257 = 99.93 rounds to 100. The
                // clamp matters for samples near 0 and 255.
                const int low = int((p * 37 + size_t(c)) % 257) - 128;
                const int v = std::clamp(257 * image.samples[p * size_t(stored) + size_t(c % stored)] + low,
                                         0, 65535);
                out.push_back(uint8_t(v >> 8));
                out.push_back(uint8_t(v));
            }
            // Full opacity in 16 bits is 65535, two bytes of 0xff. A lower value would make the
            // pixel translucent and the input would be refused.
            if (alpha) {
                out.push_back(0xff);
                out.push_back(0xff);
            }
        }
        return out;
    };
    // Puts an alpha sample of 255 after each pixel, so the 1073 samples of the 37 x 29 grey image
    // become 2146. Opaque alpha carries no information and must leave the stream unchanged.
    auto withAlpha = [](const PnmImage& image) {
        std::vector<uint8_t> out;
        const size_t stored = image.colour ? 3 : 1;
        for (size_t p = 0; p < image.samples.size() / stored; ++p) {
            out.insert(out.end(), image.samples.begin() + long(p * stored),
                       image.samples.begin() + long(p * stored + stored));
            out.push_back(255);
        }
        return out;
    };
    // stream points at one of the three reference strings above, so these must outlive the list of
    // cases.
    struct Case {
        const char* what;
        PngSpec png;
        const std::string* stream;
        std::vector<std::string> options;
    };
    std::vector<Case> cases;
    cases.push_back({"grey 8", spec(grey, PNG_COLOR_TYPE_GRAY, 8), &greyStream, {}});
    cases.back().png.samples = grey.samples;
    // Starts as a copy of the case before, samples included, so the storage order in the file is
    // the one difference.
    cases.push_back({"grey 8 interlaced", cases.back().png, &greyStream, {}});
    cases.back().png.interlaced = true;
    cases.push_back({"grey 16", spec(grey, PNG_COLOR_TYPE_GRAY, 16), &greyStream, {}});
    cases.back().png.samples = deep(grey, 1, false);
    cases.push_back({"grey + opaque alpha", spec(grey, PNG_COLOR_TYPE_GRAY_ALPHA, 8), &greyStream, {}});
    cases.back().png.samples = withAlpha(grey);
    cases.push_back({"rgb 8", spec(colour, PNG_COLOR_TYPE_RGB, 8), &colourStream, {}});
    cases.back().png.samples = colour.samples;
    // The same PNG as the case before, now with -ac: the option has to act on PNG pixels as it
    // does on those of a PPM.
    cases.push_back({"rgb 8 full chroma", cases.back().png, &fullStream, {"-ac"}});
    cases.push_back({"rgb 16", spec(colour, PNG_COLOR_TYPE_RGB, 16), &colourStream, {}});
    cases.back().png.samples = deep(colour, 3, false);
    cases.push_back({"rgba 16 opaque", spec(colour, PNG_COLOR_TYPE_RGB_ALPHA, 16), &colourStream, {}});
    cases.back().png.samples = deep(colour, 3, true);
    cases.push_back({"rgba 8 opaque", spec(colour, PNG_COLOR_TYPE_RGB_ALPHA, 8), &colourStream, {}});
    cases.back().png.samples = withAlpha(colour);
    // Each case overwrites in.png, and making the PNG is asserted first so that a libpng error is
    // not blamed on the program.
    for (const Case& c : cases) {
        ASSERT_NE(pngFile(c.png, dir_ / "in.png"), "") << c.what;
        EXPECT_EQ(compress("in.png", c.options), *c.stream) << c.what;
    }

    // A palette image and the PPM of its colours; the file name does not
    // matter, only the content.
    PnmImage few = colour;
    PngSpec palette = spec(few, PNG_COLOR_TYPE_PALETTE, 8);
    for (size_t p = 0; p < few.samples.size() / 3; ++p) {
        uint8_t* rgb = few.samples.data() + 3 * p;
        // Two bits of red, three of green and two of blue make an index from 0 to 127. The colour
        // (200, 100, 30) gives 3 << 5 | 3 << 2 | 0 = 108.
        const int index = (rgb[0] >> 6) << 5 | (rgb[1] >> 5) << 2 | rgb[2] >> 6;
        // Each sample keeps its top bits and gets half a step added, so a pixel becomes exactly
        // its palette colour: (200, 100, 30) turns into (224, 112, 32). The PPM and the palette
        // PNG then describe the same picture.
        rgb[0] = uint8_t((rgb[0] & 0xc0) | 0x20);
        rgb[1] = uint8_t((rgb[1] & 0xe0) | 0x10);
        rgb[2] = uint8_t((rgb[2] & 0xc0) | 0x20);
        palette.samples.push_back(uint8_t(index));
    }
    // Unpacks each index by the same bit layout. Entry 108 gives red 3, green 3 and blue 0, hence
    // (224, 112, 32), the colour written into the PPM above. The two formulas must be changed
    // together.
    for (int i = 0; i < 128; ++i)
        palette.palette.push_back(png_color{png_byte(((i >> 5) << 6) | 0x20),
                                            png_byte((((i >> 2) & 7) << 5) | 0x10),
                                            png_byte(((i & 3) << 6) | 0x20)});
    put("few.ppm", pnmFile(few));
    const std::string fewStream = compress("few.ppm");
    // PNG data under a .ppm name: a program that went by the extension would look for a P6 header
    // and fail.
    ASSERT_NE(pngFile(palette, dir_ / "palette.ppm"), "");
    EXPECT_EQ(compress("palette.ppm"), fewStream);
    // A transparency chunk alone must not cause a refusal; what counts is whether a pixel is
    // really transparent.
    palette.paletteAlpha.assign(128, 255);  // a tRNS chunk, every entry opaque
    ASSERT_NE(pngFile(palette, dir_ / "palette.png"), "");
    EXPECT_EQ(compress("palette.png"), fewStream);

    // 4-bit grey is the PGM of maximum value 15 with the same numbers.
    PnmImage four = grey;
    PngSpec nibbles = spec(grey, PNG_COLOR_TYPE_GRAY, 4);
    for (uint8_t& v : four.samples) {
        // Keeps the upper four bits, so 200 becomes 12 and no value exceeds 15, the maximum in the
        // PGM header below. The same number goes into both files.
        v = uint8_t(v >> 4);
        nibbles.samples.push_back(v);
    }
    put("four.pgm", "P5 " + std::to_string(four.width) + " " + std::to_string(four.height) + " 15\n" +
                        std::string(four.samples.begin(), four.samples.end()));
    ASSERT_NE(pngFile(nibbles, dir_ / "four.png"), "");
    // Both calls write direct.zavro, but each returns its own copy of the bytes, so the order in
    // which they are evaluated does not matter.
    EXPECT_EQ(compress("four.png"), compress("four.pgm"));
}

TEST_F(Program, PngRefusals) {
    PngSpec rgba;
    rgba.width = 3;
    rgba.height = 2;
    rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.samples.assign(24, 255);
    // With four samples a pixel, index 7 is the alpha of the second pixel. At 254 it is one step
    // from opaque, so the check may not round or allow a tolerance.
    rgba.samples[7] = 254;  // one pixel not quite opaque
    const std::string translucent = pngFile(rgba, dir_ / "translucent.png");
    PngSpec indexed;
    indexed.width = indexed.height = 2;
    indexed.colourType = PNG_COLOR_TYPE_PALETTE;
    indexed.samples = {0, 1, 1, 0};
    indexed.palette = {{0, 0, 0}, {255, 255, 255}};
    // The second entry is fully transparent and two of the four pixels use it. The transparency
    // lies in the palette and not in the pixel data, which needs a separate check from the RGBA
    // case.
    indexed.paletteAlpha = {255, 0};
    pngFile(indexed, dir_ / "transparent.png");
    // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the last 8 bytes of the
    // chunk before it. The signature and header stay whole, which makes this a damaged PNG and not
    // an unknown format.
    std::string cut = translucent.substr(0, translucent.size() - 20);
    put("cut.png", cut);
    // Five of the eight signature bytes match and then the text differs. A partial match must
    // count as no image at all, hence the other message.
    put("signature.png", translucent.substr(0, 5) + "not a png");
    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {
        {"translucent.png", "Image has transparent pixels; ZAVRO has no alpha channel."},
        {"transparent.png", "Image has transparent pixels; ZAVRO has no alpha channel."},
        {"cut.png", "Corrupt input file."},
        {"signature.png", "Input not PGM/PPM image."},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so a case that lost the file cannot affect the next one.
        put("out.zavro", "kept");
        const Outcome r = run({"c", at(c.file), at("out.zavro")});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.output, "Error: " + c.message + "\n") << c.file;
        EXPECT_EQ(file("out.zavro"), "kept") << c.file;
    }
}

// Decoding to a name ending in .png writes a PNG of the pixels of the PGM/PPM.
TEST_F(Program, PngOutputHoldsThePixelsOfThePnmOutput) {
    put("grey.pgm", pnmFile(crop(sample("camera.pgm"), 10, 10, 45, 21)));
    put("colour.ppm", pnmFile(crop(sample("coffee.ppm"), 10, 10, 45, 21)));
    for (const std::string input : {"grey.pgm", "colour.ppm"}) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"-ac"}, {"-ov", "-q", "90"}}) {
            // -ac is refused for a greyscale input, so this pair has no stream to decode.
            if (input == "grey.pgm" && !options.empty() && options[0] == "-ac") continue;
            (void)compress(input, options);
            const bool colour = input == "colour.ppm";
            // The PNM decode of the same stream is the reference. Comparing with the original
            // photograph would not work, because the coding is lossy.
            ASSERT_EQ(run({"d", at("direct.zavro"), at("out.pnm")}).status, 0);
            for (const std::string name : {"out.png", "OUT.PnG"}) {
                ASSERT_EQ(run({"d", at("direct.zavro"), at(name)}).status, 0);
                // The start of the file proves that it is a PNG and not a PNM under a .png name.
                // The second name shows that the case of the extension does not matter.
                EXPECT_TRUE(file(name).starts_with("\x89PNG")) << name;
                // libpng converts to the format asked for, so the comparison is about pixel values
                // and not about how the file stores them.
                const PnmImage png = pngPixels(dir_ / name, colour);
                const PnmImage pnm = pnmOf(file("out.pnm"));
                EXPECT_EQ(png.width, pnm.width);
                EXPECT_EQ(png.samples, pnm.samples) << input << " " << name;
            }
        }
    }
    // -yuv output stays raw whatever the name.
    (void)compress("colour.ppm");
    ASSERT_EQ(run({"d", "-yuv", at("direct.zavro"), at("planes.png")}).status, 0);
    // The raw planes under a neutral name give the expected bytes; equal files mean that the .png
    // name did not switch on the PNG writer.
    ASSERT_EQ(run({"d", "-yuv", at("direct.zavro"), at("planes.yuv")}).status, 0);
    EXPECT_EQ(file("planes.png"), file("planes.yuv"));
}

// An output name of a format the program does not write is refused before
// the stream is even read: no decode, no file.
TEST_F(Program, UnknownOutputFormatRefusedFirst) {
    put("grey.pgm", pnmFile(crop(sample("camera.pgm"), 10, 10, 24, 16)));
    (void)compress("grey.pgm");
    // The last extension decides, so out.png.tmp is refused although .png occurs in it. out.zavro
    // catches a decode whose output was given the name of a stream.
    for (const std::string name : {"out.jpg", "out.webp", "out.JPEG", "out.zavro", "out.png.tmp"}) {
        // The second input does not exist, yet the same message is expected. Had the program
        // opened its input first, it would have complained about the missing file.
        for (const std::string& input : {at("direct.zavro"), at("missing.zavro")}) {
            const Outcome r = run({"d", input, at(name)});
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.output, "Error: Unknown output image format.\n") << name;
            EXPECT_EQ(r.error, at(name) + ": a decoded image goes to a .png, .ppm or .pgm file (-yuv: raw planes)\n");
            EXPECT_FALSE(fs::exists(dir_ / name)) << name;
        }
    }
    EXPECT_EQ(files(), (std::set<std::string>{"grey.pgm", "direct.zavro"}));
    // The forms it writes, in any case, and a name without an extension.
    for (const std::string name : {"a.pgm", "b.PPM", "c.pnm", "d.Png", "e"}) {
        // The last name has no extension at all and is accepted, so the refusal applies to unknown
        // extensions and not to missing ones.
        EXPECT_EQ(run({"d", at("direct.zavro"), at(name)}).status, 0) << name;
        EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    }
}

// zavro_psnr (scripts/demo.sh) takes what the program takes: PNG as well as
// PGM/PPM, and says which file it cannot read.
TEST_F(Program, PsnrToolTakesPng) {
    put("grey.pgm", pnmFile(crop(sample("camera.pgm"), 10, 10, 40, 24)));
    const std::string stream = at("direct.zavro");
    (void)compress("grey.pgm");
    ASSERT_EQ(run({"d", stream, at("back.png")}).status, 0);
    ASSERT_EQ(run({"d", stream, at("back.pgm")}).status, 0);
    // Despite its name this is another decode of the stream and not the original grey.pgm. It
    // therefore matches back.png pixel for pixel, which the identical case below depends on.
    ASSERT_EQ(run({"d", stream, at("grey.png")}).status, 0);
    testing::ProgramSetup psnr;
    psnr.program = "zavro_psnr";
    const Outcome viaPnm = testing::runProgram({at("grey.pgm"), at("back.pgm"), stream}, psnr);
    const Outcome viaPng = testing::runProgram({at("grey.pgm"), at("back.png"), stream}, psnr);
    EXPECT_EQ(viaPnm.status, 0) << viaPnm.output;
    EXPECT_EQ(viaPng.status, 0) << viaPng.output;
    EXPECT_NE(viaPng.output.find("PSNR "), std::string::npos) << viaPng.output;
    // Both files were decoded from one stream and hold the same pixels, so the whole report has to
    // agree, figures and wording alike.
    EXPECT_EQ(viaPng.output, viaPnm.output);
    const Outcome same = testing::runProgram({at("grey.png"), at("back.png")}, psnr);
    EXPECT_EQ(same.output, "40x24 grey, PSNR inf (identical)\n");
    put("notes.txt", "not an image");
    const Outcome wrong = testing::runProgram({at("notes.txt"), at("back.png")}, psnr);
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.output, "Error: " + at("notes.txt") + ": Input not PGM/PPM image.\n");
}

// A 16-bit PGM of a photograph codes within 0.1 dB of its 8-bit image.
TEST_F(Program, SixteenBitPgmCodesLikeItsEightBitImage) {
    const PnmImage camera = crop(sample("camera.pgm"), 64, 64, 256, 192);
    std::string deep = "P5\n256 192\n65535\n";
    // Since 7919 is not a multiple of the prime 257, the offset takes each value from -128 to 128
    // once in 257 samples. Level 100 at i = 1 becomes 25700 + 209 - 128 = 25781, still nearest to
    // 100 * 257.
    for (size_t i = 0; i < camera.samples.size(); ++i) {
        // Each 8-bit level spread over its whole 16-bit interval.
        const int v = std::clamp(257 * camera.samples[i] + int(i * 7919 % 257) - 128, 0, 65535);
        // PGM stores 16-bit samples with the most significant byte first.
        deep.push_back(char(v >> 8));
        deep.push_back(char(v & 0xff));
    }
    put("eight.pgm", pnmFile(camera));
    put("deep.pgm", deep);
    double db[2];
    int k = 0;
    for (const std::string input : {"eight.pgm", "deep.pgm"}) {
        (void)compress(input);
        ASSERT_EQ(run({"d", at("direct.zavro"), at("decoded.pgm")}).status, 0);
        // Both decodes are measured against the 8-bit crop, so the two figures share a reference:
        // db[0] is for the 8-bit file and db[1] for the deep one.
        db[k++] = psnr(camera, pnmOf(file("decoded.pgm")));
    }
    // Without this floor two equally ruined images would satisfy the comparison that follows.
    EXPECT_GT(db[0], 25);
    EXPECT_NEAR(db[0], db[1], 0.1);
}

// "-" reads standard input and writes standard output, with the same bytes
// as files give, for both commands in plain and -ov.
TEST_F(Program, PipesGiveTheBytesOfFiles) {
    put("in.ppm", pnmFile(crop(sample("coffee.ppm"), 300, 200, 48, 32)));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-ov", "-q", "80"}}) {
        const std::string stream = compress("in.ppm", options);
        std::vector<std::string> args = {"c"};
        args.insert(args.end(), options.begin(), options.end());
        // Tells whether the input and the output go through a pipe. Files on both sides are
        // missing from the list because compress() has already made that stream.
        const std::vector<std::pair<bool, bool>> pipes = {{true, true}, {true, false}, {false, true}};
        for (const auto& [in, out] : pipes) {
            std::vector<std::string> a = args;
            a.push_back(in ? "-" : at("in.ppm"));
            a.push_back(out ? "-" : at("piped.zavro"));
            // Standard input is always connected to the image, also when the command names the
            // file itself, so in that case the extra data must simply be left alone.
            const Outcome r = run(a, at("in.ppm"));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(out ? r.output : file("piped.zavro"), stream);
            EXPECT_EQ(r.error, "");
        }
        // Without -yuv the output is called "decoded", with no extension, and so is written as
        // PGM/PPM, the form compared with standard output here.
        for (const std::string raw : {"", "-yuv"}) {
            std::vector<std::string> named = {"d", at("direct.zavro"), at("decoded")};
            std::vector<std::string> piped = {"d", "-", "-"};
            if (!raw.empty()) {
                // Options belong between the command and the file names, hence the insertion after
                // the first word of both command lines.
                named.insert(named.begin() + 1, raw);
                piped.insert(piped.begin() + 1, raw);
            }
            ASSERT_EQ(run(named).status, 0);
            const Outcome d = run(piped, at("direct.zavro"));
            EXPECT_EQ(d.status, 0);
            EXPECT_EQ(d.output, file("decoded")) << raw;
            EXPECT_EQ(d.error, "");
        }
    }
    // Raw planes in through a pipe too.
    ASSERT_EQ(run({"d", "-yuv", at("direct.zavro"), at("planes.yuv")}).status, 0);
    // Raw planes carry no header, so the size must be given and has to match: 48 x 32 in 4:2:0 is
    // 1536 luma samples and twice 384 chroma samples, 2304 bytes. This call replaces direct.zavro,
    // which is no longer needed once the planes are written.
    const std::string fromFile = compress("planes.yuv", {"-yuv", "48", "32"});
    const Outcome raw = run({"c", "-yuv", "48", "32", "-", "-"}, at("planes.yuv"));
    EXPECT_EQ(raw.status, 0);
    EXPECT_EQ(raw.output, fromFile);
}

// -v: one line on standard error after success.
TEST_F(Program, VerboseSummary) {
    put("in.ppm", pnmFile(crop(sample("coffee.ppm"), 0, 0, 40, 30)));
    const Outcome c = run({"c", "-v", at("in.ppm"), at("out.zavro")});
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.output, "");
    // The expected number comes from the file itself, so the summary must report the true size of
    // the output. The time differs from run to run and is matched by its form alone.
    const std::string size = std::to_string(file("out.zavro").size());
    EXPECT_TRUE(std::regex_match(c.error, std::regex(size + " bytes, [0-9]+\\.[0-9]{3} bits per pixel, "
                                                          "plain, quality 40, [0-9.]+ s\n")))
        << c.error;
    const Outcome d = run({"d", "-v", at("out.zavro"), at("out.ppm")});
    ASSERT_EQ(d.status, 0);
    EXPECT_TRUE(std::regex_match(d.error, std::regex("40 x 30, 4:2:0, [0-9.]+ s\n"))) << d.error;
    (void)run({"c", "-ac", at("in.ppm"), at("full.zavro")});
    // Just the start is compared, since the time follows. The earlier stream gave 4:2:0, so the
    // line must reflect the chroma of the stream at hand.
    EXPECT_TRUE(run({"d", "-v", at("full.zavro"), at("out.ppm")}).error.starts_with("40 x 30, 4:4:4, "));
    const Outcome ov = run({"c", "-v", "-ov", "-q", "90", at("in.ppm"), at("out.zavro")});
    EXPECT_NE(ov.error.find(" bits per pixel, -ov, quality 90, "), std::string::npos) << ov.error;
    // Nothing without -v.
    EXPECT_EQ(run({"c", at("in.ppm"), at("out.zavro")}).error, "");
}

// -size and -bpp choose the best quality whose stream fits the target.
TEST_F(Program, RateTargetsLandAtOrUnderTheTarget) {
    put("camera.pgm", readFile(testing::sourcePath("samples/camera.pgm")));
    put("coffee.ppm", readFile(testing::sourcePath("samples/coffee.ppm")));
    // Picks the chosen quality out of the summary line, so the test can ask for that quality
    // directly and compare the streams.
    const std::regex chosen(".* quality ([0-9]+)\\b.*\n");
    for (const std::string input : {"camera.pgm", "coffee.ppm"}) {
        const PnmImage image = sample(input);
        const double pixels = double(image.width) * double(image.height);
        for (const std::vector<std::string>& target :
             {std::vector<std::string>{"-size", "20000"}, {"-bpp", "1.3"}}) {
            const Outcome r = run({"c", "-v", target[0], target[1], at(input), at("out.zavro")});
            std::smatch probes;
            ASSERT_TRUE(std::regex_search(r.error, probes, std::regex("([0-9]+) probes"))) << r.error;
            // There are 101 qualities from 0 to 100, and halving that range takes at most 7 steps
            // because 2^7 = 128. A search that went through the qualities one by one would fail
            // here.
            EXPECT_LE(std::stoi(probes[1]), 7);
            ASSERT_EQ(r.status, 0) << r.error;
            const double bytes = double(file("out.zavro").size());
            // A target in bits per pixel is turned into bytes: for 1000 x 800 pixels at 1.3 the
            // limit is 1.3 * 800000 / 8 = 130000. It is kept as a fraction and not rounded, so the
            // comparisons on both sides of it are exact.
            const double limit = target[0] == "-size" ? std::stod(target[1])
                                                      : std::stod(target[1]) * pixels / 8;
            EXPECT_LE(bytes, limit) << input << " " << target[1];
            std::smatch m;
            ASSERT_TRUE(std::regex_match(r.error, m, chosen)) << r.error;
            const int quality = std::stoi(m[1]);
            // The stream is the one -q gives, and one step of quality more
            // would not fit.
            EXPECT_EQ(compress(input, {"-q", std::to_string(quality)}), file("out.zavro"));
            // At quality 100 there is no better one to try. Otherwise the next quality must exceed
            // the limit, which shows that the search did not stop too low. These trial streams go
            // to direct.zavro and leave out.zavro as the run wrote it.
            if (quality < 100) {
                EXPECT_GT(double(compress(input, {"-q", std::to_string(quality + 1)}).size()), limit)
                    << input << " " << target[1];
            }
        }
    }
    // A target below the smallest stream gives quality 0 and says so.
    const Outcome tiny = run({"c", "-size", "10", at("camera.pgm"), at("out.zavro")});
    // Missing an impossible target is not an error: the smallest stream is written and the status
    // is 0. The notice must appear although -v was not given.
    EXPECT_EQ(tiny.status, 0);
    EXPECT_EQ(file("out.zavro"), compress("camera.pgm", {"-q", "0"}));
    EXPECT_NE(tiny.error.find("quality 0"), std::string::npos) << tiny.error;
    EXPECT_NE(tiny.error.find("below the smallest stream"), std::string::npos) << tiny.error;
}

TEST_F(Program, RateTargetInTheOptimisedModes) {
    put("in.ppm", pnmFile(crop(sample("coffee.ppm"), 200, 200, 48, 32)));
    for (const std::string mode : {"-ov", "-or"}) {
        const Outcome r = run({"c", "-v", mode, "-bpp", "2", at("in.ppm"), at("out.zavro")});
        ASSERT_EQ(r.status, 0) << r.error;
        // Compared in bits: 2 bits for each of the 48 * 32 = 1536 pixels allow 3072 bits, or 384
        // bytes.
        EXPECT_LE(double(file("out.zavro").size()) * 8, 2.0 * 48 * 32) << mode;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.error, m, std::regex(".* quality ([0-9]+)\\b.*\n"))) << r.error;
        // The mode has to be repeated here, because the same quality in plain mode makes a
        // different stream.
        EXPECT_EQ(compress("in.ppm", {mode, "-q", m[1]}), file("out.zavro")) << mode;
    }
}

// zavro info: one line a stream from its header and length; the JSON form.
TEST_F(Program, InfoDescribesStreams) {
    put("camera.pgm", pnmFile(crop(sample("camera.pgm"), 100, 100, 64, 48)));
    put("photo.ppm", pnmFile(crop(sample("coffee.ppm"), 200, 120, 48, 32)));
    struct Case {
        std::string name, input;
        std::vector<std::string> options;
        std::string description;  // the line before the bytes
    };
    // The quality index is 100 minus the -q value: 55 gives 45 and 90 gives 10, and without -q the
    // default of 40 gives 60. The grey streams end without a chroma QP. Between them the cases
    // cover grey, both chroma forms and the three modes.
    const Case cases[] = {
        {"grey.zavro", "camera.pgm", {}, "64x48, grey, plain, quality index 60 (-q 40)"},
        {"plain.zavro", "photo.ppm", {"-q", "55"},
         "48x32, colour 4:2:0, plain, quality index 45 (-q 55), chroma QP 45"},
        {"full.zavro", "photo.ppm", {"-ac", "-qc", "30"},
         "48x32, colour 4:4:4, plain, quality index 60 (-q 40), chroma QP 50"},
        {"visual.zavro", "photo.ppm", {"-ov", "-q", "90"},
         "48x32, colour 4:2:0, optimised (visual), quality index 10 (-q 90), chroma QP 20"},
        {"mse.zavro", "camera.pgm", {"-or", "-q", "20"}, "64x48, grey, optimised (MSE), quality index 80 (-q 20)"},
    };
    std::vector<std::string> args = {"info"};
    std::string expected;
    std::vector<std::string> lines;  // each without the file name
    for (const Case& c : cases) {
        // Each stream goes to a file of its own instead of through the fixture's compress(), which
        // would overwrite direct.zavro, because the info call after the loop needs them all at
        // once.
        std::vector<std::string> compress = {"c"};
        compress.insert(compress.end(), c.options.begin(), c.options.end());
        compress.insert(compress.end(), {at(c.input), at(c.name)});
        ASSERT_EQ(run(compress).status, 0) << c.name;
        const size_t bytes = file(c.name).size();
        const size_t pixels = c.input == "camera.pgm" ? 64 * 48 : 48 * 32;
        char bpp[32];
        // Formatted to three decimals as the program prints it; 20 bytes for 48 x 32 pixels would
        // be 160 / 1536 = 0.104.
        std::snprintf(bpp, sizeof bpp, "%.3f", double(bytes) * 8 / double(pixels));
        lines.push_back(c.description + ", " + std::to_string(bytes) + " bytes, " + bpp + " bits per pixel\n");
        expected += at(c.name) + ": " + lines.back();
        args.push_back(at(c.name));
    }
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 0) << r.error;
    // One comparison covers both the text of the lines and their order, which has to follow the
    // arguments.
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.error, "");
    // Standard input, and a stream whose payload was cut: the header says it all.
    const Outcome piped = run({"i", "-"}, at("plain.zavro"));
    // lines[1] is the description of plain.zavro. The text stays the same and just the name in
    // front changes, as a pipe has no file name to show.
    EXPECT_EQ(piped.output, "standard input: " + lines[1]);
    // Twenty bytes still hold the whole 9-byte header, so the stream is described as usual. The
    // size and the bits per pixel then come from the length that is left.
    put("cut.zavro", file("plain.zavro").substr(0, 20));
    EXPECT_EQ(run({"info", at("cut.zavro")}).output,
              at("cut.zavro") + ": 48x32, colour 4:2:0, plain, quality index 45 (-q 55), chroma QP 45, 20 bytes, "
                                "0.104 bits per pixel\n");

    // JSON: every field, and file names escaped whatever bytes they hold.
    const std::string odd = std::string("we\"ird\\\n\x01\xC3\xA9\xFF.zavro");
    // The name mixes a quote, a backslash, a newline, a control byte, a valid two-byte UTF-8
    // character and a byte that is never valid in UTF-8. Linux accepts all of these in a file
    // name, so the JSON writer has to cope with them.
    put(odd, file("full.zavro"));
    const size_t fullBytes = file("full.zavro").size();
    char bpp[32];
    std::snprintf(bpp, sizeof bpp, "%.3f", double(fullBytes) * 8 / (48 * 32));
    const std::string escaped = (dir_.path() / "").string() + "we\\\"ird\\\\\\u000a\\u0001\xC3\xA9\\ufffd.zavro";
    // The last file does not exist. Its object holds an error in place of the fields, the array is
    // still closed properly, and the failure shows in the status and on standard error as well.
    const Outcome json = run({"info", "--json", at(odd), at("grey.zavro"), at("none.zavro")});
    EXPECT_EQ(json.status, 1);
    // Compared as one text, so field order, blanks and commas count too. The grey stream has a
    // chroma_qp here although its text line leaves that out: the JSON form gives the same fields
    // for each stream.
    EXPECT_EQ(json.output,
              "[\n"
              "  {\"file\": \"" + escaped + "\", \"width\": 48, \"height\": 32, \"colour\": true, \"chroma\": \"4:4:4\", "
              "\"optimised\": \"plain\", \"quality_index\": 60, \"quality\": 40, \"chroma_qp\": 50, \"orientation\": 0, "
              "\"bytes\": " + std::to_string(fullBytes) + ", \"bits_per_pixel\": " + bpp + "},\n"
              "  {\"file\": \"" + at("grey.zavro") + "\", \"width\": 64, \"height\": 48, \"colour\": false, "
              "\"chroma\": \"grey\", \"optimised\": \"plain\", \"quality_index\": 60, \"quality\": 40, \"chroma_qp\": 54, "
              "\"orientation\": 0, \"bytes\": " + std::to_string(file("grey.zavro").size()) + ", \"bits_per_pixel\": " +
              [&] {
                  char text[32];
                  std::snprintf(text, sizeof text, "%.3f", double(file("grey.zavro").size()) * 8 / (64 * 48));
                  return std::string(text);
              }() + "},\n"
              "  {\"file\": \"" + at("none.zavro") + "\", \"error\": \"cannot open it: No such file or directory\"}\n"
              "]\n");
    EXPECT_EQ(json.error, "Error: " + at("none.zavro") + ": cannot open it: No such file or directory\n");
}

// Whatever is not a stream is named on standard error, the streams beside it
// are still described, and the status is 1.
TEST_F(Program, InfoRefusesWhatIsNotAStream) {
    put("photo.ppm", pnmFile(crop(sample("coffee.ppm"), 200, 120, 48, 32)));
    ASSERT_EQ(run({"c", at("photo.ppm"), at("good.zavro")}).status, 0);
    const std::string good = file("good.zavro");
    const std::string corrupt = "Corrupt or unsupported ZAVRO";
    struct Case {
        std::string name, bytes, problem;
    };
    // The first two are too short for a header and say so with their length. The picture is long
    // enough but of another format. The last four are the good stream with its first two bytes or
    // one later header byte replaced, so nothing but that change can cause the refusal.
    const Case cases[] = {
        {"empty", "", corrupt + " (0 bytes, shorter than the 9-byte header)"},
        {"cut", good.substr(0, 5), corrupt + " (5 bytes, shorter than the 9-byte header)"},
        {"picture", file("photo.ppm"), corrupt},
        {"variant", "ZB" + good.substr(2), corrupt},
        {"flags", good.substr(0, 2) + "\x40" + good.substr(3), corrupt},
        {"quality", good.substr(0, 3) + "\x65" + good.substr(4), corrupt},
        {"chroma", good.substr(0, 4) + "\x51" + good.substr(5), corrupt},
    };
    for (const Case& c : cases) {
        put(c.name, c.bytes);
        // The good stream comes first on each command line, so its description must appear
        // although the file after it is refused.
        const Outcome r = run({"info", at("good.zavro"), at(c.name)});
        EXPECT_EQ(r.status, 1) << c.name;
        // The nine characters after the name are ": 48x32, ". That is enough to show that the
        // right stream was described without repeating the whole line.
        EXPECT_EQ(r.output.substr(0, at("good.zavro").size() + 9), at("good.zavro") + ": 48x32, ") << c.name;
        EXPECT_EQ(r.error, "Error: " + at(c.name) + ": " + c.problem + "\n") << c.name;
    }
    // A folder given alone leaves standard output empty, since there is no stream to describe.
    const Outcome folder = run({"info", dir_.path().string()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.output, "");
    EXPECT_NE(folder.error.find("cannot open it: Is a directory"), std::string::npos) << folder.error;
    // A wrong command line.
    EXPECT_EQ(run({"info"}).error, "missing input file name\n");
    // The unknown option is reported before the file name a is looked at; no such file exists, and
    // the message does not mention it.
    EXPECT_EQ(run({"info", "-j", "2", "a"}).error, "unknown option -j\n");
    EXPECT_EQ(run({"info", "-h"}).output, usageText());
}

}  // namespace
}  // namespace zavro
