// Runs of the luma encoder and decoder over small greyscale images, for the
// encoder tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/codec_run.h"
#include "bitstream/arith_coder.h"
#include "image/test_files.h"
#include "image/test_frame.h"
#include "encoder/luma_plane.h"
#include "app/image_files.h"
#include "image/planar_image.h"
#include "image/planes.h"
#include "predict/quant_tables.h"
#include "syntax/coding_pass.h"
#include "syntax/luma_layer.h"

namespace zavro::testing {

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> samples;  // rows of width bytes
};

// A PGM file (path relative to the repository root).
inline GreyImage loadPgm(const std::string& relative) {
    std::FILE* in = std::fopen(sourcePath(relative).c_str(), "rb");
    if (!in) return {};
    const PnmImage image = readPnm(in);
    std::fclose(in);
    return GreyImage{image.width, image.height, image.samples};
}

// The w x h crop at (x0, y0).
inline GreyImage crop(const GreyImage& image, int x0, int y0, int w, int h) {
    GreyImage out{w, h, std::vector<uint8_t>(size_t(w) * size_t(h))};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            out.samples[size_t(r) * size_t(w) + size_t(c)] =
                image.samples[size_t(y0 + r) * size_t(image.width) + size_t(x0 + c)];
    return out;
}

// The settings one luma pass reads from its parameters.
struct LumaSettings {
    int qualityIndex = 60;
    int lumaQp = 64;
    int lowContrastWeight = 32000;
    int edgePriority = 43;
    int optimized = 0;
    int mseMode = 0;
    int streamVariant = 4;
};

// The settings of a greyscale luma pass as the library's stages make them
// from encoder settings: the pass that writes the stream, or (trial) an
// orientation trial of the run.
inline LumaSettings lumaPassOf(const EncoderSettings& settings, bool trial = false) {
    const CodingParams final = codingParamsOf(settings, true, false);
    const CodingParams params = trial ? trialParamsOf(final) : final;
    LumaSettings s;
    s.qualityIndex = params.qualityIndex;
    s.lumaQp = params.lumaQp;
    s.lowContrastWeight = params.lowContrastWeight;
    s.edgePriority = params.edgePriority;
    s.optimized = params.optimized;
    s.mseMode = params.mseMode;
    s.streamVariant = params.streamVariant;
    return s;
}

// The coding parameters of a greyscale luma pass with these settings.
inline CodingParams paramsOf(const LumaSettings& s) {
    CodingParams params;
    params.grayscale = 1;
    params.qualityIndex = s.qualityIndex;
    params.lumaQp = s.lumaQp;
    params.lowContrastWeight = s.lowContrastWeight;
    params.edgePriority = s.edgePriority;
    params.optimized = s.optimized;
    params.mseMode = s.mseMode;
    params.streamVariant = s.streamVariant;
    return params;
}

// The padded source buffers of an image: variant 0, or all four orientation
// variants.
inline std::vector<std::vector<uint8_t>> sourceVariants(const FrameGeometry& geometry, const GreyImage& image,
                                                        bool allVariants) {
    std::vector<std::vector<uint8_t>> buffers(allVariants ? 4 : 1,
                                              std::vector<uint8_t>(3 * geometry.planeSize(), 0));
    uint8_t* pointers[4] = {};
    for (size_t k = 0; k < buffers.size(); ++k) pointers[k] = buffers[k].data();
    // The planar layout with its (empty) 4:2:0 chroma planes after the luma.
    std::vector<uint8_t> planar(image.samples);
    planar.resize(planar.size() + 2 * visibleChromaWidth(size_t(image.width), false) *
                                      visibleChromaHeight(size_t(image.height), false));
    preparePlanes(planar.data(), image.width, image.height, std::span<uint8_t* const>(pointers, buffers.size()),
                  geometry.paddedWidth, geometry.paddedHeight, allVariants, false);
    return buffers;
}

struct LumaCoding {
    std::vector<uint8_t> payload;  // the coded plane after finishEncoder
    std::vector<uint8_t> recon;    // the padded luma plane
    std::vector<MacroblockInfo> records;
};

// Codes the luma plane of one padded source buffer as a complete pass,
// optionally after a stream header.
// The search is the format's own for the optimised flag unless given.
inline LumaCoding encodeLuma(const GreyImage& image, const CodingParams& params, int variant = 0,
                             const uint8_t* header = nullptr, std::optional<EncoderSearch> search = std::nullopt) {
    TestFrame frame(image.width, image.height);
    const auto sources = sourceVariants(frame.geometry, image, variant != 0);
    auto pass = std::make_unique<CodingPass>();
    initQuantMatrix(pass->quant, params.qualityIndex);
    pass->models.resetAllModels();
    resetEncoder(pass->encoder);
    ByteSink out;
    if (header) out.write(header, 9);
    encodeLumaPlane(frame.picture, frame.maps, params, search.value_or(formatSearch(params.optimized != 0)),
                    *pass, sources[size_t(variant)].data(), &out);
    finishEncoder(pass->encoder, &out);
    LumaCoding result;
    result.payload = out.bytes;
    result.recon.assign(frame.picture.luma.data, frame.picture.luma.data + frame.geometry.planeSize());
    result.records.assign(frame.maps.macroblocks.data(),
                          frame.maps.macroblocks.data() + frame.geometry.macroblockCount());
    return result;
}

inline LumaCoding encodeLuma(const GreyImage& image, const LumaSettings& settings, int variant = 0,
                             const uint8_t* header = nullptr) {
    return encodeLuma(image, paramsOf(settings), variant, header);
}

// Decodes a luma payload (no header) with the settings a decoder derives.
inline LumaCoding decodeLuma(const std::vector<uint8_t>& payload, int32_t width, int32_t height,
                             const LumaSettings& settings) {
    TestFrame frame(width, height);
    auto pass = std::make_unique<CodingPass>();
    initQuantMatrix(pass->quant, settings.qualityIndex);
    pass->models.resetAllModels();
    ByteSource in(payload);
    startDecoder(pass->decoder, &in);
    decodeLumaPlane(frame.picture, frame.maps, paramsOf(settings), *pass);
    LumaCoding result;
    result.recon.assign(frame.picture.luma.data, frame.picture.luma.data + frame.geometry.planeSize());
    result.records.assign(frame.maps.macroblocks.data(),
                          frame.maps.macroblocks.data() + frame.geometry.macroblockCount());
    return result;
}

}  // namespace zavro::testing
