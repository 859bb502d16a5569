// The two plane loops of an encoder pass: they gather the source samples of
// every luma macroblock (16x16) and every chroma block position (8x8) of a
// padded source buffer in raster order, hand them to the block encoder and
// let the coder write out its buffer between blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/codec_state.h"

namespace zavro {

// The 256 samples of one macroblock in the three orders the luma encoder
// takes: 4x4 blocks in raster order, each in raster order; the four 8x8
// quarters likewise; and plain raster order.
struct MacroblockSamples {
    std::array<int32_t, 256> order4x4{};
    std::array<int32_t, 256> order8x8{};
    std::array<int32_t, 256> raster{};
};

// The 8x8 Cr and Cb samples of one chroma position, raster order.
struct ChromaBlockSamples {
    std::array<int32_t, 64> cr{};
    std::array<int32_t, 64> cb{};
};

// Gathers the macroblock at (x, y) of a luma plane with row stride
// paddedWidth.
void gatherMacroblock(const uint8_t* luma, size_t paddedWidth, size_t x, size_t y,
                      MacroblockSamples& samples);

// Gathers the Cr and Cb blocks at (x, y) of two chroma planes with row stride
// chromaWidth.
void gatherChromaBlock(const uint8_t* cbPlane, const uint8_t* crPlane, size_t chromaWidth,
                       size_t x, size_t y, ChromaBlockSamples& samples);

// Where the chroma planes of a padded source buffer start: Cb after the P
// luma bytes, Cr right after the K bytes of Cb.
inline const uint8_t* sourceCbPlane(const CodecState& state, const uint8_t* source) {
    return source + state.planeSize();
}
inline const uint8_t* sourceCrPlane(const CodecState& state, const uint8_t* source) {
    return source + state.planeSize() + state.chromaPlaneSize();
}

// Codes the luma plane of a source buffer: for every macroblock in raster
// order encodeMacroblock(samples, x, y), then flushIfFull().
template <class EncodeMacroblock, class FlushIfFull>
void encodeLumaPlane(const CodecState& state, const uint8_t* source,
                     EncodeMacroblock&& encodeMacroblock, FlushIfFull&& flushIfFull) {
    MacroblockSamples samples;
    const size_t width = size_t(state.paddedWidth), height = size_t(state.paddedHeight);
    for (size_t y = 0; y < height; y += 16) {
        for (size_t x = 0; x < width; x += 16) {
            gatherMacroblock(source, width, x, y, samples);
            encodeMacroblock(samples, int(x), int(y));
            flushIfFull();
        }
    }
}

// Codes both chroma planes of a source buffer: for every 8x8 position in
// raster order encodeChromaBlock(samples, x, y) (Cr before Cb inside it),
// then flushIfFull().
template <class EncodeChromaBlock, class FlushIfFull>
void encodeChromaPlanes(const CodecState& state, const uint8_t* source,
                        EncodeChromaBlock&& encodeChromaBlock, FlushIfFull&& flushIfFull) {
    ChromaBlockSamples samples;
    const size_t width = size_t(state.chromaWidth), height = size_t(state.chromaHeight);
    const uint8_t* cb = sourceCbPlane(state, source);
    const uint8_t* cr = sourceCrPlane(state, source);
    for (size_t y = 0; y < height; y += 8) {
        for (size_t x = 0; x < width; x += 8) {
            gatherChromaBlock(cb, cr, width, x, y, samples);
            encodeChromaBlock(samples, int(x), int(y));
            flushIfFull();
        }
    }
}

}  // namespace zavro
