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
//
// With bit 4 of byte 0, a plain stream's size is made at least the area from
// which a pool decodes plain pictures (512 Ki pixels: the syntax read on one
// task, the rows reconstructed and deblocked behind it on another): width
// 512 + w mod 1536, height 1 + h mod 1024 or the rows that area needs if
// more (so a 1280 x 800 stream keeps its size with w = 768); it is
// decoded on one thread and on four, which must give the same status and
// the same image.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "zavro/zavro.h"

namespace {

constexpr int kMaxSide = 512;
constexpr int kMaxOptimisedSide = 32;
constexpr uint64_t kMemoryAvailable = uint64_t{256} << 20;
constexpr uint64_t kPoolArea = 512 * 1024;

// Row by row: the bytes past each row's end are not the image's.
bool sameImage(const zavro_image& a, const zavro_image& b) {
    if (a.width != b.width || a.height != b.height || a.format != b.format || a.flags != b.flags) return false;
    const size_t w = size_t(a.width), h = size_t(a.height);
    const bool sub = a.format == ZAVRO_YUV420;
    for (int p = 0; p < 3; ++p) {
        if ((a.planes[p] == nullptr) != (b.planes[p] == nullptr)) return false;
        if (!a.planes[p]) continue;
        const size_t bytes = p > 0 ? (sub ? (w + 1) / 2 : w)
                                   : w * (a.format == ZAVRO_RGB ? 3 : a.format == ZAVRO_RGBA ? 4 : 1);
        const size_t rows = p > 0 && sub ? (h + 1) / 2 : h;
        for (size_t r = 0; r < rows; ++r)
            if (std::memcmp(a.planes[p] + r * a.strides[p], b.planes[p] + r * b.strides[p], bytes) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zavro;
    if (size < 10) return 0;
    const uint8_t options = data[0];
    std::vector<uint8_t> stream(data + 1, data + size);
    const bool optimised = (stream[2] & 0x20) != 0;
    const bool onPool = !optimised && (options & 16) != 0;
    const int side = optimised ? kMaxOptimisedSide : kMaxSide;
    int width = 1 + (256 * stream[5] + stream[6]) % side;
    int height = 1 + (256 * stream[7] + stream[8]) % side;
    if (onPool) {
        width = 512 + (256 * stream[5] + stream[6]) % 1536;
        const int rows = int((kPoolArea + uint64_t(width) - 1) / uint64_t(width));
        height = std::max(rows, 1 + (256 * stream[7] + stream[8]) % 1024);
    }
    stream[5] = uint8_t(width >> 8);
    stream[6] = uint8_t(width);
    stream[7] = uint8_t(height >> 8);
    stream[8] = uint8_t(height);

    const zavro_decode_settings settings = fuzz::decodeSettingsFor(options, kMemoryAvailable);
    const fuzz::HeapCopy copy(stream.data(), stream.size());
    zavro_image image{};
    const zavro_status status = zavro_decode(copy.data(), stream.size(), &settings, &image);
    if (onPool) {
        zavro_decode_settings four = settings;
        four.threads = 4;
        zavro_image pooled{};
        if (zavro_decode(copy.data(), stream.size(), &four, &pooled) != status ||
            (status == ZAVRO_OK && !sameImage(image, pooled)))
            __builtin_trap();  // the pool's image is the one thread's
        zavro_image_free(&pooled);
    }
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
