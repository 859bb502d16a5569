#include "bitstream/stream_header.h"

#include "bitstream/qp_tables.h"

namespace zavro {

int32_t StreamHeader::lumaQp() const {
    return mseMode ? qualityIndex : lumaQpTable[size_t(qualityIndex)];
}

namespace {

// The two directions the header is coded in. byte() takes the value the
// writer codes (a reader ignores it) and returns the byte coded: the low 8
// bits written, or the next byte read (-1 at the end). refuses() stops a
// reader at a byte that fails its check; a writer writes every value as given.
struct HeaderWriting {
    uint8_t* at;
    int byte(int value) {
        *at = static_cast<uint8_t>(value & 0xFF);
        return *at++;
    }
    static bool refuses(bool) { return false; }
};

struct HeaderReading {
    ByteSource& in;
    int byte(int) { return in.get(); }
    static bool refuses(bool fails) { return fails; }
};

// The header, one byte after the other, in both directions. Every byte is
// read on its own: the end of the data fails whichever byte it falls on, and
// the fields read before a failing byte stay set. A writer works on a copy of
// the header (each field is set again from the byte it went into).
template <typename Direction>
bool codeStreamHeader(Direction d, StreamHeader& h) {
    int byte = d.byte(0x5A);
    if (d.refuses(byte != 0x5A)) return false;

    byte = d.byte(0x41 + h.streamVariant);
    if (d.refuses(byte != 0x41 && byte != 0x45)) return false;
    h.streamVariant = byte - 0x41;

    byte = d.byte(h.optimized * 32 + h.mseMode * 16 + h.orientation);
    if (d.refuses(byte < 0 || byte >= 64)) return false;
    h.optimized = (byte >> 5) & 1;
    h.mseMode = (byte >> 4) & 1;
    h.orientation = byte & 15;

    byte = d.byte(h.grayscale * 128 + h.qualityIndex);
    if (d.refuses(byte < 0)) return false;
    h.grayscale = (byte >> 7) & 1;
    h.qualityIndex = byte & 127;
    if (d.refuses(h.qualityIndex > 100)) return false;

    byte = d.byte(h.fullChroma * 128 + h.chromaQp);
    if (d.refuses(byte < 0)) return false;
    h.fullChroma = (byte >> 7) & 1;
    h.chromaQp = byte & 127;
    if (d.refuses(h.chromaQp > 80)) return false;

    int size[4];
    const int sizeValues[4] = {h.width >> 8, h.width, h.height >> 8, h.height};
    for (int i = 0; i < 4; ++i) {
        size[i] = d.byte(sizeValues[i]);
        if (d.refuses(size[i] < 0)) return false;
    }
    h.width = 256 * size[0] + size[1];
    h.height = 256 * size[2] + size[3];
    return true;
}

}  // namespace

StreamHeaderBytes headerBytes(const StreamHeader& header) {
    StreamHeaderBytes bytes{};
    StreamHeader copy = header;
    codeStreamHeader(HeaderWriting{bytes.data()}, copy);
    return bytes;
}

void writeStreamHeader(const StreamHeader& header, ByteSink& out) {
    const StreamHeaderBytes bytes = headerBytes(header);
    out.write(bytes.data(), bytes.size());
}

bool readStreamHeader(ByteSource& in, StreamHeader& header) {
    return codeStreamHeader(HeaderReading{in}, header);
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
    geometry = FrameGeometry::of(h.width, h.height, h.fullChroma != 0);
}

}  // namespace zavro
