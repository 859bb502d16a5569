// Chroma-only encoder passes over crops of the colour sample photograph, and
// the decoder run over their payload, for the chroma encoder tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/arith_coder.h"
#include "image/test_files.h"
#include "image/test_frame.h"
#include "encoder/chroma_plane.h"
#include "image/colour.h"
#include "image/planar_image.h"
#include "app/image_files.h"
#include "image/planes.h"
#include "syntax/chroma_layer.h"
#include "syntax/coding_pass.h"

namespace zavro::testing {

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> samples;  // R G B, rows of 3 x width bytes
};

// A PPM file (path relative to the repository root); empty when unreadable.
inline RgbImage loadPpm(const std::string& relative) {
    std::FILE* in = std::fopen(sourcePath(relative).c_str(), "rb");
    if (!in) return {};
    const PnmImage image = readPnm(in);
    std::fclose(in);
    if (!image.colour) return {};
    return RgbImage{image.width, image.height, image.samples};
}

inline RgbImage cropRgb(const RgbImage& image, int x0, int y0, int w, int h) {
    RgbImage out{w, h, std::vector<uint8_t>(size_t(3) * size_t(w) * size_t(h))};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < 3 * w; ++c)
            out.samples[size_t(r) * size_t(3 * w) + size_t(c)] =
                image.samples[size_t(y0 + r) * size_t(3 * image.width) + size_t(3 * x0 + c)];
    return out;
}

// The settings one chroma pass reads from its parameters.
struct ChromaSettings {
    bool fullChroma = false;
    int chromaQp = 54;
    int lowContrastWeight = 32000;
    int optimized = 0;
    int mseMode = 0;
    int orientationTrial = 0;
};

// The coding parameters a chroma pass with these settings reads.
inline CodingParams chromaParamsOf(const ChromaSettings& s) {
    CodingParams params;
    params.fullChroma = s.fullChroma;
    params.chromaQp = s.chromaQp;
    params.lowContrastWeight = s.lowContrastWeight;
    params.optimized = s.optimized;
    params.mseMode = s.mseMode;
    params.orientationTrial = s.orientationTrial;
    return params;
}

// The padded source buffer (packed layout: luma, Cb at P, Cr at P + K) of an
// RGB image, converted as the compressor converts a PPM.
inline std::vector<uint8_t> chromaSource(const FrameGeometry& geometry, bool fullChroma, const RgbImage& image) {
    const size_t w = size_t(image.width), h = size_t(image.height);
    const size_t cw = visibleChromaWidth(w, fullChroma);
    const size_t ch = visibleChromaHeight(h, fullChroma);
    std::vector<uint8_t> planar(w * h + 2 * cw * ch, 0);
    if (fullChroma)
        rgbToYcc444(image.samples.data(), planar.data(), w, h);
    else
        rgbToYcc420(image.samples.data(), planar.data(), w, h);
    std::vector<uint8_t> source(3 * geometry.planeSize(), 0);
    uint8_t* buffers[1] = {source.data()};
    preparePlanes(planar.data(), image.width, image.height, std::span<uint8_t* const>(buffers, 1),
                  geometry.paddedWidth, geometry.paddedHeight, false, fullChroma);
    return source;
}

struct ChromaCoding {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> cb;  // K bytes
    std::vector<uint8_t> cr;  // K bytes
    std::vector<ChromaBlockInfo> records;
};

inline void keepPlanes(const TestFrame& frame, ChromaCoding& result) {
    const size_t k = frame.geometry.chromaPlaneSize();
    result.cb.assign(frame.picture.cb.data, frame.picture.cb.data + k);
    result.cr.assign(frame.picture.cr.data, frame.picture.cr.data + k);
    result.records.assign(frame.maps.chromaBlocks.data(),
                          frame.maps.chromaBlocks.data() + frame.geometry.chromaBlockCount());
}

// A complete pass that codes only the chroma planes of the image.
inline ChromaCoding encodeChromaOnly(const RgbImage& image, const ChromaSettings& settings) {
    TestFrame frame(image.width, image.height, settings.fullChroma);
    const CodingParams params = chromaParamsOf(settings);
    const std::vector<uint8_t> source = chromaSource(frame.geometry, settings.fullChroma, image);
    auto pass = std::make_unique<CodingPass>();
    pass->models.resetAllModels();
    resetEncoder(pass->encoder);
    ByteSink out;
    encodeChromaPlanes(frame.picture, frame.maps, params, formatSearch(params.optimized != 0), *pass, source.data(), &out);
    finishEncoder(pass->encoder, &out);
    ChromaCoding result;
    result.payload = out.bytes;
    keepPlanes(frame, result);
    return result;
}

// Decodes a chroma-only payload with a fresh decoder and the pass's
// parameters (encoder and decoder infer flat positions by one rule).
inline ChromaCoding decodeChromaOnly(const std::vector<uint8_t>& payload, int32_t width,
                                     int32_t height, const ChromaSettings& settings) {
    TestFrame frame(width, height, settings.fullChroma);
    auto pass = std::make_unique<CodingPass>();
    pass->models.resetAllModels();
    ByteSource in(payload);
    startDecoder(pass->decoder, &in);
    decodeChromaPlanes(frame.picture, frame.maps, chromaParamsOf(settings), *pass);
    ChromaCoding result;
    keepPlanes(frame, result);
    return result;
}

}  // namespace zavro::testing
