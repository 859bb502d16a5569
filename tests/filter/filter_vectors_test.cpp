// The post-filters against the conformance vectors: the reconstruction
// before filtering (recon) is filtered, mirrored back and written as the
// decoder writes it, and must equal the decoder outputs byte for byte. The
// optimised-stream filter and the alternate filter read no block records,
// so they are checked from the reconstruction alone; the deblocking filter
// needs the records of a decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/stream_header.h"
#include "filter/alternate_filter.h"
#include "filter/deblock.h"
#include "filter/optimised_filter.h"
#include "api/codec_run.h"
#include "api/coding_stages.h"
#include "image/colour.h"
#include "image/planes.h"
#include "syntax/chroma_layer.h"
#include "syntax/coding_pass.h"
#include "syntax/luma_layer.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

std::string vectorPath(const char* name) { return std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/decode/" + name; }

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The header of a stream and its picture with its unfiltered
// reconstruction loaded.
bool loadReconstruction(const vectors::DecodeVector& v, DecodedPicture& s) {
    const std::vector<uint8_t> stream = readFile(vectorPath(v.stream));
    ByteSource in(stream);
    if (!readStreamHeader(in, s.params, s.geometry)) return false;
    s.picture.allocate(s.geometry);
    const std::vector<uint8_t> recon = readFile(vectorPath(v.recon));
    const size_t p = s.geometry.planeSize(), k = s.geometry.chromaPlaneSize();
    if (recon.size() != p + (s.params.grayscale ? 0 : 2 * k)) return false;
    std::copy(recon.begin(), recon.begin() + p, s.picture.luma.data);
    if (!s.params.grayscale) {
        std::copy(recon.begin() + p, recon.begin() + p + k, s.picture.cb.data);
        std::copy(recon.begin() + p + k, recon.end(), s.picture.cr.data);
    }
    return true;
}

// What the decoder writes after the post-filter: the flips undone, then a
// PGM or PPM image, or the raw planes.
std::vector<uint8_t> imageFile(const DecodedPicture& s) {
    std::vector<uint8_t> out;
    const std::string header = (s.params.grayscale ? "P5\n" : "P6\n") + std::to_string(s.geometry.width) + " " +
                               std::to_string(s.geometry.height) + "\n255\n";
    out.assign(header.begin(), header.end());
    if (s.params.grayscale) {
        for (int r = 0; r < s.geometry.height; ++r)
            out.insert(out.end(), s.picture.luma.data + size_t(r) * s.geometry.paddedWidth,
                       s.picture.luma.data + size_t(r) * s.geometry.paddedWidth + s.geometry.width);
        return out;
    }
    std::vector<uint8_t> rgb(3 * s.geometry.planeSize());
    if (s.params.fullChroma)
        yccToRgb444(s.picture.luma.data, rgb.data(), s.geometry.paddedWidth, s.geometry.paddedHeight, s.geometry.width,
                    s.geometry.height);
    else
        yccToRgb420(s.picture.luma.data, rgb.data(), s.geometry.paddedWidth, s.geometry.paddedHeight, s.geometry.width,
                    s.geometry.height);
    out.insert(out.end(), rgb.begin(), rgb.begin() + 3 * size_t(s.geometry.width) * s.geometry.height);
    return out;
}

std::vector<uint8_t> rawPlanes(const DecodedPicture& s) {
    std::vector<uint8_t> out;
    for (int r = 0; r < s.geometry.height; ++r)
        out.insert(out.end(), s.picture.luma.data + size_t(r) * s.geometry.paddedWidth,
                   s.picture.luma.data + size_t(r) * s.geometry.paddedWidth + s.geometry.width);
    if (s.params.grayscale) return out;
    const int cw = (s.geometry.width + 1) / 2, ch = (s.geometry.height + 1) / 2, stride = s.geometry.paddedWidth / 2;
    for (const uint8_t* plane : {s.picture.cb.data, s.picture.cr.data})
        for (int r = 0; r < ch; ++r)
            out.insert(out.end(), plane + size_t(r) * stride, plane + size_t(r) * stride + cw);
    return out;
}

void undoFlips(DecodedPicture& s) {
    undoLumaFlips(s.picture, s.geometry, s.params);
    if (!s.params.grayscale) undoChromaFlips(s.picture, s.geometry, s.params);
}

TEST(FilterVectors, OptimisedStreamFilter) {
    int checked = 0;
    for (const auto& v : vectors::kDecodeVectors) {
        DecodedPicture s;
        ASSERT_TRUE(loadReconstruction(v, s)) << v.stream;
        if (!s.params.optimized) continue;
        filterOptimisedPicture(s.picture, s.params, s.params.qualityIndex);
        undoFlips(s);
        // -ad makes no difference for an optimised stream.
        const std::vector<uint8_t> image = imageFile(s);
        EXPECT_TRUE(image == readFile(vectorPath(v.image))) << v.stream;
        EXPECT_TRUE(image == readFile(vectorPath(v.imageAd))) << v.stream;
        if (v.yuv != nullptr) {
            EXPECT_TRUE(rawPlanes(s) == readFile(vectorPath(v.yuv))) << v.stream;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(FilterVectors, AlternateFilter) {
    int checked = 0;
    for (const auto& v : vectors::kDecodeVectors) {
        DecodedPicture s;
        ASSERT_TRUE(loadReconstruction(v, s)) << v.stream;
        if (s.params.optimized) continue;
        filterAlternatePicture(s.picture, s.params, s.params.qualityIndex);
        undoFlips(s);
        EXPECT_TRUE(imageFile(s) == readFile(vectorPath(v.imageAd))) << v.stream;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Decodes the stream into the picture and its block maps through the
// library's stages, without the post-filter.
bool decodeVector(const vectors::DecodeVector& v, DecodedPicture& s, BlockMaps& maps) {
    const std::vector<uint8_t> stream = readFile(vectorPath(v.stream));
    ByteSource in(stream);
    if (!readStreamHeader(in, s.params, s.geometry)) return false;
    allocateFrame(s.geometry, s.picture, maps);
    runDecodePass(s.picture, maps, s.params, in);
    return true;
}

TEST(FilterVectors, DeblockingFilter) {
    int checked = 0;
    for (const auto& v : vectors::kDecodeVectors) {
        DecodedPicture s;
        BlockMaps maps;
        ASSERT_TRUE(decodeVector(v, s, maps)) << v.stream;
        if (s.params.optimized) continue;
        deblockPicture(s.picture, maps, s.params, s.params.qualityIndex);
        undoFlips(s);
        EXPECT_TRUE(imageFile(s) == readFile(vectorPath(v.image))) << v.stream;
        if (v.yuv != nullptr) {
            EXPECT_TRUE(rawPlanes(s) == readFile(vectorPath(v.yuv))) << v.stream;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace zavro
