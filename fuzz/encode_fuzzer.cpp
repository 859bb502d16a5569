// Encodes small images through the library, in every pixel format, mode and
// stride, on one thread and on three (the orientation trials and the mode
// trials of an optimising encode side by side, each with buffers of its
// own), demands the same stream, and decodes it back. An effort level of 3
// or more on an RGB image chooses its chroma layout (and with psnr its
// chroma QP) by trial encodes first; level 9 with psnr its chroma QP by
// chroma-only passes after the orientation search.
//
// Input: byte 0 chooses the format (bits 0-1: grey, RGB, 4:2:0, 4:4:4),
// full chroma (bit 2), the mode (bits 3-4: none, visual, MSE, an effort
// level) and the quality (bits 5-7); bytes 1 and 2 the size (1..16 x 1..16,
// or 1..32 x 1..32 for plain encodes), byte 3 the padding of each row (bits
// 0-2: 0..7 bytes) and for an effort level the level (bits 3-6, 1 + value
// mod 9) and the tuning (bit 7: psnr, else visual); the rest are the
// samples, plane after plane (zeros where they run out).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "zavro/zavro.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t options = data[0];
    const zavro_pixel_format format = zavro_pixel_format(options & 3);
    const int mode = (options >> 3) & 3;
    const int limit = mode != 0 ? 16 : 32;
    const int width = 1 + data[1] % limit, height = 1 + data[2] % limit;
    const size_t padding = data[3] & 7;

    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.full_chroma = (options >> 2) & 1;
    settings.optimise = mode == 3 ? ZAVRO_OPTIMISE_NONE : zavro_optimise(mode);
    if (mode == 3) {
        settings.effort = 1 + ((data[3] >> 3) & 15) % 9;
        settings.tuning = data[3] & 0x80 ? ZAVRO_TUNING_PSNR : ZAVRO_TUNING_VISUAL;
    }
    settings.quality = (options >> 5) * 100 / 7;
    settings.threads = 1;
    settings.memory_limit = uint64_t{256} << 20;

    // The planes with their rows padded, filled from the input.
    const size_t w = size_t(width), h = size_t(height);
    const bool sub = format == ZAVRO_YUV420;
    const size_t rows[3] = {format == ZAVRO_RGB ? 3 * w : w, sub ? (w + 1) / 2 : w, sub ? (w + 1) / 2 : w};
    const size_t heights[3] = {h, sub ? (h + 1) / 2 : h, sub ? (h + 1) / 2 : h};
    const int planes = format == ZAVRO_GREY || format == ZAVRO_RGB ? 1 : 3;
    std::vector<std::vector<uint8_t>> buffers(3);
    zavro_image image{};
    image.width = width;
    image.height = height;
    image.format = format;
    const uint8_t* samples = data + 4;
    size_t left = size - 4;
    for (int p = 0; p < planes; ++p) {
        const size_t stride = rows[p] + padding;
        buffers[p].assign(stride * heights[p], 0);
        for (size_t r = 0; r < heights[p] && left > 0; ++r) {
            const size_t n = rows[p] < left ? rows[p] : left;
            std::memcpy(buffers[p].data() + r * stride, samples, n);
            samples += n;
            left -= n;
        }
        image.planes[p] = buffers[p].data();
        image.strides[p] = stride;
    }

    uint8_t* stream = nullptr;
    size_t streamSize = 0;
    const zavro_status status = zavro_encode(&image, &settings, &stream, &streamSize);
    const bool refusedChroma = settings.full_chroma && (format == ZAVRO_GREY || format == ZAVRO_YUV420);
    if (status != (refusedChroma ? ZAVRO_FULL_CHROMA_NEEDS_COLOUR : ZAVRO_OK)) __builtin_trap();
    if (status == ZAVRO_OK) {
        zavro_encode_settings threaded = settings;
        threaded.threads = 3;
        uint8_t* again = nullptr;
        size_t againSize = 0;
        if (zavro_encode(&image, &threaded, &again, &againSize) != ZAVRO_OK || againSize != streamSize ||
            std::memcmp(again, stream, streamSize) != 0)
            __builtin_trap();
        zavro_free(again);

        zavro_decode_settings decode;
        zavro_decode_settings_init(&decode);
        decode.threads = 1;
        zavro_image out{};
        if (zavro_decode(stream, streamSize, &decode, &out) != ZAVRO_OK) __builtin_trap();
        if (out.width != width || out.height != height) __builtin_trap();
        zavro_image_free(&out);
    }
    zavro_free(stream);
    return 0;
}
