// Decodes headers that claim large pictures over short payloads: the work of
// such a decode must stay bounded by the payload and the area (the decoder
// stops decoding syntax once it is past the end of the data and conceals
// the rest), so this target runs with a low -timeout (see README.md) that a
// decoder going on to decode syntax from nothing would exceed.
//
// Input: byte 0 chooses the settings (bit 0: the alternate filter, bits 1-3:
// the output format as in decode_fuzzer), then a stream whose header's width
// and height are taken modulo the caps below (plus one): up to 512 x 512 for
// plain streams, 32 x 32 for optimised ones, whose post-filter alone costs
// about 30 us a pixel under the sanitizers. The payload is what follows the
// header (the runs cap it with -max_len).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_common.h"
#include "zavro/zavro.h"

namespace {

constexpr int kMaxSide = 512;
constexpr int kMaxOptimisedSide = 32;
constexpr uint64_t kMemoryAvailable = uint64_t{256} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zavro;
    if (size < 10) return 0;
    const uint8_t options = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    const bool optimised = (stream[2] & 0x20) != 0;
    const int side = optimised ? kMaxOptimisedSide : kMaxSide;
    const int width = 1 + (256 * stream[5] + stream[6]) % side;
    const int height = 1 + (256 * stream[7] + stream[8]) % side;
    stream[5] = uint8_t(width >> 8);
    stream[6] = uint8_t(width);
    stream[7] = uint8_t(height >> 8);
    stream[8] = uint8_t(height);

    const zavro_decode_settings settings = fuzz::decodeSettingsFor(options, kMemoryAvailable);
    const fuzz::HeapCopy copy(stream.data(), stream.size());
    zavro_image image{};
    const zavro_status status = zavro_decode(copy.data(), stream.size(), &settings, &image);
    if (status == ZAVRO_OK) {
        // The corners of the picture can be read.
        const size_t last = size_t(image.height - 1) * image.strides[0];
        fuzz::keep(uint32_t(image.planes[0][0]) + image.planes[0][last]);
    } else if (status != ZAVRO_CORRUPT_STREAM && status != ZAVRO_FULL_CHROMA_OUTPUT &&
               status != ZAVRO_INVALID_ARGUMENT) {
        __builtin_trap();  // every capped picture fits the memory limit
    }
    zavro_image_free(&image);
    return 0;
}
