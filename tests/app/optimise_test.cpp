// The optimising encoder through the program: the orientation search picks
// the same content orientation whichever way up the image comes in, an
// image symmetric under both flips is coded unflipped, and every stream
// decodes back the right way up.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "app/program_run.h"
#include "image/test_files.h"

namespace zavro {
namespace {

struct Pnm {
    int width = 0, height = 0, channels = 1;
    std::string samples;
};

Pnm parse(const std::string& bytes) {
    // Our own writers: "P5\n%d %d\n255\n" or "P6\n...".
    Pnm p;
    p.channels = bytes[1] == '6' ? 3 : 1;
    size_t pos = 3;
    p.width = std::stoi(bytes.substr(pos), &pos);
    pos += 3;
    size_t used = 0;
    p.height = std::stoi(bytes.substr(pos), &used);
    pos = bytes.find('\n', pos + used + 1) + 1;
    p.samples = bytes.substr(pos);
    return p;
}

std::string format(const Pnm& p) {
    return std::string(p.channels == 3 ? "P6" : "P5") + "\n" + std::to_string(p.width) + " " +
           std::to_string(p.height) + "\n255\n" + p.samples;
}

// Raw 4:2:0 planes (Y, then Cb and Cr of the halved size) of an image with
// even sides, flipped as variant k.
std::string flippedPlanes(const std::string& raw, int width, int height, int k);

// Variant k of an image: bit 0 flips it vertically, bit 1 horizontally.
Pnm flipped(const Pnm& p, int k) {
    Pnm q = p;
    for (int r = 0; r < p.height; ++r)
        for (int c = 0; c < p.width; ++c) {
            const int sr = (k & 1) ? p.height - 1 - r : r;
            const int sc = (k & 2) ? p.width - 1 - c : c;
            for (int ch = 0; ch < p.channels; ++ch)
                q.samples[size_t((r * p.width + c) * p.channels + ch)] =
                    p.samples[size_t((sr * p.width + sc) * p.channels + ch)];
        }
    return q;
}

std::string flippedPlanes(const std::string& raw, int width, int height, int k) {
    std::string out;
    size_t at = 0;
    for (const int scale : {1, 2, 2}) {
        Pnm plane{width / scale, height / scale, 1, {}};
        plane.samples = raw.substr(at, size_t(plane.width * plane.height));
        at += plane.samples.size();
        out += flipped(plane, k).samples;
    }
    return out;
}

class Optimise : public ::testing::Test {
protected:
    void zavro(const std::string& arguments) {
        ASSERT_EQ(testing::runProgram(arguments).status, 0) << arguments;
    }
    std::string path(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }

    // Compresses with the options and decompresses (to raw planes with
    // `decodeOptions` "-yuv"); returns the stream.
    std::string roundTrip(const Pnm& image, const std::string& options, Pnm& decoded,
                          const std::string& decodeOptions = "") {
        testing::writeFile(dir_ / "in", format(image));
        zavro("c " + options + " " + path("in") + " " + path("s.zavro"));
        zavro("d " + decodeOptions + " " + path("s.zavro") + " " + path("out"));
        const std::string out = testing::readFile(dir_ / "out");
        if (decodeOptions.empty()) {
            decoded = parse(out);
        } else {
            decoded = Pnm{image.width, image.height, 1, out};
        }
        return testing::readFile(dir_ / "s.zavro");
    }

    testing::ScratchDir dir_;
};

TEST_F(Optimise, SameContentOrientationFromEveryStartingFlip) {
    struct Case {
        const char* image;
        const char* options;
    } cases[] = {
        {"cam32x32.pgm", "-ov"},
        {"cam32x32.pgm", "-or -q 30"},
        {"cof32x32.ppm", "-ov -q 50"},
        {"cof32x32.ppm", "-or -ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.options);
        const Pnm original =
            parse(testing::readFile(std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/encode/" + c.image));
        // The 4:2:0 upsampling of the colour output rounds differently in
        // even and odd columns, so colour is compared on the raw planes;
        // full-chroma streams have no raw output, and their conversion is
        // per pixel.
        const bool raw = original.channels == 3 && std::string(c.options).find("-ac") == std::string::npos;
        const std::string decodeOptions = raw ? "-yuv" : "";
        Pnm decoded0;
        const std::string stream0 = roundTrip(original, c.options, decoded0, decodeOptions);
        const int code0 = stream0[2] & 15;
        // The signature and flags the options ask for.
        const bool mse = std::string(c.options).find("-or") != std::string::npos;
        EXPECT_EQ(stream0[1], mse ? 'A' : 'E');
        EXPECT_EQ((stream0[2] >> 4) & 3, mse ? 3 : 2);
        for (int j = 1; j < 4; ++j) {
            Pnm decoded;
            const std::string stream = roundTrip(flipped(original, j), c.options, decoded, decodeOptions);
            // Flips compose by exclusive or; the chroma variant follows the
            // luma one only where the image has chroma.
            const int chroma = original.channels == 3 ? j : 0;
            EXPECT_EQ(stream[2] & 15, code0 ^ (4 * j + chroma)) << j;
            // The same planes are coded, so only the orientation differs...
            EXPECT_TRUE(stream.substr(9) == stream0.substr(9)) << j;
            // ...and the decoder puts the image back the way it came in.
            const std::string expected = raw ? flippedPlanes(decoded0.samples, original.width, original.height, j)
                                             : flipped(decoded0, j).samples;
            EXPECT_TRUE(decoded.samples == expected) << j;
        }
    }
}

TEST_F(Optimise, SymmetricImageIsCodedUnflipped) {
    for (const int channels : {1, 3}) {
        Pnm image;
        image.width = 24;
        image.height = 20;
        image.channels = channels;
        image.samples.resize(size_t(24 * 20 * channels));
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 24; ++c) {
                const int a = std::min(r, 19 - r), b = std::min(c, 23 - c);
                for (int ch = 0; ch < channels; ++ch)
                    image.samples[size_t((r * 24 + c) * channels + ch)] = char((a * 37 + b * b * 5 + ch * 60) % 256);
            }
        for (const char* options : {"-ov", "-or"}) {
            Pnm decoded;
            const std::string stream = roundTrip(image, options, decoded);
            EXPECT_EQ(stream[2] & 15, 0) << options << " " << channels;
            EXPECT_EQ(decoded.width, 24);
            EXPECT_EQ(decoded.height, 20);
        }
    }
}

}  // namespace
}  // namespace zavro
