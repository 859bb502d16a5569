// Image files: binary PGM ("P5") and PPM ("P6") with header comments, raw
// planar Y and YUV 4:2:0 files, and the writers for both.
//
// Raw YUV 4:2:0 layout: the Y plane (W x H, rows of W), then U (= Cb) and
// V (= Cr), each ((W + 1) / 2) x ((H + 1) / 2) with rows of (W + 1) / 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <zavro/zavro.h>


namespace zavro {

// The forms of the image files of the program.
enum class ImageFormat {
    Pnm,  // binary PGM or PPM
    Png,
    Raw,  // planar Y, or Y, Cb and Cr of 4:2:0 (-y, -yuv)
};

// The form a decode writes to the output `path`: Raw with -yuv, whatever the
// name; else by the name's extension in any case, .png for PNG and .ppm,
// .pgm, .pnm or none at all (standard output "-", /dev/null) for PGM/PPM.
// Nothing for another extension (.jpg, .webp): the program writes no such
// file.
std::optional<ImageFormat> outputFormatOf(const std::string& path, bool rawOutput);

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


// A raw planar file as read: the Y plane, then unless grayscale the Cb and
// Cr planes, packed (rows of width and of (width + 1) / 2 bytes).
struct RawImage {
    int32_t width = 0;
    int32_t height = 0;
    bool grayscale = false;  // -y: the Y plane alone
    std::vector<uint8_t> samples;

    size_t lumaSize() const { return size_t(width) * size_t(height); }
    // One chroma plane of 4:2:0.
    size_t chromaSize() const { return (size_t(width) + 1) / 2 * ((size_t(height) + 1) / 2); }
    // The bytes of the file: the Y plane, or all three planes.
    size_t fileSize() const { return grayscale ? lumaSize() : lumaSize() + 2 * chromaSize(); }
    // The library's view of the planes.
    zavro_image view();
};

// Reads a raw planar file of the given size: width x height luma bytes when
// grayscale (-y), else the whole Y/Cb/Cr 4:2:0 file (-yuv). Sizes of zero or
// below give "Invalid raw image size.", sizes zavro_size_supported refuses
// "Image too large.". A short file leaves zeros; samplesRead, when given,
// receives the bytes the file held (of fileSize()).
RawImage readRawImage(std::FILE* in, int64_t width, int64_t height, bool grayscale,
                      size_t* samplesRead = nullptr);

// The text "P5\n<width> <height>\n255\n" (greyscale) or the same with "P6".
void writePnmHeader(std::FILE* out, bool grayscale, int32_t width, int32_t height);

}  // namespace zavro
