/*
 * Checks the nine-byte stream header in both directions: fields written to bytes, bytes read back
 * into CodingParams and FrameGeometry, and headers of stored streams rebuilt exactly. The tests
 * work on ByteSink and ByteSource objects in memory; the last one first loads its streams from the
 * source tree. Bad headers are made by changing one byte of a valid header or by cutting it short.
 */
#include <gtest/gtest.h>

#include <string>

#include "bitstream/stream_header.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/test_files.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

std::string bytesOf(const StreamHeaderBytes& h) { return std::string(h.begin(), h.end()); }

// The aggregate is filled by position, so the arguments must keep the member order of
// StreamHeader; two swapped ints would still compile.
StreamHeader headerOf(int variant, int optimized, int mseMode, int orientation, int grayscale,
                      int qualityIndex, int fullChroma, int chromaQp, int width, int height) {
    return StreamHeader{variant,    optimized, mseMode, orientation, grayscale,
                        qualityIndex, fullChroma, chromaQp, width,       height};
}

TEST(StreamHeader, DefaultColourEncodeOf640x480) {
    // 0x3C is the quality index 60 and 0x36 the chroma QP 54. The last four bytes are the sizes,
    // high byte first: 0x0280 is 640 and 0x01E0 is 480.
    const StreamHeaderBytes expected = {0x5A, 0x45, 0x00, 0x3C, 0x36, 0x02, 0x80, 0x01, 0xE0};
    const StreamHeader header = headerOf(4, 0, 0, 0, 0, 60, 0, 54, 640, 480);
    EXPECT_EQ(headerBytes(header), expected);
    ByteSink out;
    writeStreamHeader(header, out);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST(StreamHeader, FieldsRoundTrip) {
    struct Case {
        // lumaQp is an expected result and is not passed to headerOf: the reader has to derive it
        // from the quality index and mseMode.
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
        ByteSink out;
        writeStreamHeader(headerOf(c.variant, c.optimized, c.mseMode, c.orientation, c.grayscale,
                                   c.qualityIndex, c.fullChroma, c.chromaQp, c.width, c.height),
                          out);
        out.put(0xA7);  // the first payload byte
        ByteSource file(out.bytes);
        CodingParams params;
        FrameGeometry geometry;
        ASSERT_TRUE(readStreamHeader(file, params, geometry));
        EXPECT_EQ(params.streamVariant, c.variant);
        EXPECT_EQ(params.optimized, c.optimized);
        EXPECT_EQ(params.mseMode, c.mseMode);
        EXPECT_EQ(params.orientation, c.orientation);
        EXPECT_EQ(params.grayscale, c.grayscale);
        EXPECT_EQ(params.qualityIndex, c.qualityIndex);
        EXPECT_EQ(params.lumaQp, c.lumaQp);
        EXPECT_EQ(params.fullChroma, c.fullChroma);
        EXPECT_EQ(params.chromaQp, c.chromaQp);
        EXPECT_EQ(geometry.width, c.width);
        EXPECT_EQ(geometry.height, c.height);
        // The geometry of that size and chroma layout.
        EXPECT_EQ(geometry.paddedHeight, padTo16(c.height));
        EXPECT_EQ(geometry.chromaWidth, c.fullChroma ? padTo16(c.width) : padTo16(c.width) / 2);
        // The reader stops right after byte 8.
        EXPECT_EQ(file.get(), 0xA7);
    }
}

// Gives 0 for an accepted header and 1 for a refused one, to match the result column of the table
// in Rejections.
int readHeaderOf(const std::string& bytes) {
    ByteSource in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    CodingParams params;
    FrameGeometry geometry;
    return readStreamHeader(in, params, geometry) ? 0 : 1;
}

TEST(StreamHeader, Rejections) {
    // The explicit length is needed because byte 2 is zero; without it the string would end after
    // two bytes.
    const std::string valid("\x5A\x45\x00\x3C\x36\x02\x80\x01\xE0", 9);
    ASSERT_EQ(readHeaderOf(valid), 0);
    struct Change {
        int byte, value, result;
    };
    // Rows sit on both sides of a limit. Byte 3 passes at 0x64 (100) and fails at 0x65 (101), and
    // its top bit does not count towards the limit, so 0xE4 passes and 0xE5 fails. Byte 4 does the
    // same around 0x50 (80).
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
    // 0xE5 is the top bit, read as grayscale, plus 0x65, which is 101. The low four bits of 0x2B
    // give orientation 11.
    const uint8_t bytes[] = {0x5A, 0x41, 0x2B, 0xE5};  // qualityIndex 101
    ByteSource in(bytes, sizeof bytes);
    CodingParams params;
    FrameGeometry geometry;
    EXPECT_FALSE(readStreamHeader(in, params, geometry));
    EXPECT_EQ(params.streamVariant, 0);
    EXPECT_EQ(params.optimized, 1);
    EXPECT_EQ(params.orientation, 11);
    EXPECT_EQ(params.grayscale, 1);
    // The size bytes come after the one that fails, so the geometry keeps its initial width.
    EXPECT_EQ(geometry.width, 0);
}

TEST(StreamHeader, ConformanceStreamsReadAndRewriteExactly) {
    for (const auto& v : vectors::kDecodeVectors) {
        const std::string stream =
            testing::readFile(std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/decode/" + v.stream);
        ASSERT_GE(stream.size(), 9u) << v.stream;
        ByteSource in(reinterpret_cast<const uint8_t*>(stream.data()), stream.size());
        CodingParams params;
        FrameGeometry geometry;
        ASSERT_TRUE(readStreamHeader(in, params, geometry)) << v.stream;
        // Any header bit that reading drops or writing sets differently shows up here as a
        // mismatch with the stored stream.
        const StreamHeaderBytes again = headerBytes(streamHeaderOf(params, geometry, params.orientation));
        EXPECT_EQ(bytesOf(again), stream.substr(0, 9)) << v.stream;
        EXPECT_EQ(params.grayscale != 0, std::string(v.image).ends_with(".pgm")) << v.stream;
        // The vectors without a yuv entry must be exactly the full-chroma ones.
        EXPECT_EQ(params.fullChroma != 0, v.yuv == nullptr) << v.stream;
    }
}

}  // namespace
}  // namespace zavro
