/*
 * Prepares and finishes the buffers of a block-averaging denoiser. The plane is copied with
 * replicated borders so that blocks hanging over its edge have pixels to read, and the accumulator
 * starts at zero because blocks add into it. After all contributions are in, the rounded averages
 * overwrite the plane.
 */
#include "filter/denoise_work.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "image/codec_error.h"

namespace zavro {

DenoiseWork makeDenoiseWork(const uint8_t* plane, int width, int height) {
    DenoiseWork work;
    const size_t w = size_t(width), h = size_t(height);
    work.stride = w + 2 * kDenoiseBorder;
    const size_t rows = h + 2 * kDenoiseBorder;
    try {
        // The accumulator first: a size beyond what a vector can describe
        // fails here before any memory is requested.
        work.accumulator.assign(work.stride * rows, 0);
        work.padded.assign(work.stride * rows, 0);
    } catch (const std::bad_alloc&) {
        fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
    } catch (const std::length_error&) {
        fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
    }
    for (size_t r = 0; r < rows; ++r) {
        // Taking the maximum before subtracting keeps the unsigned value from wrapping. With h =
        // 8, rows 0 to 16 copy plane row 0, row 20 copies row 4, and rows 23 to 39 copy row 7.
        const size_t source = std::min(std::max(r, size_t(kDenoiseBorder)) - kDenoiseBorder, h - 1);
        const uint8_t* in = plane + source * w;
        uint8_t* out = work.padded.data() + r * work.stride;
        std::memset(out, in[0], kDenoiseBorder);
        std::memcpy(out + kDenoiseBorder, in, w);
        std::memset(out + kDenoiseBorder + w, in[w - 1], kDenoiseBorder);
    }
    return work;
}

void storeDenoised(const DenoiseWork& work, uint8_t* plane, int width, int height, int shift) {
    // With shift 4, a sum of 1000 becomes 1008 >> 4 = 63. The shift must be at least 1.
    const uint32_t half = uint32_t(1) << (shift - 1);
    for (int r = 0; r < height; ++r) {
        const uint16_t* acc = work.accumulator.data() + work.at(r, 0);
        uint8_t* out = plane + size_t(r) * size_t(width);
        for (int c = 0; c < width; ++c) out[c] = uint8_t((uint32_t(acc[c]) + half) >> shift);
    }
}

}  // namespace zavro
