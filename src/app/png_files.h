// PNG files of the program (through libpng): reading any PNG into the 8-bit
// grey or RGB samples the codec takes, and writing decoded images. The codec
// library itself never sees a PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/image_files.h"

namespace zavro {

// The first byte of every PNG file (no PGM/PPM starts with it).
inline constexpr int kPngFirstByte = 0x89;

// Reads one PNG file in two steps, so that the memory check can come between
// the header and the first buffer of the image's size. Grey and grey with
// alpha give one sample a pixel, palette, RGB and RGB with alpha three (R, G,
// B); 1, 2 and 4-bit samples are expanded and 16-bit ones scaled to 8 bits
// with rounding (value x 255 / 65535). An alpha channel (or a transparency
// chunk) is dropped when every pixel is opaque and refused otherwise
// (ZAVRO_NOT_OPAQUE). Colour profiles and gamma are not applied: samples are taken
// as stored. A damaged or truncated file gives "Corrupt input file.", a
// wrong signature "Input not PGM/PPM image.", sizes zavro_size_supported refuses
// "Image too large.".
class PngReader {
public:
    // `in` is positioned after the first `signatureBytesRead` bytes of the
    // signature, which the caller has read and found right. No chunk may
    // make libpng allocate more than memoryLimit bytes (0: no budget), nor
    // 8 MiB; ancillary chunks the reader has no use for (text, profiles,
    // metadata) are skipped without holding their data; compressed image data
    // beyond what the rows can take (a deflate stream that would inflate on
    // past the image) is refused as it is read.
    PngReader(std::FILE* in, int signatureBytesRead, uint64_t memoryLimit = 0);
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads everything before the pixels: the size and whether it is colour.
    PnmHeader readHeader();
    // Bytes the reader holds at once while reading the body, beyond the
    // 8-bit samples it returns.
    uint64_t bodyWorkBytes() const;
    // Reads the pixels (after readHeader).
    PnmImage readBody();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Reads a whole image file as the program takes it: PNG or PGM/PPM, told
// apart by the first byte, with the readers' refusals.
PnmImage readImageFile(std::FILE* in);

// Writes an 8-bit grey (one sample a pixel) or RGB (three) image as PNG; rows
// are `stride` bytes apart. Write failures, and an empty image (PNG has none),
// give "Failed to write file.".
void writePng(std::FILE* out, int32_t width, int32_t height, bool colour, const uint8_t* samples,
              size_t stride);

}  // namespace zavro
