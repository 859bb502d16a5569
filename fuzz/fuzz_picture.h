// The picture of a fuzzed stream for the targets that drive the decoder's
// stages directly (syntax_fuzzer, threads_fuzzer): the header with its size
// taken modulo the target's caps, the state it describes, allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/byte_io.h"
#include "bitstream/stream_header.h"
#include "image/codec_state.h"

namespace zavro::fuzz {

// The stream with the width and height of its header (bytes 5-8) made
// 1 + (n - 1) mod side, so that every input is a picture of at most
// side x side (sizes up to side stay as they are, 0 becomes side). Empty
// when the input is shorter than a header.
inline std::vector<uint8_t> cappedStream(const uint8_t* data, size_t size, int side) {
    if (size < size_t(kStreamHeaderSize)) return {};
    std::vector<uint8_t> stream(data, data + size);
    for (int at : {5, 7}) {
        const int n = 256 * stream[size_t(at)] + stream[size_t(at) + 1];
        const int capped = 1 + (n + side - 1) % side;
        stream[size_t(at)] = uint8_t(capped >> 8);
        stream[size_t(at) + 1] = uint8_t(capped);
    }
    return stream;
}

// Reads the header from `in` into a fresh state and allocates its planes, as
// a decode does before its payload. False for a refused header.
inline bool startPicture(ByteSource& in, CodecState& state) {
    StreamHeader header;
    if (!readStreamHeader(in, header)) return false;
    applyStreamHeader(header, state.params, state.geometry);
    computeGeometry(state);
    if (!allocatePlanes(state)) __builtin_trap();  // capped pictures are small
    return true;
}

}  // namespace zavro::fuzz
