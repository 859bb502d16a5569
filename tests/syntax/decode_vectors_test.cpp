// The luma and chroma decoders against the conformance vectors: every stream
// decodes to its listed reconstruction (padded luma plane, then Cb and Cr),
// before any post-filter and orientation flip. Damaged streams decode in
// bounded time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/stream_header.h"
#include "api/codec_run.h"
#include "api/coding_stages.h"
#include "syntax/chroma_layer.h"
#include "syntax/coding_pass.h"
#include "syntax/luma_layer.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

const std::string kDir = std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/decode/";

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Decodes a whole stream held in memory through the library's stages (the
// header, the picture and maps it describes, the decode pass), without the
// post-filter. Empty when the header is rejected.
std::optional<DecodedPicture> decodeStream(const std::vector<uint8_t>& bytes) {
    ByteSource in(bytes);
    DecodedPicture d;
    if (!readStreamHeader(in, d.params, d.geometry)) return std::nullopt;
    BlockMaps maps;
    allocateFrame(d.geometry, d.picture, maps);
    runDecodePass(d.picture, maps, d.params, in);
    return d;
}

std::vector<uint8_t> reconOf(const DecodedPicture& s) {
    std::vector<uint8_t> out(s.picture.luma.data, s.picture.luma.data + s.geometry.planeSize());
    if (!s.params.grayscale) {
        out.insert(out.end(), s.picture.cb.data, s.picture.cb.data + s.geometry.chromaPlaneSize());
        out.insert(out.end(), s.picture.cr.data, s.picture.cr.data + s.geometry.chromaPlaneSize());
    }
    return out;
}

TEST(DecodeVectors, ReconstructionsMatch) {
    ASSERT_EQ(vectors::kDecodeVectors.size(), 30u);
    for (const vectors::DecodeVector& v : vectors::kDecodeVectors) {
        SCOPED_TRACE(v.stream);
        const auto state = decodeStream(readFile(kDir + v.stream));
        ASSERT_TRUE(state.has_value());
        const auto expected = readFile(kDir + v.recon);
        const auto got = reconOf(*state);
        ASSERT_EQ(got.size(), expected.size());
        size_t first = 0;
        while (first < got.size() && got[first] == expected[first]) ++first;
        EXPECT_EQ(first, got.size()) << "first difference at byte " << first << " of " << got.size() << " (luma plane "
                                     << state->geometry.planeSize() << " bytes)";
    }
}

// Truncated, bit-flipped and header-only streams decode to some picture.
TEST(DecodeVectors, DamagedStreamsDecode) {
    const auto& list = vectors::kDecodeVectors;
    uint32_t seed = 1;
    for (size_t n = 0; n < list.size(); n += 3) {
        const auto bytes = readFile(kDir + list[n].stream);
        SCOPED_TRACE(list[n].stream);
        for (size_t cut : {size_t(9), size_t(10), 9 + (bytes.size() - 9) / 3, bytes.size() - 1}) {
            EXPECT_TRUE(decodeStream(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)).has_value());
        }
        for (int flip = 0; flip < 4; ++flip) {
            auto damaged = bytes;
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                const size_t at = 9 + (seed >> 8) % (damaged.size() - 9);
                damaged[at] ^= uint8_t(1u << ((seed >> 4) & 7));
            }
            EXPECT_TRUE(decodeStream(damaged).has_value());
        }
        // A payload of all ones and of all zeros.
        for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
            auto damaged = bytes;
            std::fill(damaged.begin() + 9, damaged.end(), fill);
            EXPECT_TRUE(decodeStream(damaged).has_value());
        }
    }
    EXPECT_FALSE(decodeStream({0x5A, 0x41, 0x00}).has_value());
    // Zero-sized pictures have no blocks at all.
    const auto empty = decodeStream({0x5A, 0x45, 0x00, 0x3C, 0x36, 0, 0, 0, 0});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->geometry.planeSize(), 0u);
}

}  // namespace
}  // namespace zavro
