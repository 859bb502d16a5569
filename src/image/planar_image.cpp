/*
 * Decides whether an image size can be coded and turns interleaved samples into the packed Y, Cb,
 * Cr image a compression starts from.
 */
#include "image/planar_image.h"

#include "image/picture.h"
#include "image/colour.h"

#include <cstring>

namespace zavro {

bool imageSizeFits(int64_t width, int64_t height) {
    // The range check comes first so that narrowing to int32_t loses nothing. A width of 65535
    // pads to 65536, so a height of 10912 still fits (2145386496 bytes), while 10913 pads to 10928
    // and does not.
    if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension) return false;
    const int64_t paddedWidth = padTo16(int32_t(width));
    const int64_t paddedHeight = padTo16(int32_t(height));
    return 3 * paddedWidth * paddedHeight <= kMaxBufferBytes;
}

PlanarImage planarFromInterleaved(const uint8_t* samples, size_t stride, int32_t width,
                                  int32_t height, bool colour, bool fullChroma) {
    PlanarImage image;
    image.width = width;
    image.height = height;
    image.grayscale = !colour;
    // Settled before the buffer is sized, because chromaSize() reads it: a 3 x 3 grey image gets 9
    // + 2 x 4 bytes.
    image.fullChroma = fullChroma && colour;
    image.samples.assign(image.lumaSize() + 2 * image.chromaSize(), 0);
    const size_t w = size_t(width), h = size_t(height);
    if (w == 0 || h == 0) return image;
    const size_t row = colour ? 3 * w : w;
    // The converters read packed rows.
    std::vector<uint8_t> packed;
    if (stride != row) {
        packed.assign(row * h, 0);
        for (size_t r = 0; r < h; ++r) std::memcpy(packed.data() + r * row, samples + r * stride, row);
        samples = packed.data();
    }
    if (!colour)
        std::memcpy(image.samples.data(), samples, w * h);
    else if (image.fullChroma)
        rgbToYcc444(samples, image.samples.data(), w, h);
    else
        rgbToYcc420(samples, image.samples.data(), w, h);
    return image;
}

}  // namespace zavro
