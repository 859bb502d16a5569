#include <gtest/gtest.h>

#include <string>

#include "bitstream/stream_header.h"
#include "image/test_files.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

using testing::contentsOf;
using testing::emptyFile;
using testing::fileWith;

std::string bytesOf(const StreamHeader& h) { return std::string(h.begin(), h.end()); }

TEST(StreamHeader, DefaultColourEncodeOf640x480) {
    const StreamHeader expected = {0x5A, 0x45, 0x00, 0x3C, 0x36, 0x02, 0x80, 0x01, 0xE0};
    EXPECT_EQ(makeStreamHeader(4, 0, 0, 0, 0, 60, 0, 54, 640, 480), expected);
    auto out = emptyFile();
    writeStreamHeader(4, 0, 0, 0, 0, 60, 0, 54, 640, 480, out.get());
    EXPECT_EQ(contentsOf(out.get()), bytesOf(expected));
}

TEST(StreamHeader, FieldsRoundTrip) {
    struct Case {
        int variant, optimized, mseMode, orientation, grayscale, qualityIndex, fullChroma, chromaQp,
            width, height, lumaQp;
    };
    const Case cases[] = {
        {4, 0, 0, 0, 0, 60, 0, 54, 640, 480, 64},
        {0, 1, 1, 15, 1, 60, 1, 80, 65535, 1, 60},  // mseMode: lumaQp is qualityIndex
        {4, 1, 0, 9, 0, 0, 0, 0, 1, 65535, 16},
        {0, 0, 0, 6, 1, 100, 0, 17, 0, 0, 97},      // sizes of 0 are accepted
        {4, 0, 1, 0, 0, 37, 1, 45, 256, 255, 37},
    };
    for (const Case& c : cases) {
        auto file = emptyFile();
        writeStreamHeader(c.variant, c.optimized, c.mseMode, c.orientation, c.grayscale,
                          c.qualityIndex, c.fullChroma, c.chromaQp, c.width, c.height, file.get());
        std::fputc(0xA7, file.get());  // the first payload byte
        std::rewind(file.get());
        CodecState state;
        ASSERT_EQ(readStreamHeader(state, file.get()), 0);
        EXPECT_EQ(state.streamVariant, c.variant);
        EXPECT_EQ(state.optimized, c.optimized);
        EXPECT_EQ(state.mseMode, c.mseMode);
        EXPECT_EQ(state.orientation, c.orientation);
        EXPECT_EQ(state.grayscale, c.grayscale);
        EXPECT_EQ(state.qualityIndex, c.qualityIndex);
        EXPECT_EQ(state.lumaQp, c.lumaQp);
        EXPECT_EQ(state.fullChroma, c.fullChroma);
        EXPECT_EQ(state.chromaQp, c.chromaQp);
        EXPECT_EQ(state.width, c.width);
        EXPECT_EQ(state.height, c.height);
        // The reader stops right after byte 8.
        EXPECT_EQ(std::fgetc(file.get()), 0xA7);
    }
}

int readHeaderOf(const std::string& bytes) {
    auto file = fileWith(bytes);
    CodecState state;
    return readStreamHeader(state, file.get());
}

TEST(StreamHeader, Rejections) {
    const std::string valid("\x5A\x45\x00\x3C\x36\x02\x80\x01\xE0", 9);
    ASSERT_EQ(readHeaderOf(valid), 0);
    struct Change {
        int byte, value, result;
    };
    const Change changes[] = {
        {0, 0x5B, 1}, {0, 0x7A, 1}, {1, 0x41, 0}, {1, 0x42, 1}, {1, 0x43, 1}, {1, 0x44, 1},
        {1, 0x46, 1}, {1, 0x65, 1}, {2, 0x3F, 0}, {2, 0x40, 1}, {2, 0x80, 1}, {2, 0xFF, 1},
        {3, 0xE4, 0}, {3, 0x64, 0}, {3, 0x65, 1}, {3, 0x7F, 1}, {3, 0xE5, 1}, {4, 0x50, 0},
        {4, 0xD0, 0}, {4, 0x51, 1}, {4, 0xD1, 1}, {4, 0x7F, 1}, {5, 0xFF, 0}, {8, 0x00, 0},
    };
    for (const Change& c : changes) {
        std::string bytes = valid;
        bytes[c.byte] = char(c.value);
        EXPECT_EQ(readHeaderOf(bytes), c.result) << "byte " << c.byte << " = " << c.value;
    }
    // A file that ends anywhere inside the header, bytes 5 to 8 included.
    for (size_t length = 0; length < valid.size(); ++length)
        EXPECT_EQ(readHeaderOf(valid.substr(0, length)), 1) << "length " << length;
}

TEST(StreamHeader, FieldsReadBeforeAFailureStaySet) {
    auto file = fileWith(std::string("\x5A\x41\x2B\xE5", 4));  // qualityIndex 101
    CodecState state;
    EXPECT_EQ(readStreamHeader(state, file.get()), 1);
    EXPECT_EQ(state.streamVariant, 0);
    EXPECT_EQ(state.optimized, 1);
    EXPECT_EQ(state.orientation, 11);
    EXPECT_EQ(state.grayscale, 1);
    EXPECT_EQ(state.width, 0);
}

TEST(StreamHeader, ConformanceStreamsReadAndRewriteExactly) {
    for (const auto& v : vectors::kDecodeVectors) {
        const std::string stream =
            testing::readFile(std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/decode/" + v.stream);
        ASSERT_GE(stream.size(), 9u) << v.stream;
        auto file = fileWith(stream);
        CodecState s;
        ASSERT_EQ(readStreamHeader(s, file.get()), 0) << v.stream;
        const StreamHeader again =
            makeStreamHeader(s.streamVariant, s.optimized, s.mseMode, s.orientation, s.grayscale,
                             s.qualityIndex, s.fullChroma, s.chromaQp, s.width, s.height);
        EXPECT_EQ(bytesOf(again), stream.substr(0, 9)) << v.stream;
        EXPECT_EQ(s.grayscale != 0, std::string(v.image).ends_with(".pgm")) << v.stream;
        EXPECT_EQ(s.fullChroma != 0, v.yuv == nullptr) << v.stream;
    }
}

}  // namespace
}  // namespace zavro
