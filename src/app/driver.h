// The two sequences of the program: compressImage (command c) and
// decompressImage (command d). Both read their input file, hand the work to
// the codec library and write what it returns; a failed run ends by
// throwing CodecError with the message to print.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/options.h"
#include "app/image_files.h"
#include "zavro/zavro.h"

namespace zavro {

void compressImage(const CompressSettings& settings, const std::string& inputPath,
                   const std::string& outputPath);
void decompressImage(const DecompressSettings& settings, const std::string& inputPath,
                     const std::string& outputPath);

// The library's settings for the program's options.
zavro_encode_settings encodeSettingsFor(const CompressSettings& settings);

// The compress sequence after both files are open: reads the image (see
// readCompressInput), encodes it and writes the stream to `out`. A memory
// limit of 0 leaves the library's own reading of the machine.
void compressStream(const CompressSettings& settings, std::FILE* in, std::FILE* out,
                    uint64_t memoryLimit = 0);

// The decompress sequence after both files are open: reads the stream,
// decodes it and writes the image to `out`.
void decodeStream(const DecompressSettings& settings, std::FILE* in, std::FILE* out,
                  uint64_t memoryLimit = 0);

// An image read for compression, with the library's view of its pixels.
struct CompressInput {
    PlanarImage planar;       // raw input: the planes as read
    PnmImage pnm;             // PGM/PPM input: the samples as stored
    zavro_image view{};       // points into planar or pnm
};

// Reads the image to compress: raw planar input with -y/-yuv, else a PGM/PPM
// file. Once the size is known and before any buffer of that size exists, a
// run that needs more memory than the library allows is refused ("Failed to
// allocate memory.").
CompressInput readCompressInput(const CompressSettings& settings, std::FILE* in,
                                uint64_t memoryLimit = 0);

// Reads the whole of a file from its current position.
std::vector<uint8_t> readAll(std::FILE* in);

// Writes a decoded image: raw planes with -yuv (Y, then Cb and Cr of 4:2:0
// images), else a PGM or PPM.
void writeDecodedImage(const zavro_image& image, bool rawOutput, std::FILE* out);

// Ends the run with the status's message unless it is ZAVRO_OK.
void requireOk(zavro_status status);

}  // namespace zavro
