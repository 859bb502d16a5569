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

#include "bitstream/byte_io.h"
#include "image/coding_params.h"
#include "image/picture.h"

namespace zavro {

constexpr int kStreamHeaderSize = 9;
using StreamHeaderBytes = std::array<uint8_t, kStreamHeaderSize>;

// The parsed header of a stream.
struct StreamHeader {
    int32_t streamVariant = 0;  // 0 ("ZA") or 4 ("ZE")
    int32_t optimized = 0;
    int32_t mseMode = 0;
    int32_t orientation = 0;    // 0..15
    int32_t grayscale = 0;
    int32_t qualityIndex = 0;   // 0..100
    int32_t fullChroma = 0;
    int32_t chromaQp = 0;       // 0..80
    int32_t width = 0;
    int32_t height = 0;

    // The luma QP of the decoding pass: qualityIndex itself in MSE mode,
    // else its lumaQpTable entry.
    int32_t lumaQp() const;
    bool operator==(const StreamHeader&) const = default;
};

// The header bytes for these values; each byte keeps the low 8 bits of what
// is computed. The values are not validated.
StreamHeaderBytes headerBytes(const StreamHeader& header);

// Appends the header bytes to the sink.
void writeStreamHeader(const StreamHeader& header, ByteSink& out);

// Reads and checks the 9 header bytes from the source. Returns true for a
// valid header (the source is then at byte 9); false for a rejected one, when
// fields read before the failing byte stay set.
bool readStreamHeader(ByteSource& in, StreamHeader& header);

// readStreamHeader into the parameters and the image size
// (applyStreamHeader), also the fields read before a failing byte.
bool readStreamHeader(ByteSource& in, CodingParams& params, FrameGeometry& geometry);

// The header of a stream with these parameters and this image size, with
// this orientation code.
StreamHeader streamHeaderOf(const CodingParams& params, const FrameGeometry& geometry, int orientation);

// Copies the header's fields into the parameters, lumaQp included, and makes
// the geometry of its image size and chroma layout.
void applyStreamHeader(const StreamHeader& header, CodingParams& params, FrameGeometry& geometry);

}  // namespace zavro
