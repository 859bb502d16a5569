// The 9-byte stream header: signature and syntax variant, mode flags,
// orientation code, greyscale/full-chroma flags, the two quality parameters
// and the image size.
//
//   byte 0    'Z'
//   byte 1    'A' + streamVariant ('A' or 'E')
//   byte 2    optimized << 5 | mseMode << 4 | orientation (bits 6-7 zero)
//   byte 3    grayscale << 7 | qualityIndex (0..100)
//   byte 4    fullChroma << 7 | chromaQp (0..80)
//   bytes 5-8 width, height: 16 bits each, high byte first
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "image/codec_state.h"

namespace zavro {

constexpr int kStreamHeaderSize = 9;
using StreamHeader = std::array<uint8_t, kStreamHeaderSize>;

// The header bytes for these values; each byte keeps the low 8 bits of what
// is computed. The values are not validated.
StreamHeader makeStreamHeader(int streamVariant, int optimized, int mseMode, int orientation,
                              int grayscale, int qualityIndex, int fullChroma, int chromaQp,
                              int width, int height);

// Writes the header with single-byte writes at the file's current position.
// Write failures show in the file's error flag.
void writeStreamHeader(int streamVariant, int optimized, int mseMode, int orientation,
                       int grayscale, int qualityIndex, int fullChroma, int chromaQp, int width,
                       int height, std::FILE* out);

// Reads and checks the 9 header bytes and fills streamVariant, optimized,
// mseMode, orientation, grayscale, qualityIndex, lumaQp, fullChroma, chromaQp,
// width and height. Returns 0 for a valid header (the file is then at byte
// 9), 1 for a rejected one (fields read before the failing byte stay set).
int readStreamHeader(CodecState& state, std::FILE* in);

}  // namespace zavro
