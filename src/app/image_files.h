// Image files: binary PGM ("P5") and PPM ("P6") with header comments, raw
// planar Y and YUV 4:2:0 files, and the writers for both.
//
// Raw YUV 4:2:0 layout: the Y plane (W x H, rows of W), then U (= Cb) and
// V (= Cr), each ((W + 1) / 2) x ((H + 1) / 2) with rows of (W + 1) / 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "image/codec_state.h"
#include "image/planar_image.h"

namespace zavro {

// Header numbers saturate here instead of growing without bound.
constexpr int64_t kHeaderNumberLimit = INT32_MAX;
// A PGM/PPM image as stored: 1 (P5) or 3 (P6, R G B) samples per pixel.
struct PnmImage {
    int32_t width = 0;
    int32_t height = 0;
    bool colour = false;
    std::vector<uint8_t> samples;
    size_t samplesRead = 0;  // the samples the file held; the rest are zero
};

// One header byte; a "#" swallows the rest of its line and the line feed
// (or the end of file) that ends it is returned instead. EOF at the end.
int readHeaderChar(std::FILE* in);

// The next header number: white space (space, tab, line feed, carriage
// return) and comments are skipped, the digits read, and the first
// non-digit consumed. Throws "Corrupt input file." on anything else.
// Numbers of any length saturate at kHeaderNumberLimit.
int64_t readHeaderNumber(std::FILE* in);

// The header of a P5/P6 file.
struct PnmHeader {
    int32_t width = 0;
    int32_t height = 0;
    bool colour = false;  // P6
    int32_t maxValue = 255;
};

// Largest maximum sample value of a PGM/PPM file (two bytes a sample).
constexpr int32_t kMaxPnmValue = 65535;

// Reads the header of a P5/P6 file: the magic ("Input not PGM/PPM image."
// otherwise), width, height and the maximum sample value (1 to 65535, else
// "Corrupt input file."). Sizes that zavro_size_supported refuses give "Image too
// large.". Nothing of the image's size is allocated yet.
PnmHeader readPnmHeader(std::FILE* in);

// An 8-bit sample from one of 0..maxValue: value x 255 / maxValue rounded
// half up; values above maxValue count as maxValue.
constexpr uint8_t scaleSample(uint32_t value, uint32_t maxValue) {
    if (value > maxValue) value = maxValue;
    return uint8_t((2 * 255 * uint64_t{value} + maxValue) / (2 * uint64_t{maxValue}));
}

// Reads the samples after the header. With a maximum value of 255 they are
// the bytes of one block read; other maximum values are scaled to 8 bits
// (scaleSample), reading two bytes a sample, most significant first, above
// 255. A short body is not an error: missing samples are zero.
PnmImage readPnmBody(std::FILE* in, const PnmHeader& header);

// readPnmHeader, then readPnmBody.
PnmImage readPnm(std::FILE* in);


// Reads a raw planar file of the given size: width x height luma bytes when
// grayscale (-y), else the whole Y/Cb/Cr 4:2:0 file (-yuv). Sizes of zero or
// below give "Invalid raw image size.", sizes zavro_size_supported refuses
// "Image too large.". A short file leaves zeros; samplesRead, when given,
// receives the bytes the file held (of rawSampleCount).
PlanarImage readRawImage(std::FILE* in, int64_t width, int64_t height, bool grayscale,
                         size_t* samplesRead = nullptr);

// The bytes of a raw file of this image: the luma plane, or all three planes.
size_t rawSampleCount(const PlanarImage& image);

// Writes the visible image from the reconstruction planes: height rows of
// width luma bytes, then unless grayscale the 4:2:0 Cb and then Cr rows
// (stride paddedWidth / 2). Write failures show in the file's error flag.
void writePlanes(const CodecState& state, std::FILE* out);

// Writes height rows of 3 x width bytes of an interleaved RGB buffer.
void writeRgb(const uint8_t* rgb, int32_t width, int32_t height, std::FILE* out);

// The text "P5\n<width> <height>\n255\n" (greyscale) or the same with "P6".
void writePnmHeader(std::FILE* out, bool grayscale, int32_t width, int32_t height);

}  // namespace zavro
