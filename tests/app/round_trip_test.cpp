// Whole runs of the program over odd sizes and every input and output form:
// PGM, PPM (4:2:0 and -ac), raw -y and -yuv input, raw -yuv output. Each
// stream carries the image's size, decodes to a file of exactly the right
// size and comes back close to the original.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "app/program_run.h"
#include "image/test_files.h"

namespace zavro {
namespace {

// The trace of a failing case prints the form as its number, from 0 for Pgm to 3 for RawYuv.
enum class Form { Pgm, Ppm, RawY, RawYuv };

// A smooth test picture with some texture, one plane of w x h.
std::string plane(int w, int h, int seed) {
    std::string p(size_t(w) * size_t(h), '\0');
    // The waves add at most 100 either way and the texture 0 to 4, so samples stay within 28 to
    // 232 and never wrap in a byte.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            p[size_t(r) * size_t(w) + size_t(c)] =
                char(128 + int(60 * std::sin(0.21 * c + seed) + 40 * std::cos(0.13 * r - seed)) +
                     ((r * 7 + c * 3 + seed) % 5));
    return p;
}

// Builds the bytes of an input file. The raw forms have no header, so the test has to pass their
// size as options.
std::string input(Form form, int w, int h) {
    const std::string size = std::to_string(w) + " " + std::to_string(h);
    switch (form) {
    case Form::Pgm:
        return "P5\n" + size + "\n255\n" + plane(w, h, 1);
    case Form::Ppm: {
        // Each channel gets its own seed, so channels mixed up on the way would lower the PSNR.
        const std::string r = plane(w, h, 1), g = plane(w, h, 2), b = plane(w, h, 3);
        std::string rgb;
        for (size_t i = 0; i < r.size(); ++i) rgb += {r[i], g[i], b[i]};
        return "P6\n" + size + "\n255\n" + rgb;
    }
    case Form::RawY:
        return plane(w, h, 1);
    case Form::RawYuv:
        // Chroma sides are halved rounding up: 17x33 has 9x17 chroma planes, 561 + 2 * 153 = 867
        // bytes in all.
        return plane(w, h, 1) + plane((w + 1) / 2, (h + 1) / 2, 2) + plane((w + 1) / 2, (h + 1) / 2, 3);
    }
    return {};
}

// Averages over the length of a, so b must be at least as long.
double psnr(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Where char is signed, a sample of 200 reads as -56; without the casts its difference
        // from 100 would be -156 instead of 100.
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    // Equal inputs would divide by zero, so they get a fixed 99 dB, above the limit the test asks
    // for.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

int run(const std::string& arguments) { return testing::runProgram(arguments).status; }

TEST(RoundTrip, EveryFormAndOddSizes) {
    struct Case {
        Form form;
        int w, h;
        const char* options;  // compress options besides the raw size
        bool rawOutput;
    } cases[] = {
        {Form::Pgm, 1, 1, "", false},        {Form::Pgm, 3, 2, "-q 90", false},
        {Form::Pgm, 17, 33, "", false},      {Form::Pgm, 40, 24, "-q 90", false},
        {Form::Pgm, 17, 33, "-plc 0", true}, {Form::Pgm, 40, 24, "-ov -q 90", false},
        {Form::Pgm, 17, 33, "-or -q 90", false},
        {Form::Ppm, 1, 1, "", false},        {Form::Ppm, 3, 3, "-q 90", false},
        {Form::Ppm, 17, 33, "-q 90", false}, {Form::Ppm, 3, 3, "-q 90", true},
        {Form::Ppm, 17, 33, "-ac -q 90", false}, {Form::Ppm, 1, 1, "-ac", false},
        {Form::Ppm, 40, 24, "-qc 70 -q 90", false},
        {Form::Ppm, 17, 33, "-ov -ac -q 90", false}, {Form::Ppm, 40, 24, "-or -q 90", true},
        {Form::RawY, 3, 2, "-q 90", false},  {Form::RawY, 17, 33, "-q 90", true},
        {Form::RawYuv, 3, 3, "-q 90", true}, {Form::RawYuv, 17, 33, "-q 90", true},
        {Form::RawYuv, 40, 24, "-q 90", false},
    };
    testing::ScratchDir dir;
    const auto path = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    for (const Case& c : cases) {
        const std::string original = input(c.form, c.w, c.h);
        SCOPED_TRACE(std::to_string(int(c.form)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                     c.options + (c.rawOutput ? " -yuv out" : ""));
        testing::writeFile(dir / "in", original);
        std::string options = c.options;
        // The leading space lets this follow an option directly; the expected PNM header below
        // drops it with substr(1).
        const std::string size = " " + std::to_string(c.w) + " " + std::to_string(c.h);
        if (c.form == Form::RawY) options += " -y" + size;
        if (c.form == Form::RawYuv) options += " -yuv" + size;
        // A failed run must end the test here: the file names are reused, so the checks below
        // could otherwise read the previous case's output.
        ASSERT_EQ(run("c " + options + " " + path("in") + " " + path("s")), 0);
        const std::string stream = testing::readFile(dir / "s");
        // Guards the indexing below, which reaches byte 8.
        ASSERT_GE(stream.size(), 10u);
        EXPECT_EQ(stream[0], 'Z');
        // Width and height are 16-bit values, high byte first: 40 is stored as 0, 40.
        EXPECT_EQ((uint8_t(stream[5]) << 8) | uint8_t(stream[6]), c.w);
        EXPECT_EQ((uint8_t(stream[7]) << 8) | uint8_t(stream[8]), c.h);
        const bool colour = c.form == Form::Ppm || c.form == Form::RawYuv;
        // The top bit of byte 3 is set for grey streams and clear for colour ones.
        EXPECT_EQ((uint8_t(stream[3]) >> 7) != 0, !colour);

        ASSERT_EQ(run(std::string("d ") + (c.rawOutput ? "-yuv " : "") + path("s") + " " + path("out")), 0);
        const std::string decoded = testing::readFile(dir / "out");
        const size_t pixels = size_t(c.w) * size_t(c.h);
        const size_t chroma = size_t((c.w + 1) / 2) * size_t((c.h + 1) / 2);
        if (c.rawOutput) {
            EXPECT_EQ(decoded.size(), colour ? pixels + 2 * chroma : pixels);
        } else {
            const std::string header = std::string(colour ? "P6" : "P5") + "\n" + size.substr(1) + "\n255\n";
            ASSERT_EQ(decoded.substr(0, header.size()), header);
            EXPECT_EQ(decoded.size() - header.size(), colour ? 3 * pixels : pixels);
            // Same file form as what went in: compare samples.
            if (c.form == Form::Pgm || c.form == Form::Ppm) {
                // Counting from the end skips the header whatever its length: for a 3x3 PPM the
                // last 27 bytes are the samples.
                const std::string body = original.substr(original.size() - (colour ? 3 : 1) * pixels);
                // Cases without this option are checked for header and size only.
                if (std::string(c.options).find("-q 90") != std::string::npos) {
                    // 30 dB allows a mean squared error of about 65, or roughly 8 levels a sample.
                    EXPECT_GT(psnr(body, decoded.substr(header.size())), 30.0);
                }
            }
        }
        // Raw input and raw output share one layout, Y and then the two chroma planes, so whole
        // files compare directly.
        if (c.form == Form::RawYuv && c.rawOutput && std::string(c.options) == "-q 90") {
            EXPECT_GT(psnr(original, decoded), 30.0);
        }
    }
}

}  // namespace
}  // namespace zavro
