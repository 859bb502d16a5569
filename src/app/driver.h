// The two sequences of the program: compressImage (command c) and
// decompressImage (command d). Both read their input file, hand the work to
// the codec library and write what it returns; a failed run ends by
// throwing ProgramError with the message to print.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/files.h"
#include "app/options.h"
#include "app/image_files.h"
#include "app/memory_limit.h"
#include <zavro/zavro.h>

namespace zavro {

// The runs of the command line: the input ("-": standard input) is read and
// coded, the output written through a SafeOutput, so a failed run leaves an
// existing output as it was. Failures end them by throwing ProgramError; -v prints a summary line on standard error after success.
void compressImage(const CommandLine& line);
void decompressImage(const CommandLine& line);

// The stream of an encode and how it was chosen.
struct EncodeResult {
    std::vector<uint8_t> stream;
    int quality = 0;            // the -q quality of the stream
    int probes = 0;             // encodes run (a rate target takes at most 7)
    bool targetMissed = false;  // even quality 0 exceeds the rate target
};

// Encodes the image with the settings; with a rate target, the stream of the
// best quality (0..100) that meets it, found by bisection, or the stream of
// quality 0 when none does. Progress goes to a terminal on standard error.
EncodeResult encodeImage(const CompressSettings& settings, const zavro_image& image,
                         MemoryLimits memoryLimit = {});

// The library's settings for the program's options, with its thread count and
// this memory limit (0: the library's own reading of the machine).
zavro_encode_settings encodeSettingsFor(const CompressSettings& settings, MemoryLimits memoryLimit = {});

// The compress sequence after both files are open: reads the image (see
// readCompressInput), encodes it and writes the stream to `out`. A memory
// limit of 0 leaves the library's own reading of the machine.
void compressStream(const CompressSettings& settings, std::FILE* in, std::FILE* out,
                    MemoryLimits memoryLimit = {});

// The decompress sequence after both files are open: reads the stream,
// decodes it and writes the image to `out`.
void decodeStream(const DecompressSettings& settings, std::FILE* in, std::FILE* out,
                  MemoryLimits memoryLimit = {});

// An image read for compression, with the library's view of its pixels.
struct CompressInput {
    RawImage raw;             // raw input: the planes as read
    PnmImage pnm;             // PGM/PPM input: the samples as stored
    zavro_image view{};       // points into raw or pnm
    // Samples the file should hold (3 a pixel in a PPM; the Y, Cb and Cr
    // bytes of a raw file) and those it held: the rest are coded as zeros.
    size_t samplesExpected = 0;
    size_t samplesRead = 0;
};

// Reads the image to compress: raw planar input with -y/-yuv, else a PNG or
// PGM/PPM file, told apart by their content. Once the size is known and before any buffer of that size exists, a
// run that needs more memory than the library allows is refused ("Failed to
// allocate memory.").
CompressInput readCompressInput(const CompressSettings& settings, std::FILE* in,
                                MemoryLimits memoryLimit = {});

// Reads the whole of a file from its current position.
std::vector<uint8_t> readAll(std::FILE* in);

// Writes a decoded image in the form given: raw planes (Y, then Cb and Cr of
// 4:2:0 images), a PNG, or a PGM or PPM.
void writeDecodedImage(const zavro_image& image, ImageFormat format, std::FILE* out);

// Decodes a whole stream with the settings (progress on a terminal).
void decodeImage(const DecompressSettings& settings, const std::vector<uint8_t>& stream,
                 MemoryLimits memoryLimit, zavro_image& image);

// Decodes a stream into a PGM (grey streams) or PPM written to `out` as the
// library hands its rows out (zavro_decode_rows); the stream's information,
// and in `flags` the image's flags.
zavro_info decodeToPnm(const DecompressSettings& settings, const std::vector<uint8_t>& stream,
                       MemoryLimits memoryLimit, std::FILE* out, uint32_t& flags);


}  // namespace zavro
