#include "bitstream/stream_header.h"

#include "bitstream/qp_tables.h"

namespace zavro {

int32_t StreamHeader::lumaQp() const {
    return mseMode ? qualityIndex : lumaQpTable[size_t(qualityIndex)];
}

StreamHeaderBytes headerBytes(const StreamHeader& h) {
    const int values[kStreamHeaderSize] = {
        0x5A,
        0x41 + h.streamVariant,
        h.optimized * 32 + h.mseMode * 16 + h.orientation,
        h.grayscale * 128 + h.qualityIndex,
        h.fullChroma * 128 + h.chromaQp,
        h.width >> 8,
        h.width,
        h.height >> 8,
        h.height,
    };
    StreamHeaderBytes bytes{};
    for (int i = 0; i < kStreamHeaderSize; ++i) bytes[i] = static_cast<uint8_t>(values[i] & 0xFF);
    return bytes;
}

void writeStreamHeader(const StreamHeader& header, ByteSink& out) {
    const StreamHeaderBytes bytes = headerBytes(header);
    out.write(bytes.data(), bytes.size());
}

bool readStreamHeader(ByteSource& in, StreamHeader& h) {
    // Every byte is read on its own; the end of the data fails whichever
    // byte it falls on.
    int byte = in.get();
    if (byte != 0x5A) return false;

    byte = in.get();
    if (byte != 0x41 && byte != 0x45) return false;
    h.streamVariant = byte - 0x41;

    byte = in.get();
    if (byte < 0 || byte >= 64) return false;
    h.optimized = (byte >> 5) & 1;
    h.mseMode = (byte >> 4) & 1;
    h.orientation = byte & 15;

    byte = in.get();
    if (byte < 0) return false;
    h.grayscale = (byte >> 7) & 1;
    h.qualityIndex = byte & 127;
    if (h.qualityIndex > 100) return false;

    byte = in.get();
    if (byte < 0) return false;
    h.fullChroma = (byte >> 7) & 1;
    h.chromaQp = byte & 127;
    if (h.chromaQp > 80) return false;

    int size[4];
    for (int& b : size) {
        b = in.get();
        if (b < 0) return false;
    }
    h.width = 256 * size[0] + size[1];
    h.height = 256 * size[2] + size[3];
    return true;
}

bool readStreamHeader(ByteSource& in, CodingParams& params, FrameGeometry& geometry) {
    StreamHeader header;
    const bool ok = readStreamHeader(in, header);
    applyStreamHeader(header, params, geometry);
    return ok;
}

StreamHeader streamHeaderOf(const CodingParams& params, const FrameGeometry& geometry, int orientation) {
    StreamHeader h;
    h.streamVariant = params.streamVariant;
    h.optimized = params.optimized;
    h.mseMode = params.mseMode;
    h.orientation = orientation;
    h.grayscale = params.grayscale;
    h.qualityIndex = params.qualityIndex;
    h.fullChroma = params.fullChroma;
    h.chromaQp = params.chromaQp;
    h.width = geometry.width;
    h.height = geometry.height;
    return h;
}

void applyStreamHeader(const StreamHeader& h, CodingParams& params, FrameGeometry& geometry) {
    params.streamVariant = h.streamVariant;
    params.optimized = h.optimized;
    params.mseMode = h.mseMode;
    params.orientation = h.orientation;
    params.grayscale = h.grayscale;
    params.qualityIndex = h.qualityIndex;
    if (h.qualityIndex >= 0 && h.qualityIndex <= 100) params.lumaQp = h.lumaQp();
    params.fullChroma = h.fullChroma;
    params.chromaQp = h.chromaQp;
    geometry.width = h.width;
    geometry.height = h.height;
}

}  // namespace zavro
