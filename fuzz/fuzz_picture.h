// The picture of a fuzzed stream for the targets that drive the decoder's
// stages directly (syntax_fuzzer, threads_fuzzer): the header with its size
// taken modulo the target's caps, the picture and maps it describes,
// allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/byte_io.h"
#include "bitstream/stream_header.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"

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

// Reads the header from `in` into the parameters and geometry and allocates
// the picture and maps, as a decode does before its payload. False for a
// refused header.
inline bool startPicture(ByteSource& in, CodingParams& params, FrameGeometry& geometry, Picture& picture,
                         BlockMaps& maps) {
    StreamHeader header;
    if (!readStreamHeader(in, header)) return false;
    applyStreamHeader(header, params, geometry);
    picture.allocate(geometry);  // capped pictures are small
    maps.allocate(geometry);
    return true;
}

}  // namespace zavro::fuzz
