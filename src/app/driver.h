// The two sequences of the program: compressImage (command c) and
// decompressImage (command d). Both own every file and buffer of their run
// and end it by throwing CodecError.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/files.h"
#include "app/memory_budget.h"
#include "app/options.h"
#include "bitstream/stream_header.h"
#include "image/codec_state.h"
#include "image/image_files.h"

namespace zavro {

void compressImage(const CompressSettings& settings, const std::string& inputPath,
                   const std::string& outputPath);
void decompressImage(const DecompressSettings& settings, const std::string& inputPath,
                     const std::string& outputPath);

// The compress sequence after both files are open: reads the image (see
// readCompressInput for the memory check) and codes it into `output`.
void compressStream(const CompressSettings& settings, std::FILE* in, OutputFile& output,
                    uint64_t memoryAvailable = physicalMemoryBytes());

// The decompress sequence after both files are open: reads and checks the
// header, refuses a run that needs more than memoryAvailable bytes, decodes,
// post-filters, undoes the flips and writes the image to `out`.
void decodeStream(const DecompressSettings& settings, std::FILE* in, std::FILE* out,
                  uint64_t memoryAvailable = physicalMemoryBytes());

// --- steps of the sequences ---------------------------------------------

// Reads the image to compress: raw planar input with -y/-yuv, else a PGM/PPM
// file (converted to 4:4:4 with -ac, else 4:2:0). Refuses -ac unless the
// input is a PPM ("-ac can only be used with PPM image."), once it is read.
// Once the size is known and before any buffer of that size exists, a run
// that needs more than memoryAvailable bytes is refused ("Failed to allocate
// memory."; 0 refuses nothing).
PlanarImage readCompressInput(const CompressSettings& settings, std::FILE* in,
                              uint64_t memoryAvailable = physicalMemoryBytes());

// A state for the image: size, geometry, grayscale, fullChroma and the
// stream variant (4 unless -or is in force). Nothing is allocated.
CodecState compressStateFor(const CompressSettings& settings, const PlanarImage& image);

// Coding parameters of the plain pass, of the orientation trials and of the
// final optimised pass.
void setPlainPassParameters(CodecState& state, const CompressSettings& settings);
void setTrialParameters(CodecState& state, const CompressSettings& settings);
void setFinalPassParameters(CodecState& state, const CompressSettings& settings);

// The stream header of a pass with the state's parameters.
StreamHeader streamHeaderFor(const CodecState& state, int orientation);
void writeStreamHeaderFor(const CodecState& state, int orientation, std::FILE* out);

// Padded source buffers of 3 x P bytes: one, or the four orientation
// variants.
std::vector<std::vector<uint8_t>> prepareSources(const CodecState& state, const PlanarImage& image,
                                                 bool makeVariants);

// Allocates the reconstruction buffer, the record arrays and the ReconMap
// ("Failed to allocate memory.").
void allocateCodecPlanes(CodecState& state);

// Writes the decoded image: raw planes with -yuv, else a PGM, or a PPM
// converted from the reconstruction planes.
void writeDecodedImage(const CodecState& state, bool rawOutput, std::FILE* out);

}  // namespace zavro
