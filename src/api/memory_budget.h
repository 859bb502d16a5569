// What a run needs in memory, compared with what the machine has before the
// first buffer of the image's size is allocated. A system that promises more
// memory than it holds would otherwise kill the process halfway through a
// large image instead of letting it fail with "Failed to allocate memory.".
#pragma once

#include <cstdint>

#include "encoder/encoder_settings.h"
#include "image/codec_state.h"

namespace zavro {

// Bytes of physical memory (sysconf pages x page size), or 0 when the system
// does not tell.
uint64_t physicalMemoryBytes();

// Fixed allowance for the program itself, the coding pass with its models
// and work areas, the file buffers and whatever else does not grow with the
// image (a run on a 1 x 1 image peaks at about 4 MiB resident).
constexpr uint64_t kFixedMemoryBytes = uint64_t{8} << 20;

// How the pixels of a compression arrive.
enum class InputLayout { Grey, Rgb, Rgba, Planar420, Planar444 };

// Bytes of the caller's input image in this layout, rows packed; for RGBA
// also its RGB copy, which the conversion reads.
uint64_t inputImageBytes(InputLayout layout, int64_t width, int64_t height);

// Peak bytes held at once by a compression of a width x height image: the
// caller's input image throughout; the planar copy while converting, then the
// planar image, the reconstruction planes, the ReconMap, the two record
// arrays and one (plain) or four (optimised) padded source buffers.
uint64_t compressMemoryNeed(const EncoderSettings& settings, int64_t width, int64_t height,
                            InputLayout layout);

// Peak bytes held at once by a decompression of the stream whose header is in
// the state (width, height, grayscale, fullChroma): the reconstruction
// planes, the ReconMap and the record arrays, plus the larger of the
// denoisers' work planes and, for a PPM, the RGB and the conversion's
// upsampled chroma rows.
// rgbOutput: the planes are converted to interleaved RGB.
uint64_t decompressMemoryNeed(bool rgbOutput, const CodecState& header);

// What a run may hold: the machine's memory, or the caller's limit when it
// is lower (0: no limit of the caller's). 0 when neither is known.
uint64_t availableMemory(uint64_t limit);

// Refuses a run that needs more than `available` bytes: "Failed to allocate
// memory.". An available size of 0 (unknown) refuses nothing.
void requireMemory(uint64_t need, uint64_t available);

}  // namespace zavro
