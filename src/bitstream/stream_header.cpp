#include "bitstream/stream_header.h"

#include "bitstream/qp_tables.h"

namespace zavro {

StreamHeader makeStreamHeader(int streamVariant, int optimized, int mseMode, int orientation,
                              int grayscale, int qualityIndex, int fullChroma, int chromaQp,
                              int width, int height) {
    const int values[kStreamHeaderSize] = {
        0x5A,
        0x41 + streamVariant,
        optimized * 32 + mseMode * 16 + orientation,
        grayscale * 128 + qualityIndex,
        fullChroma * 128 + chromaQp,
        width >> 8,
        width,
        height >> 8,
        height,
    };
    StreamHeader header{};
    for (int i = 0; i < kStreamHeaderSize; ++i) header[i] = static_cast<uint8_t>(values[i] & 0xFF);
    return header;
}

void writeStreamHeader(int streamVariant, int optimized, int mseMode, int orientation,
                       int grayscale, int qualityIndex, int fullChroma, int chromaQp, int width,
                       int height, std::FILE* out) {
    const StreamHeader header = makeStreamHeader(streamVariant, optimized, mseMode, orientation,
                                                 grayscale, qualityIndex, fullChroma, chromaQp,
                                                 width, height);
    for (uint8_t byte : header) std::fputc(byte, out);
}

int readStreamHeader(CodecState& state, std::FILE* in) {
    // Every byte is read on its own; the end of the file fails whichever
    // byte it falls on.
    int byte = std::fgetc(in);
    if (byte != 0x5A) return 1;

    byte = std::fgetc(in);
    if (byte != 0x41 && byte != 0x45) return 1;
    state.streamVariant = byte - 0x41;

    byte = std::fgetc(in);
    if (byte == EOF || byte >= 64) return 1;
    state.optimized = (byte >> 5) & 1;
    state.mseMode = (byte >> 4) & 1;
    state.orientation = byte & 15;

    byte = std::fgetc(in);
    if (byte == EOF) return 1;
    state.grayscale = (byte >> 7) & 1;
    state.qualityIndex = byte & 127;
    if (state.qualityIndex > 100) return 1;
    state.lumaQp = state.mseMode ? state.qualityIndex : lumaQpTable[state.qualityIndex];

    byte = std::fgetc(in);
    if (byte == EOF) return 1;
    state.fullChroma = (byte >> 7) & 1;
    state.chromaQp = byte & 127;
    if (state.chromaQp > 80) return 1;

    int size[4];
    for (int& b : size) {
        b = std::fgetc(in);
        if (b == EOF) return 1;
    }
    state.width = 256 * size[0] + size[1];
    state.height = 256 * size[2] + size[3];
    return 0;
}

}  // namespace zavro
