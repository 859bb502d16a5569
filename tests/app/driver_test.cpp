/*
 * Checks the steps behind the program's two commands by calling them directly, without starting
 * the program. Contents go in through fileWith, results are read back with contentsOf, and a
 * failure arrives as a ProgramError whose text is compared with the shared messages. The Driver
 * tests follow settings from option words to the library's structure, and decoded planes to file
 * bytes. The Files tests cover the file layer under them: telling whether two paths name one file,
 * reporting a failed write, and starting an output again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/compress_options.h"
#include "app/driver.h"
#include "app/files.h"
#include "image/codec_error.h"
#include "image/test_files.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

using testing::contentsOf;
using testing::emptyFile;
using testing::fileWith;

// A run of the compress sequence on file contents; the error it ends with,
// or "" after success.
std::string compressError(const CompressSettings& s, const std::string& contents) {
    // The output is thrown away, since callers want only the message. An exception that is not a
    // ProgramError is not caught here and fails the test.
    auto in = fileWith(contents);
    auto out = emptyFile();
    try {
        compressStream(s, in.get(), out.get());
    } catch (const ProgramError& e) {
        return e.message;
    }
    return "";
}

TEST(Driver, FullChromaNeedsPpm) {
    CompressSettings s;
    s.encode.full_chroma = 1;
    EXPECT_EQ(compressError(s, "P5 2 2 255\nabcd"), messages::kFullChromaNeedsPpm);
    // The image is read first: a broken PGM reports its own fault.
    EXPECT_EQ(compressError(s, "P5 2 x"), messages::kCorruptInput.text);
    // Six bytes would fill a 2 x 2 picture in 4:2:0 (four luma samples, one of each chroma), so
    // the refusal is not about a short input.
    s.rawInput = true;
    s.rawWidth = 2;
    s.rawHeight = 2;
    EXPECT_EQ(compressError(s, "abcdef"), messages::kFullChromaNeedsPpm);
    // Raw input must be off again, or the P6 header would be read as samples. full_chroma is still
    // 1, so this run shows that a PPM is accepted with it.
    s.rawInput = false;
    EXPECT_EQ(compressError(s, "P6 1 1 255\nabc"), "");
}

// The library's settings say what the options say.
TEST(Driver, EncodeSettingsFollowTheOptions) {
    struct Case {
        std::vector<std::string> options;
        int quality, chromaOverride, lowContrast, edgePriority;
        zavro_optimise optimise;
    };
    // The first row holds the defaults, with -1 for no chroma quality given. The rows with -plc
    // 600 pin the order of options: a mode option after it puts the value back to 500, while a
    // -plc after the modes stays 600. Of -or and -ov, the last one given wins.
    const Case cases[] = {
        {{}, 40, -1, 500, 57, ZAVRO_OPTIMISE_NONE},
        {{"-q", "70", "-qc", "50", "-plc", "600", "-peq", "0"}, 70, 50, 600, 0, ZAVRO_OPTIMISE_NONE},
        {{"-plc", "0"}, 40, -1, 0, 57, ZAVRO_OPTIMISE_NONE},
        {{"-plc", "33554431"}, 40, -1, 33554431, 57, ZAVRO_OPTIMISE_NONE},
        {{"-plc", "600", "-or", "-ov"}, 40, -1, 500, 57, ZAVRO_OPTIMISE_VISUAL},
        {{"-or", "-ov", "-plc", "600"}, 40, -1, 600, 57, ZAVRO_OPTIMISE_VISUAL},
        {{"-ov", "-or"}, 40, -1, 500, 57, ZAVRO_OPTIMISE_MSE},
    };
    for (const Case& c : cases) {
        const auto options = testing::compressSettingsFor(c.options);
        ASSERT_TRUE(options.has_value());
        const zavro_encode_settings e = encodeSettingsFor(*options);
        EXPECT_EQ(e.quality, c.quality);
        EXPECT_EQ(e.chroma_override, c.chromaOverride);
        // The low-contrast value is not compared for the MSE mode, so the 500 in the last row has
        // no effect.
        if (c.optimise != ZAVRO_OPTIMISE_MSE) {
            EXPECT_EQ(e.low_contrast, c.lowContrast);
        }
        EXPECT_EQ(e.edge_priority, c.edgePriority);
        EXPECT_EQ(e.optimise, c.optimise);
    }
}

// A view of packed planes for writeDecodedImage.
zavro_image viewOf(zavro_pixel_format format, int width, int height, std::vector<uint8_t>& bytes) {
    // The view points into the caller's vector, which must outlive it. Another call with the same
    // vector refills it, and the earlier view must not be used after that.
    zavro_image image{};
    image.width = width;
    image.height = height;
    image.format = format;
    const size_t w = size_t(width), h = size_t(height);
    // Chroma sides round up: 3 x 3 luma gives 2 x 2 chroma planes, so 9 + 2 * 4 = 17 bytes.
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    bytes.resize(format == ZAVRO_RGB ? 3 * w * h : w * h + (format == ZAVRO_YUV420 ? 2 * cw * ch : 0));
    // As 29 is odd, the pattern runs through all 256 byte values before it repeats, so a shifted
    // row or swapped plane changes the output.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 29 + 3);
    image.planes[0] = bytes.data();
    image.strides[0] = format == ZAVRO_RGB ? 3 * w : w;
    if (format == ZAVRO_YUV420) {
        image.planes[1] = bytes.data() + w * h;
        image.planes[2] = bytes.data() + w * h + cw * ch;
        image.strides[1] = image.strides[2] = cw;
    }
    return image;
}

TEST(Driver, DecodedImageOutputs) {
    std::vector<uint8_t> bytes;
    const zavro_image grey = viewOf(ZAVRO_GREY, 3, 2, bytes);
    // Copied now because the later viewOf calls overwrite bytes.
    const std::string y(bytes.begin(), bytes.end());
    auto out = emptyFile();
    writeDecodedImage(grey, ImageFormat::Pnm, out.get());
    EXPECT_EQ(contentsOf(out.get()), "P5\n3 2\n255\n" + y);
    // With -yuv a greyscale stream gives the luma rows only.
    auto raw = emptyFile();
    writeDecodedImage(grey, ImageFormat::Raw, raw.get());
    EXPECT_EQ(contentsOf(raw.get()), y);

    const zavro_image planes = viewOf(ZAVRO_YUV420, 3, 3, bytes);
    auto yuv = emptyFile();
    writeDecodedImage(planes, ImageFormat::Raw, yuv.get());
    EXPECT_EQ(contentsOf(yuv.get()), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(bytes.size(), 17u);

    const zavro_image rgb = viewOf(ZAVRO_RGB, 5, 3, bytes);
    auto ppm = emptyFile();
    writeDecodedImage(rgb, ImageFormat::Pnm, ppm.get());
    EXPECT_EQ(contentsOf(ppm.get()), "P6\n5 3\n255\n" + std::string(bytes.begin(), bytes.end()));
}

// An empty picture still gets a header with its sides as they are, such as "0 7", and no samples
// follow. The vector is empty here, so planes[0] may be null.
TEST(Driver, EmptyDecodedImages) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 7}, std::pair{7, 0}}) {
        for (bool grey : {false, true}) {
            std::vector<uint8_t> bytes;
            const zavro_image image = viewOf(grey ? ZAVRO_GREY : ZAVRO_RGB, w, h, bytes);
            auto out = emptyFile();
            writeDecodedImage(image, ImageFormat::Pnm, out.get());
            EXPECT_EQ(contentsOf(out.get()), std::string(grey ? "P5\n" : "P6\n") +
                                                 std::to_string(w) + " " + std::to_string(h) +
                                                 "\n255\n");
            auto raw = emptyFile();
            writeDecodedImage(image, ImageFormat::Raw, raw.get());
            EXPECT_EQ(contentsOf(raw.get()), "");
        }
    }
}

TEST(Files, SameFileThroughLinks) {
    testing::ScratchDir dir;
    testing::writeFile(dir / "a", "x");
    // The same contents as "a", so a comparison of bytes instead of file identity would fail the
    // test below.
    testing::writeFile(dir / "b", "x");
    std::filesystem::create_hard_link(dir / "a", dir / "hard");
    std::filesystem::create_symlink(dir / "a", dir / "soft");
    EXPECT_TRUE(isSameFile(dir / "a", dir / "a"));
    EXPECT_TRUE(isSameFile(dir / "a", dir / "hard"));
    EXPECT_TRUE(isSameFile(dir / "soft", dir / "a"));
    EXPECT_TRUE(isSameFile((dir / "a").string(), (dir.path() / "." / "a").string()));
    EXPECT_FALSE(isSameFile(dir / "a", dir / "b"));
    EXPECT_FALSE(isSameFile(dir / "a", dir / "missing"));
    // A path that names no file is not the same file even as itself.
    EXPECT_FALSE(isSameFile(dir / "missing", dir / "missing"));
}

TEST(Files, FailedWritesAreReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OutputFile out("/dev/full");
    ASSERT_TRUE(out.isOpen());
    // These few bytes can wait in the stream's buffer, so the device's error may not show until
    // finish() flushes them. The call stands outside the try block: the error has to come from
    // finish().
    writePnmHeader(out.get(), true, 3, 2);
    try {
        out.finish();
        ADD_FAILURE() << "a write to a full device went unnoticed";
    } catch (const ProgramError& e) {
        EXPECT_EQ(e.message, messages::kWriteFailed.text);
    }
}

TEST(Files, ReopenDiscardsWhatWasWritten) {
    testing::ScratchDir dir;
    OutputFile out((dir / "out").string());
    // Longer than the final text on purpose of the check: a file that was only rewound would read
    // "final bytes".
    std::fputs("trial bytes", out.get());
    out.reopen();
    std::fputs("final", out.get());
    out.finish();
    EXPECT_EQ(testing::readFile(dir / "out"), "final");
}

}  // namespace
}  // namespace zavro
