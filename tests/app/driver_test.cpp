#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/compress_options.h"
#include "app/driver.h"
#include "app/files.h"
#include "image/codec_error.h"
#include "image/colour.h"
#include "image/test_files.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

using testing::contentsOf;
using testing::emptyFile;
using testing::fileWith;

std::string vectorPath(const std::string& name) {
    return std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/encode/" + name;
}

// The options of every encode vector give the header its stream starts with.
TEST(Driver, EncodeVectorHeadersFollowFromTheOptions) {
    for (const auto& v : vectors::kEncodeVectors) {
        const auto parsed = testing::compressSettingsFor(v.options);
        ASSERT_TRUE(parsed.has_value()) << v.stream;
        const CompressSettings& settings = *parsed;

        const std::string stream = testing::readFile(vectorPath(v.stream));
        ASSERT_GE(stream.size(), 9u);
        auto input = fileWith(testing::readFile(vectorPath(v.input)));
        const PlanarImage image = readCompressInput(settings, input.get());
        CodecState state = compressStateFor(settings, image);
        int orientation = 0;
        if (settings.optimise) {
            setFinalPassParameters(state, settings);
            orientation = stream[2] & 15;  // the choice of the orientation search
        } else {
            setPlainPassParameters(state, settings);
        }
        const StreamHeader header = streamHeaderFor(state, orientation);
        EXPECT_EQ(std::string(header.begin(), header.end()), stream.substr(0, 9)) << v.stream;
    }
}

TEST(Driver, PassParameters) {
    CompressSettings s;  // defaults
    const PlanarImage image{640, 480, false, false, {}};
    CodecState state = compressStateFor(s, image);
    EXPECT_EQ(state.streamVariant, 4);
    EXPECT_EQ(state.paddedWidth, 640);
    EXPECT_EQ(state.chromaWidth, 320);
    setPlainPassParameters(state, s);
    EXPECT_EQ(state.lumaQp, 64);
    EXPECT_EQ(state.chromaQp, 54);
    EXPECT_EQ(state.lowContrastWeight, 32000);
    EXPECT_EQ(state.edgePriority, 43);
    const StreamHeader expected = {0x5A, 0x45, 0x00, 0x3C, 0x36, 0x02, 0x80, 0x01, 0xE0};
    EXPECT_EQ(streamHeaderFor(state, 0), expected);

    // -or: variant 0; the trials and the final pass code luma with qualityIndex.
    s.optimise = true;
    s.mseMode = true;
    s.lowContrastWeight = 0;
    s.chromaQp = 62;
    state = compressStateFor(s, image);
    EXPECT_EQ(state.streamVariant, 0);
    setTrialParameters(state, s);
    EXPECT_EQ(state.lumaQp, 60);
    EXPECT_EQ(state.optimized, 0);
    EXPECT_EQ(state.mseMode, 0);
    EXPECT_EQ(state.lowContrastWeight, 0);
    setFinalPassParameters(state, s);
    EXPECT_EQ(state.lumaQp, 60);
    EXPECT_EQ(state.optimized, 1);
    EXPECT_EQ(state.mseMode, 1);
    EXPECT_EQ(streamHeaderFor(state, 9)[0], 0x5A);
    EXPECT_EQ(streamHeaderFor(state, 9)[1], 0x41);
    EXPECT_EQ(streamHeaderFor(state, 9)[2], 0x39);

    // -ov: trials as above, the final pass with the table value and weight.
    s.mseMode = false;
    s.lowContrastWeight = 32000;
    s.chromaQp = 54;
    state = compressStateFor(s, image);
    setTrialParameters(state, s);
    EXPECT_EQ(state.lumaQp, 60);
    EXPECT_EQ(state.lowContrastWeight, 0);
    setFinalPassParameters(state, s);
    EXPECT_EQ(state.lumaQp, 64);
    EXPECT_EQ(state.lowContrastWeight, 32000);
    EXPECT_EQ(streamHeaderFor(state, 0)[2], 0x20);
}

TEST(Driver, FullChromaNeedsPpm) {
    CompressSettings s;
    s.fullChroma = true;
    auto pgm = fileWith("P5 2 2 255\nabcd");
    try {
        readCompressInput(s, pgm.get());
        ADD_FAILURE();
    } catch (const CodecError& e) {
        EXPECT_EQ(e.message, messages::kFullChromaNeedsPpm);
    }
    // The image is read first: a broken PGM reports its own fault.
    auto broken = fileWith("P5 2 x");
    try {
        readCompressInput(s, broken.get());
        ADD_FAILURE();
    } catch (const CodecError& e) {
        EXPECT_EQ(e.message, messages::kCorruptInput);
    }
    s.rawInput = true;
    s.rawWidth = 2;
    s.rawHeight = 2;
    auto yuv = fileWith("abcdef");
    try {
        readCompressInput(s, yuv.get());
        ADD_FAILURE();
    } catch (const CodecError& e) {
        EXPECT_EQ(e.message, messages::kFullChromaNeedsPpm);
    }
    s.rawInput = false;
    auto ppm = fileWith("P6 1 1 255\nabc");
    EXPECT_EQ(readCompressInput(s, ppm.get()).samples.size(), 3u);
}

TEST(Driver, SourcesArePaddedVariants) {
    CompressSettings s;
    auto file = fileWith("P5 3 2 255\nabcdef");
    const PlanarImage image = readCompressInput(s, file.get());
    const CodecState state = compressStateFor(s, image);
    const auto one = prepareSources(state, image, false);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].size(), 3u * 256);
    EXPECT_EQ(one[0][0], 'a');
    EXPECT_EQ(one[0][15], 'c');
    EXPECT_EQ(one[0][255], 'f');
    const auto four = prepareSources(state, image, true);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3][0], 'f');
    EXPECT_EQ(four[1][0], 'd');
    EXPECT_EQ(four[2][0], 'c');
}

// A decoded state with the given planes filled from a pattern.
CodecState decodedState(int width, int height, bool grayscale, bool fullChroma) {
    CodecState state;
    state.width = width;
    state.height = height;
    state.grayscale = grayscale;
    state.fullChroma = fullChroma;
    computeGeometry(state);
    allocateCodecPlanes(state);
    for (size_t i = 0; i < state.reconBuffer.size(); ++i) state.reconBuffer[i] = uint8_t(i * 29 + 3);
    return state;
}

TEST(Driver, DecodedImageOutputs) {
    {
        const CodecState grey = decodedState(3, 2, true, false);
        auto out = emptyFile();
        writeDecodedImage(grey, false, out.get());
        const std::string y(reinterpret_cast<const char*>(grey.lumaPlane), 48);
        EXPECT_EQ(contentsOf(out.get()), "P5\n3 2\n255\n" + y.substr(0, 3) + y.substr(16, 3));
        // With -yuv a greyscale stream gives the luma rows only.
        auto raw = emptyFile();
        writeDecodedImage(grey, true, raw.get());
        EXPECT_EQ(contentsOf(raw.get()), y.substr(0, 3) + y.substr(16, 3));
    }
    {
        const CodecState colour = decodedState(3, 3, false, false);
        auto raw = emptyFile();
        writeDecodedImage(colour, true, raw.get());
        EXPECT_EQ(contentsOf(raw.get()).size(), 17u);
    }
    for (bool full : {false, true}) {
        const CodecState colour = decodedState(5, 3, false, full);
        auto out = emptyFile();
        writeDecodedImage(colour, false, out.get());
        std::vector<uint8_t> rgb(45);
        if (full)
            yccToRgb444(colour.lumaPlane, rgb.data(), 16, 16, 5, 3);
        else
            yccToRgb420(colour.lumaPlane, rgb.data(), 16, 16, 5, 3);
        EXPECT_EQ(contentsOf(out.get()),
                  "P6\n5 3\n255\n" + std::string(rgb.begin(), rgb.end())) << full;
    }
}

TEST(Driver, EmptyDecodedImages) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{0, 7}, std::pair{7, 0}}) {
        for (bool grey : {false, true}) {
            const CodecState state = decodedState(w, h, grey, false);
            auto out = emptyFile();
            writeDecodedImage(state, false, out.get());
            EXPECT_EQ(contentsOf(out.get()), std::string(grey ? "P5\n" : "P6\n") +
                                                 std::to_string(w) + " " + std::to_string(h) +
                                                 "\n255\n");
            auto raw = emptyFile();
            writeDecodedImage(state, true, raw.get());
            EXPECT_EQ(contentsOf(raw.get()), "");
        }
    }
}

TEST(Files, SameFileThroughLinks) {
    testing::ScratchDir dir;
    testing::writeFile(dir / "a", "x");
    testing::writeFile(dir / "b", "x");
    std::filesystem::create_hard_link(dir / "a", dir / "hard");
    std::filesystem::create_symlink(dir / "a", dir / "soft");
    EXPECT_TRUE(isSameFile(dir / "a", dir / "a"));
    EXPECT_TRUE(isSameFile(dir / "a", dir / "hard"));
    EXPECT_TRUE(isSameFile(dir / "soft", dir / "a"));
    EXPECT_TRUE(isSameFile((dir / "a").string(), (dir.path() / "." / "a").string()));
    EXPECT_FALSE(isSameFile(dir / "a", dir / "b"));
    EXPECT_FALSE(isSameFile(dir / "a", dir / "missing"));
    EXPECT_FALSE(isSameFile(dir / "missing", dir / "missing"));
}

TEST(Files, FailedWritesAreReported) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    OutputFile out("/dev/full");
    ASSERT_TRUE(out.isOpen());
    writePnmHeader(out.get(), true, 3, 2);
    try {
        out.finish();
        ADD_FAILURE() << "a write to a full device went unnoticed";
    } catch (const CodecError& e) {
        EXPECT_EQ(e.message, messages::kWriteFailed);
    }
}

TEST(Files, ReopenDiscardsWhatWasWritten) {
    testing::ScratchDir dir;
    OutputFile out((dir / "out").string());
    std::fputs("trial bytes", out.get());
    out.reopen();
    std::fputs("final", out.get());
    out.finish();
    EXPECT_EQ(testing::readFile(dir / "out"), "final");
}

}  // namespace
}  // namespace zavro
