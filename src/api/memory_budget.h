// What a run needs in memory, compared with what the machine has before the
// first buffer of the image's size is allocated. A system that promises more
// memory than it holds would otherwise kill the process halfway through a
// large image instead of letting it fail with "Failed to allocate memory.".
#pragma once

#include <cstdint>

#include "encoder/encoder_settings.h"
#include "image/coding_params.h"
#include "image/picture.h"

namespace zavro {

// Bytes of physical memory (sysconf pages x page size), or 0 when the system
// does not tell.
uint64_t physicalMemoryBytes();

// Fixed allowance for the program itself, the coding pass with its models
// and work areas, the file buffers and whatever else does not grow with the
// image (a run on a 1 x 1 image peaks at about 4 MiB resident).
constexpr uint64_t kFixedMemoryBytes = uint64_t{8} << 20;

// What a need counts.
enum class Counting {
    // The bytes a run writes: what the machine's free memory or a memory
    // cgroup must hold. A buffer of zero pages counts only the part of it
    // the run writes.
    Written,
    // The address space it reserves, which RLIMIT_AS limits: every buffer
    // at its whole size, the stacks of the threads the run starts and, for
    // a compression, the stream's allowance (streamAllowanceBytes for each
    // stream held at once).
    Reserved,
};

// The room a compression reserves for a stream before it starts, when the
// address space is limited: 2 bytes for each coded sample of the padded
// planes, twice the largest stream measured (1.05 bytes a sample, noise at
// quality 100 in full chroma). A stream that outgrew it would grow its
// buffer as it goes.
uint64_t streamAllowanceBytes(int64_t width, int64_t height, bool grey, bool fullChroma);

// How the pixels of a compression arrive.
enum class InputLayout { Grey, Rgb, Rgba, Planar420, Planar444 };

// Bytes of the caller's input image in this layout, rows packed; for RGBA
// also its RGB copy, which the conversion reads.
uint64_t inputImageBytes(InputLayout layout, int64_t width, int64_t height);

// Bytes of work areas of one coding pass beside the picture and maps: the coder with
// its models, the prediction buffers with the least-squares workspace (about
// 0.97 MB in all, the workspace 0.94 MB of it), the quantiser tables and the
// levels.
constexpr uint64_t kPassWorkBytes = uint64_t{5} << 18;

// Bytes of one trial slot (a mode's, or the unsplit candidate's) in a final
// pass that measures rates: a pass that predicts nothing (no least-squares
// workspace) and a one-block picture.
constexpr uint64_t kModeTrialBytes = uint64_t{64} << 10;

// Peak bytes held at once by a compression of a width x height image: the
// caller's input image throughout; the planar copy while converting, then the
// planar image, the reconstruction planes, the ReconMap, the two record
// arrays and one (plain) or four (optimised) padded source buffers. A final
// pass that measures rates holds besides the slots of its mode trials (one
// small pass for each intra mode); an optimised compression on several
// threads holds before it, at its peak, `trialsSideBySide` orientation trials
// at once (each but the last on a copy of the picture and maps: the
// three-plane reconstruction buffer, the ReconMap and the records; each with
// a pass of its own), and the larger of the two counts.
// With Counting::Reserved, `streamsHeld` streams at once (1; 3 for a rate
// target's search: the best so far, quality 0's and the probe's).
uint64_t compressMemoryNeed(const EncoderSettings& settings, int64_t width, int64_t height,
                            InputLayout layout, int threads = 1, int trialsSideBySide = 1,
                            Counting counting = Counting::Written, int streamsHeld = 1);

// How many of the four orientation trials of an optimised compression run
// side by side on `threads` threads within `available` bytes (0: unknown,
// nothing limits them): as many as the threads allow (at most 4), fewer
// when the budget cannot hold their copies of the picture and maps, and 1 (one
// after the other, on the run's own) at the least. The stream is the same.
// `addressSpace` (0: no limit) bounds the Reserved need in the same way.
int orientationTrialsSideBySide(const EncoderSettings& settings, int64_t width, int64_t height,
                                InputLayout layout, int threads, uint64_t available,
                                uint64_t addressSpace = 0, int streamsHeld = 1);

// The memory check of a compression on `threads` threads (0: every
// processor): the orientation trials it may run side by side, or "Failed to
// allocate memory." when even one at a time does not fit.
int requireCompressMemory(const EncoderSettings& settings, int64_t width, int64_t height,
                          InputLayout layout, int threads, uint64_t available,
                          uint64_t addressSpace = 0, int streamsHeld = 1);

// What a decompression makes of its planes: nothing (they are its output),
// the whole image in interleaved RGB, or bands of interleaved rows handed
// out a few at a time (at most kMaxColourTasks bands of kColourBandRows rows
// at once, 4 bytes a pixel counted).
enum class DecodeOutput { Planes, Rgb, RgbRows };

// Peak bytes held at once by a decompression of the stream with these header
// parameters (grayscale, fullChroma, optimized) and this geometry's image
// size: the reconstruction
// planes, the ReconMap and the record arrays, plus the larger of the
// denoisers' work planes (of an optimised stream, or with the alternate
// filter) and the output's buffers (the RGB image or its bands, and the
// conversion's upsampled chroma rows).
// A stream decoded on `threads` threads holds besides the passes of its row
// lanes (wavefrontLanes): an optimised stream's rows all go to them, a plain
// stream's from its first least-squares block on, which its header does not
// tell.
uint64_t decompressMemoryNeed(DecodeOutput output, const CodingParams& header, const FrameGeometry& geometry,
                              int threads = 1, Counting counting = Counting::Written, bool alternateFilter = false);

// What a run may hold: the machine's memory, or the caller's limit when it
// is lower (0: no limit of the caller's). 0 when neither is known.
uint64_t availableMemory(uint64_t limit);

// Refuses a run that needs more than `available` bytes: "Failed to allocate
// memory.". An available size of 0 (unknown) refuses nothing.
void requireMemory(uint64_t need, uint64_t available);

}  // namespace zavro
