// Decodes a stream as "zavro d" does: header, payload, post-filter, flips and
// the output file.
//
// Input: byte 0 chooses the options (bit 0: -ad, bit 1: -yuv), the rest is
// the stream. The stream's own header chooses greyscale or colour, 4:2:0 or
// full chroma and, with its optimised flag, the optimised-stream filter; so
// every post-filter is reached from the input bytes.
#include <cstddef>
#include <cstdint>

#include "app/driver.h"
#include "fuzz_common.h"
#include "image/codec_error.h"

namespace {

// Padded images above these areas are skipped: under the sanitizers the
// least-squares blocks a damaged stream can select cost about 0.13 ms per
// pixel, and the optimised-stream filter (256 overlapping 16x16 DCTs per
// pixel) adds as much again.
constexpr uint64_t kMaxPaddedArea = 32 * 32;
constexpr uint64_t kMaxOptimisedArea = 32 * 16;
// The memory a run may use; every capped image fits.
constexpr uint64_t kMemoryAvailable = uint64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zavro;
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    if (streamSize >= kStreamHeaderSize) {
        const int32_t width = 256 * stream[5] + stream[6];
        const int32_t height = 256 * stream[7] + stream[8];
        const bool optimised = (stream[2] & 0x20) != 0;
        const uint64_t area = uint64_t(padTo16(width)) * uint64_t(padTo16(height));
        if (area > (optimised ? kMaxOptimisedArea : kMaxPaddedArea)) return 0;
    }

    DecompressSettings settings;
    settings.alternateFilter = (options & 1) != 0;
    settings.rawOutput = (options & 2) != 0;
    fuzz::InputStream in(stream, streamSize);
    try {
        decodeStream(settings, in.get(), fuzz::nullOutput(), kMemoryAvailable);
    } catch (const CodecError&) {
        // A refused header: the program prints the message and exits with 1.
    }
    return 0;
}
