// The two sequences of the library: a compression of a planar image into a
// stream in memory, and a decompression of a stream in memory into the
// reconstruction planes. Both end a failed run by throwing CodecError; the
// public functions turn that into a status.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "api/coding_stages.h"
#include "api/memory_budget.h"
#include "bitstream/byte_io.h"
#include "bitstream/stream_header.h"
#include "encoder/encoder_settings.h"
#include "image/codec_state.h"
#include "image/planar_image.h"

namespace zavro {

// What one run may use and whom it tells how far it got.
struct RunControl {
    uint64_t memoryAvailable = 0;  // bytes; 0 refuses nothing
    int threads = 0;               // threads of the run; 0: every processor
    uint64_t maxPixels = 0;        // a decode of more pixels is refused; 0: no limit
    int trialsSideBySide = 4;      // orientation trials run at once (orientationTrialsSideBySide)
    StepProgress progress;
};

// Compresses the image into `out` (header and payload) with the settings.
// Returns the encoder's state after its last pass: its reconstruction,
// before the post-filter and in the stream's orientation.
CodecState compressPicture(const PlanarImage& image, const EncoderSettings& settings,
                     const RunControl& control, ByteSink& out);

// What a decompression gives back besides the planes.
// The form the caller wants the decoded picture in.
enum class DecodedForm {
    Natural,    // grey streams as the luma plane, colour ones as RGB
    Rgb,        // interleaved RGB, also of grey streams
    Rgba,       // interleaved RGB and an opaque alpha, also of grey streams
    Luma,       // the luma plane only
    Planar420,  // the planes as they are; full-chroma streams are refused
    Planar444   // the planes as they are; 4:2:0 and grey streams are refused
};

struct DecodeRequest {
    bool alternateFilter = false;
    DecodedForm form = DecodedForm::Natural;
};

// True when the picture of this stream is converted to RGB for the form.
bool convertsToRgb(DecodedForm form, bool grayscale);

// Reads and checks the header ("Corrupt or unsupported ZAVRO", a full-chroma
// stream when 4:2:0 planes are wanted, any other when 4:4:4 planes are,
// "Image too large.", the memory check),
// decodes, post-filters and undoes the flips.
// The state holds the finished planes; `outcome`, when given, what the
// payload held (DecodeOutcome).
CodecState decompressPicture(ByteSource& in, const DecodeRequest& request,
                             const RunControl& control, DecodeOutcome* outcome = nullptr);

// --- steps of the sequences ---------------------------------------------

// A state for the image: size, geometry, grayscale, fullChroma and the
// stream variant (4 unless MSE mode is in force). Nothing is allocated.
CodecState compressStateFor(const EncoderSettings& settings, const PlanarImage& image);

// Coding parameters of the orientation trials and of the pass that writes
// the stream (its header's variant, optimised and MSE flags as the settings
// say). A trial is a base-variant pass (kVariantZA, no low-contrast weight);
// the final pass is of the detail variant exactly when its low-contrast
// weight is not 0. So in every pass the encoder runs, hasSplitFlag (the
// decoder's rule) holds exactly when the low-contrast weight is 0.
void setTrialParameters(CodecState& state, const EncoderSettings& settings);
void setFinalPassParameters(CodecState& state, const EncoderSettings& settings);

// Padded source buffers of 3 x P bytes: one, or the four orientation
// variants.
std::vector<ZeroedVector<uint8_t>> prepareSources(const CodecState& state, const PlanarImage& image,
                                                  bool makeVariants);

// Allocates the reconstruction buffer, the record arrays and the ReconMap
// ("Failed to allocate memory.").
void allocateCodecPlanes(CodecState& state);

}  // namespace zavro
