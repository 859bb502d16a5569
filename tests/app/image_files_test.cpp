/*
 * Checks the PNM and raw image readers and the helpers that name and head output files, mostly
 * with tables of literal bytes and expected results. A reader test puts its bytes in a file,
 * passes the handle on and compares samples, sizes or the message of the ProgramError thrown. The
 * tests climb from single header characters and numbers to whole images and then to planar output.
 * They share no state: a case that reads opens its own file, because reading moves the position in
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/errors.h"
#include "image/codec_error.h"
#include "app/image_files.h"
#include "app/pnm_planar.h"
#include "image/test_files.h"

namespace zavro {
namespace {

using testing::contentsOf;
using testing::emptyFile;
using testing::fileWith;

// Gives the message of the ProgramError that reading throws, or an empty string when the image is
// accepted, so a table can list both outcomes in one column. The image itself is dropped. An
// exception of another type is not caught here and fails the test.
std::string errorOf(const std::string& bytes, bool fullChroma = false) {
    auto file = fileWith(bytes);
    try {
        testing::readPnmImage(file.get(), fullChroma);
    } catch (const ProgramError& e) {
        return e.message;
    }
    return "";
}

TEST(HeaderNumber, ReadsNumbersThroughWhiteSpaceAndComments) {
    struct Case {
        std::string text;
        int64_t value;
        // An int, not a char, so that EOF stays distinct from every byte value.
        int next;  // the byte after the one that ended the number
    };
    const Case cases[] = {
        {"42 x", 42, 'x'},
        {" \t\r\n7\nx", 7, 'x'},
        {"# a comment\n12 x", 12, 'x'},
        {"#\n#\n 5\tx", 5, 'x'},
        {"640#rest of line\nx", 640, 'x'},   // '#' ends the number and eats its line
        {"0009 x", 9, 'x'},
        {"255", 255, EOF},                   // the end of file ends a number
        {"99999999999999999999999999 x", kHeaderNumberLimit, 'x'},  // saturates
        {"2147483647 x", 2147483647, 'x'},
    };
    for (const Case& c : cases) {
        auto file = fileWith(c.text);
        EXPECT_EQ(readHeaderNumber(file.get()), c.value) << c.text;
        // Shows that just one character past the digits was consumed. For "42 x" the space ends
        // the number and is gone, so the next read gives 'x'. The samples of a PNM body depend on
        // this, as they start right after that character.
        EXPECT_EQ(std::fgetc(file.get()), c.next) << c.text;
    }
}

TEST(HeaderNumber, RefusesOtherCharactersAndTheEndOfFile) {
    // Form feed and vertical tab do not count as white space here, though isspace accepts them.
    // Signs are refused as well, so a header number is never negative.
    for (const std::string text : {"", "   ", "# only a comment", "x1", "\f1", "\v1", "-1", "+1"}) {
        auto file = fileWith(text);
        try {
            readHeaderNumber(file.get());
            // Reached only when nothing was thrown. It records a failure without leaving the loop,
            // so the remaining texts are still tried.
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.message, messages::kCorruptInput.text);
        }
    }
}

TEST(HeaderChar, CommentReturnsItsLineFeedOrEnd) {
    auto file = fileWith("a# x y\nb#end");
    EXPECT_EQ(readHeaderChar(file.get()), 'a');
    // The whole of "# x y\n" comes back as one '\n', which is why a comment can end a number just
    // as a line feed does.
    EXPECT_EQ(readHeaderChar(file.get()), '\n');
    EXPECT_EQ(readHeaderChar(file.get()), 'b');
    EXPECT_EQ(readHeaderChar(file.get()), EOF);
}

TEST(PnmReader, CommentBeforeWidthColourImage) {
    // 640 x 480 pixels of 3 bytes each make 921600.
    std::string body(921600, '\0');
    // The values wrap modulo 256, and as 7 is odd all 256 bytes occur. Sample 5 is 35, the code of
    // '#', which must be kept as data once the header is over.
    for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7);
    auto file = fileWith("P6\n# made by hand\n640 480\n255\n" + body);
    const PnmImage image = readPnm(file.get());
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    EXPECT_TRUE(image.colour);
    EXPECT_EQ(image.samples, std::vector<uint8_t>(body.begin(), body.end()));
}

TEST(PnmReader, OneLineHeaderSamplesStartAfterOneSpace) {
    // After the single space that ends 255, the body holds a space, line feed, carriage return and
    // '#'. A reader that went on skipping white space or comments would lose these samples.
    auto file = fileWith("P5 3 2 255 \x01\x20\x0a\x0d\x23\xff");
    const PnmImage image = readPnm(file.get());
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_FALSE(image.colour);
    EXPECT_EQ(image.samples, (std::vector<uint8_t>{1, 0x20, 0x0a, 0x0d, 0x23, 0xff}));
}

TEST(PnmReader, OtherMaximumValuesAreScaledToEightBits) {
    struct Case {
        std::string header, body;
        std::vector<uint8_t> samples;
    };
    // Bodies are built with an explicit length because many contain zero bytes, at which a plain
    // literal would be cut off. In the 1023 row, 0x0200 is 512, and 512 x 255 / 1023 = 127.6
    // becomes 128.
    const Case cases[] = {
        // Two bytes a sample above 255, most significant first.
        {"P5 4 1 65535\n", std::string("\x00\x00\x00\x80\x80\x80\xff\xff", 8), {0, 0, 128, 255}},
        // 257 x v reads back as v; 32767.5 / 257 = 127.5 rounds up.
        {"P5 3 1 65535\n", std::string("\x7f\x7f\x7f\xff\x80\x00", 6), {127, 127, 128}},
        {"P5 3 1 1023\n", std::string("\x00\x03\x02\x00\x03\xff", 6), {1, 128, 255}},
        // Below 255: scaled up; values above the maximum count as the maximum.
        {"P5 4 1 1\n", std::string("\x00\x01\x02\xff", 4), {0, 255, 255, 255}},
        {"P5 3 1 15\n", std::string("\x07\x08\x0f", 3), {119, 136, 255}},
        {"P6 1 1 3\n", std::string("\x01\x02\x03", 3), {85, 170, 255}},
        // A short body: missing samples, and a last half sample, are zero.
        {"P5 3 1 65535\n", std::string("\xff\xff\xff", 3), {255, 0, 0}},
    };
    for (const Case& c : cases) {
        auto file = fileWith(c.header + c.body);
        EXPECT_EQ(readPnm(file.get()).samples, c.samples) << c.header;
    }
    // Every value of every depth: value x 255 / max, rounded half up.
    for (const uint32_t max : {1u, 2u, 100u, 256u, 1000u, 4095u, 65535u}) {
        // ASSERT stops at the first wrong value, which keeps a broken formula from printing tens
        // of thousands of failures.
        for (uint32_t v = 0; v <= max; ++v) {
            // Starting with 255.0 makes the division a floating-point one. For v = 1 and max = 2
            // it gives 127.5, which the next line turns into 128.
            const double exact = 255.0 * v / max;
            ASSERT_EQ(scaleSample(v, max), uint8_t(std::floor(exact + 0.5))) << v << "/" << max;
        }
    }
    // A maximum of 0 or above 65535 is corrupt.
    for (const std::string header : {"P5 1 1 0\nx", "P5 1 1 65536\nxx", "P6 1 1 99999999999\nxxx"}) {
        // The eleven-digit maximum saturates while being read and is still above 65535, so it is
        // refused like 65536.
        auto file = fileWith(header);
        try {
            (void)readPnm(file.get());
            ADD_FAILURE() << header;
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.message, messages::kCorruptInput.text) << header;
        }
    }
}

TEST(PnmReader, HashAfterWidthEndsTheLine) {
    // The '#' ends the width at 2, and "3 4" goes with the rest of that line. The height is
    // therefore the 1 on the next line.
    auto file = fileWith("P5\n2#3 4 is not the height\n1\n255\nab");
    const PnmImage image = readPnm(file.get());
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.samples, (std::vector<uint8_t>{'a', 'b'}));
}

TEST(PnmReader, ShortBodyLeavesZeros) {
    {
        auto file = fileWith("P5 2 2 255");  // end of file right after the maximum value
        const PnmImage image = readPnm(file.get());
        EXPECT_EQ(image.samples, (std::vector<uint8_t>{0, 0, 0, 0}));
    }
    {
        // Three of the six bytes are present, so the first pixel is complete and the second is
        // black.
        auto file = fileWith("P6 2 1 255\n\x05\x06\x07");
        const PnmImage image = readPnm(file.get());
        EXPECT_EQ(image.samples, (std::vector<uint8_t>{5, 6, 7, 0, 0, 0}));
    }
}

TEST(PnmReader, ZeroSizedImageIsAccepted) {
    // Zero sides are allowed in a PNM header, unlike the sizes given for a raw file, where zero is
    // an error.
    auto file = fileWith("P5 0 0 255\n");
    const PlanarImage image = testing::readPnmImage(file.get(), false);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_TRUE(image.samples.empty());
}

TEST(PnmReader, Refusals) {
    struct Case {
        std::string bytes;
        const char* message;
    };
    // An empty message marks input that is accepted; "P6 1 1 255 " passes because absent samples
    // count as zero. A wrong signature is reported as not PNM, while a fault after a good
    // signature is corrupt input. Huge numbers saturate instead of failing, so they end up as too
    // large.
    const Case cases[] = {
        {"", messages::kNotPnm.text},
        {"P", messages::kNotPnm.text},
        {"P3 1 1 255 0 0 0", messages::kNotPnm.text},
        {"P4 1 1 255 ", messages::kNotPnm.text},
        {"P7 1 1 255 ", messages::kNotPnm.text},
        {"p5 1 1 255 ", messages::kNotPnm.text},
        {" P5 1 1 255 ", messages::kNotPnm.text},
        {"P5", messages::kCorruptInput.text},
        {"P5 1", messages::kCorruptInput.text},
        {"P5 1 1", messages::kCorruptInput.text},
        {"P5 1 \f1 255 ", messages::kCorruptInput.text},  // a form feed where a number is due
        {"P5 1\f1 255 ", ""},  // right after digits it is the one character that ends the number
        {"P5 1 1 x", messages::kCorruptInput.text},
        {"P5 -1 1 255 ", messages::kCorruptInput.text},
        {"P5 65536 1 255 ", messages::kImageTooLarge},
        {"P6 1 65536 255 ", messages::kImageTooLarge},
        {"P5 99999999999999999999999 99999999999999999999 255 ", messages::kImageTooLarge},
        {"P5 65535 65535 255 ", messages::kImageTooLarge},  // buffers beyond 32-bit offsets
        {"P6 1 1 255 ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.bytes), c.message) << c.bytes;
}

TEST(ImageLimits, SizesThatFit) {
    EXPECT_TRUE(imageSizeFits(0, 0));
    EXPECT_TRUE(imageSizeFits(65535, 1));
    EXPECT_TRUE(imageSizeFits(1, 65535));
    // The product is 2145386496, just under 2147483648; the one in the next line is 2148532224.
    // Both sides are within 65535, so only the total size decides.
    EXPECT_TRUE(imageSizeFits(65535, 10912));   // 3 x 65536 x 10912 < 2^31
    EXPECT_FALSE(imageSizeFits(65535, 10923));  // 3 x 65536 x 10928 > 2^31 - 1
    EXPECT_FALSE(imageSizeFits(65536, 1));
    EXPECT_FALSE(imageSizeFits(-1, 1));
}

TEST(PnmReader, PlanarImageOfPgmAndPpm) {
    {
        auto file = fileWith("P5 3 1 255\n\x01\x02\x03");
        // Chroma sides are halved and rounded up: width 3 gives 2 and height 1 gives 1. The planes
        // are present even for a grey image.
        const PlanarImage image = testing::readPnmImage(file.get(), false);
        EXPECT_TRUE(image.grayscale);
        // Y, then two zero chroma planes of 2 x 1.
        EXPECT_EQ(image.samples, (std::vector<uint8_t>{1, 2, 3, 0, 0, 0, 0}));
    }
    {
        // Two white pixels: Y 255, chroma 128.
        auto file = fileWith("P6 2 1 255\n\xff\xff\xff\xff\xff\xff");
        const PlanarImage image = testing::readPnmImage(file.get(), false);
        EXPECT_FALSE(image.grayscale);
        EXPECT_EQ(image.samples, (std::vector<uint8_t>{255, 255, 128, 128}));
        // The first read has used up its file, so the same bytes are supplied again. With full
        // chroma each plane keeps the 2 x 1 size of the luma, giving 6 samples instead of 4.
        auto again = fileWith("P6 2 1 255\n\xff\xff\xff\xff\xff\xff");
        const PlanarImage full = testing::readPnmImage(again.get(), true);
        EXPECT_EQ(full.samples, (std::vector<uint8_t>{255, 255, 128, 128, 128, 128}));
    }
}

TEST(RawReader, SizesAndLayout) {
    // A 3 x 3 YUV 4:2:0 file is 9 + 4 + 4 bytes.
    std::string bytes;
    // Each byte is its index plus one, so a shifted or reordered read would show. The 20 bytes are
    // more than the 17 needed, and the surplus is ignored.
    for (int i = 0; i < 20; ++i) bytes += char(i + 1);
    {
        auto file = fileWith(bytes);
        const RawImage image = readRawImage(file.get(), 3, 3, false);
        EXPECT_FALSE(image.grayscale);
        // An ASSERT, since the loop below would index past the end of a shorter vector.
        ASSERT_EQ(image.samples.size(), 17u);
        for (int i = 0; i < 17; ++i) EXPECT_EQ(image.samples[i], i + 1);
    }
    {
        // -y reads the luma only.
        auto file = fileWith(bytes);
        const RawImage image = readRawImage(file.get(), 3, 3, true);
        EXPECT_TRUE(image.grayscale);
        ASSERT_EQ(image.samples.size(), 9u);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(image.samples[i], i + 1);
    }
    {
        auto file = fileWith("\x09\x08");  // short file
        // A 2 x 2 image needs 4 + 1 + 1 bytes; the four that are missing become zero.
        const RawImage image = readRawImage(file.get(), 2, 2, false);
        EXPECT_EQ(image.samples, (std::vector<uint8_t>{9, 8, 0, 0, 0, 0}));
    }
}

TEST(RawReader, RefusesAbsurdSizes) {
    struct Case {
        int64_t width, height;
        const char* message;
    };
    // Zero and negative sides are invalid, whereas a side above 65535 is too large. 40000 x 40000
    // has acceptable sides, but three bytes a pixel would make 4800000000, beyond 32-bit offsets.
    const Case cases[] = {
        {0, 5, messages::kInvalidRawSize.text},      {5, 0, messages::kInvalidRawSize.text},
        {-3, 5, messages::kInvalidRawSize.text},     {5, -2147483647 - 1, messages::kInvalidRawSize.text},
        {65536, 1, messages::kImageTooLarge},   {1, 2147483647, messages::kImageTooLarge},
        {40000, 40000, messages::kImageTooLarge},
    };
    for (const Case& c : cases) {
        auto file = fileWith("abc");
        try {
            readRawImage(file.get(), c.width, c.height, false);
            ADD_FAILURE() << c.width << "x" << c.height;
        } catch (const ProgramError& e) {
            EXPECT_EQ(e.message, c.message) << c.width << "x" << c.height;
        }
    }
}

TEST(Writers, OutputFormatOfTheName) {
    using F = ImageFormat;
    // An empty format means the name is refused. Only the last extension counts, in either case of
    // letters, and a dot in a directory name is not one. Names without an extension give PNM, and
    // raw output overrides whatever the name says.
    const struct {
        const char* path;
        bool rawOutput;
        std::optional<ImageFormat> format;
    } cases[] = {
        {"x.png", false, F::Png},   {"x.PNG", false, F::Png},     {"dir.d/x.png", false, F::Png},
        {"x.ppm", false, F::Pnm},   {"x.pgm", false, F::Pnm},     {"x.Pnm", false, F::Pnm},
        {"-", false, F::Pnm},       {"/dev/null", false, F::Pnm}, {"x", false, F::Pnm},
        {"dir.png/x", false, F::Pnm},
        {"x.jpg", false, {}},       {"x.webp", false, {}},        {"x.png.partial", false, {}},
        {"x.jpg", true, F::Raw},    {"x.png", true, F::Raw},      {"-", true, F::Raw},
    };
    for (const auto& c : cases) EXPECT_EQ(outputFormatOf(c.path, c.rawOutput), c.format) << c.path;
}

TEST(Writers, Headers) {
    auto out = emptyFile();
    writePnmHeader(out.get(), false, 2, 2);
    EXPECT_EQ(contentsOf(out.get()), "P6\n2 2\n255\n");
    auto grey = emptyFile();
    // 65535 is the longest side the readers accept, so this is the widest number such a header
    // needs.
    writePnmHeader(grey.get(), true, 640, 65535);
    EXPECT_EQ(contentsOf(grey.get()), "P5\n640 65535\n255\n");
}

}  // namespace
}  // namespace zavro
