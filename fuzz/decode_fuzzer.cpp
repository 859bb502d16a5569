// Decodes a stream through the library as "zavro d" does: header, payload,
// post-filter, flips and the output pixels; on one thread and again on
// three, which must give the same pixels.
//
// Input: byte 0 chooses the settings (bit 0: the alternate filter, bits 1-3:
// the output format: natural, RGB, grey, 4:2:0 planes, 4:4:4 planes), the
// rest is the stream, copied into a heap buffer of exactly its size. The stream's own header chooses greyscale or colour, 4:2:0 or
// full chroma and, with its optimised flag, the optimised-stream filter; so
// every post-filter is reached from the input bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_common.h"
#include "image/picture.h"
#include "zavro/zavro.h"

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
    if (streamSize >= 9) {  // the header gives the size
        const int32_t width = 256 * stream[5] + stream[6];
        const int32_t height = 256 * stream[7] + stream[8];
        const bool optimised = (stream[2] & 0x20) != 0;
        const uint64_t area = uint64_t(padTo16(width)) * uint64_t(padTo16(height));
        if (area > (optimised ? kMaxOptimisedArea : kMaxPaddedArea)) return 0;
    }

    const zavro_decode_settings settings = fuzz::decodeSettingsFor(options, kMemoryAvailable);
    const fuzz::HeapCopy copy(stream, streamSize);
    zavro_image image{};
    const zavro_status status = zavro_decode(copy.data(), streamSize, &settings, &image);
    if (status == ZAVRO_OK) {
        zavro_decode_settings threaded = settings;
        threaded.threads = 3;
        zavro_image again{};
        if (zavro_decode(copy.data(), streamSize, &threaded, &again) != ZAVRO_OK || again.format != image.format ||
            again.flags != image.flags)
            __builtin_trap();
        // Every output row can be read, and is the same on three threads.
        uint32_t sum = 0;
        const int planes = image.format == ZAVRO_GREY || image.format == ZAVRO_RGB ? 1 : 3;
        for (int p = 0; p < planes; ++p) {
            const bool sub = p > 0 && image.format == ZAVRO_YUV420;
            const size_t w = size_t(image.width) * (image.format == ZAVRO_RGB ? 3 : 1);
            const size_t rows = sub ? (size_t(image.height) + 1) / 2 : size_t(image.height);
            const size_t row = sub ? (size_t(image.width) + 1) / 2 : w;
            for (size_t r = 0; r < rows; ++r)
                for (size_t c = 0; c < row; ++c) {
                    const uint8_t v = image.planes[p][r * image.strides[p] + c];
                    if (again.planes[p][r * again.strides[p] + c] != v) __builtin_trap();
                    sum += v;
                }
        }
        fuzz::keep(sum);
        zavro_image_free(&again);
    } else if (status != ZAVRO_CORRUPT_STREAM && status != ZAVRO_FULL_CHROMA_OUTPUT &&
               status != ZAVRO_INVALID_ARGUMENT) {
        __builtin_trap();  // capped images always fit the memory limit
    }
    zavro_image_free(&image);
    return 0;
}
