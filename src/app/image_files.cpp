/*
 * Reads PGM/PPM and raw planar images from a stdio stream into memory, chooses an output format
 * from a file name and writes PNM headers. A PNM is read in two steps on the same stream, header
 * then body, so a caller can act on the size before the sample buffer exists. Sample buffers start
 * zeroed, and a file that ends early is not an error here: the count of samples read reports it.
 */
#include "app/image_files.h"

#include "app/errors.h"

#include <algorithm>
#include <filesystem>

namespace zavro {
namespace {

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Reads up to size bytes in one block read; what the file does not hold
// stays as it was (zero in a fresh buffer). Returns the bytes read.
size_t readBlock(std::FILE* in, uint8_t* data, size_t size) {
    return size > 0 ? std::fread(data, 1, size, in) : 0;
}

}  // namespace

std::optional<ImageFormat> outputFormatOf(const std::string& path, bool rawOutput) {
    if (rawOutput) return ImageFormat::Raw;
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == ".png") return ImageFormat::Png;
    // A path without an extension counts as PNM; that covers "-" and also a bare ".png", which the
    // library takes as a file name with no extension.
    if (extension.empty() || extension == ".ppm" || extension == ".pgm" || extension == ".pnm")
        return ImageFormat::Pnm;
    return std::nullopt;
}

// A comment is swallowed up to its newline, which is returned in its place, so a comment also ends
// a number: "12#x", newline, "34" gives 12 and then 34.
int readHeaderChar(std::FILE* in) {
    int c = std::fgetc(in);
    if (c == '#') {
        do {
            c = std::fgetc(in);
        } while (c != '\n' && c != EOF);
    }
    return c;
}

// Consumes the one character after the last digit. After the maximum value this leaves the stream
// at the first sample byte, so the body must be read next with nothing skipped.
int64_t readHeaderNumber(std::FILE* in) {
    int c;
    do {
        c = readHeaderChar(in);
        if (c == EOF) fail(messages::kCorruptInput);
    } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    if (!isDigit(c)) fail(messages::kCorruptInput);

    int64_t value = c - '0';
    for (c = readHeaderChar(in); isDigit(c); c = readHeaderChar(in)) {
        // Saturate: the size checks refuse such numbers later.
        value = value > (kHeaderNumberLimit - 9) / 10 ? kHeaderNumberLimit : 10 * value + (c - '0');
    }
    return value;
}

PnmHeader readPnmHeader(std::FILE* in) {
    const int first = std::fgetc(in);
    const int second = std::fgetc(in);
    if (first != 'P' || (second != '5' && second != '6')) fail(messages::kNotPnm);

    PnmHeader header;
    header.colour = second == '6';
    const int64_t width = readHeaderNumber(in);
    const int64_t height = readHeaderNumber(in);
    const int64_t maxValue = readHeaderNumber(in);
    if (maxValue < 1 || maxValue > kMaxPnmValue) fail(messages::kCorruptInput);
    // Checked while still 64-bit, so that narrowing cannot first turn a huge size into a small
    // one.
    if (!zavro_size_supported(width, height)) fail(ZAVRO_IMAGE_TOO_LARGE);
    header.maxValue = int32_t(maxValue);
    header.width = int32_t(width);
    header.height = int32_t(height);
    return header;
}

PnmImage readPnmBody(std::FILE* in, const PnmHeader& header) {
    PnmImage image;
    image.width = header.width;
    image.height = header.height;
    image.colour = header.colour;
    // Widened before multiplying, so the product is not formed in 32 bits.
    const size_t size = size_t(header.width) * size_t(header.height) * (header.colour ? 3 : 1);
    image.samples.assign(size, 0);
    if (header.maxValue == 255) {
        image.samplesRead = readBlock(in, image.samples.data(), size);
        return image;
    }
    // Other depths are scaled through a small buffer, so no second buffer
    // of the image's size is needed; missing samples (a last half sample
    // too) stay zero.
    const uint32_t maxValue = uint32_t(header.maxValue);
    const size_t sampleBytes = maxValue > 255 ? 2 : 1;
    std::vector<uint8_t> chunk(size_t{1} << 16);
    size_t done = 0;
    while (done < size) {
        // The chunk holds 65536 bytes, so a round takes at most 32768 two-byte samples.
        const size_t want = std::min(size - done, chunk.size() / sampleBytes);
        const size_t got = std::fread(chunk.data(), 1, want * sampleBytes, in);
        // Rounds down: 5 bytes of two-byte samples make 2 whole ones.
        const size_t whole = got / sampleBytes;
        for (size_t i = 0; i < whole; ++i) {
            // Two-byte samples come high byte first: bytes 1 and 2 give 258.
            const uint32_t value = sampleBytes == 2
                                       ? uint32_t(chunk[2 * i]) << 8 | chunk[2 * i + 1]
                                       : uint32_t(chunk[i]);
            image.samples[done + i] = scaleSample(value, maxValue);
        }
        done += whole;
        if (got < want * sampleBytes) break;
    }
    image.samplesRead = done;
    return image;
}

PnmImage readPnm(std::FILE* in) { return readPnmBody(in, readPnmHeader(in)); }

// The planes point into samples, so the RawImage must outlive the view and its buffer must not be
// resized meanwhile.
zavro_image RawImage::view() {
    zavro_image image{};
    image.width = width;
    image.height = height;
    image.format = grayscale ? ZAVRO_GREY : ZAVRO_YUV420;
    image.planes[0] = samples.data();
    image.strides[0] = size_t(width);
    if (!grayscale) {
        image.planes[1] = samples.data() + lumaSize();
        image.planes[2] = samples.data() + lumaSize() + chromaSize();
        // Chroma rows round up: a width of 5 has 3 chroma samples a row.
        image.strides[1] = image.strides[2] = (size_t(width) + 1) / 2;
    }
    return image;
}

RawImage readRawImage(std::FILE* in, int64_t width, int64_t height, bool grayscale,
                      size_t* samplesRead) {
    // Both checks come before the buffer is sized from these numbers.
    if (width <= 0 || height <= 0) fail(messages::kInvalidRawSize);
    if (!zavro_size_supported(width, height)) fail(ZAVRO_IMAGE_TOO_LARGE);
    RawImage image;
    image.width = int32_t(width);
    image.height = int32_t(height);
    image.grayscale = grayscale;
    image.samples.assign(image.fileSize(), 0);
    const size_t read = readBlock(in, image.samples.data(), image.fileSize());
    if (samplesRead) *samplesRead = read;
    return image;
}

void writePnmHeader(std::FILE* out, bool grayscale, int32_t width, int32_t height) {
    std::fprintf(out, "%s\n%ld %ld\n255\n", grayscale ? "P5" : "P6", long(width), long(height));
}

}  // namespace zavro
