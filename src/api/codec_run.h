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
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/planar_image.h"

namespace zavro {

// What one run may use and whom it tells how far it got.
struct RunControl {
    uint64_t memoryAvailable = 0;  // bytes; 0 refuses nothing
    uint64_t addressSpaceAvailable = 0;  // bytes of address space (Counting::Reserved); 0: no limit
    int threads = 0;               // threads of the run; 0: every processor
    uint64_t maxPixels = 0;        // a decode of more pixels is refused; 0: no limit
    int trialsSideBySide = 4;      // orientation trials run at once (orientationTrialsSideBySide)
    StepProgress progress;
};

// Compresses the image into `out` (header and payload) with the settings:
// they become the final pass's coding parameters once (codingParamsOf), the
// orientation trials' are made from those (trialParamsOf). The picture, its
// maps and the source buffers are of the image's size and chroma layout.
// Returns the reconstruction of the last pass, before the post-filter and in
// the stream's orientation, with the block maps it was coded with.
Frame compressPicture(const PlanarImage& image, const EncoderSettings& settings, const RunControl& control,
                      ByteSink& out);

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
    bool rows = false;  // an RGB form is made a few bands of rows at a time (zavro_decode_rows)
};

// True when the picture of this stream is converted to RGB for the form.
bool convertsToRgb(DecodedForm form, bool grayscale);

// What a decompression gives back: the stream's parameters as its header
// gives them, its geometry and the finished planes.
struct DecodedPicture {
    CodingParams params;
    FrameGeometry geometry;
    Picture picture;
};

// Reads and checks the header ("Corrupt or unsupported ZAVRO", a full-chroma
// stream when 4:2:0 planes are wanted, any other when 4:4:4 planes are,
// "Image too large.", the memory check),
// decodes, post-filters and undoes the flips.
// The block maps the payload was decoded with are left in `maps`, which the
// caller frees when it likes (after the output is made, so that the
// allocations it makes meanwhile find the heap as before); `outcome`, when
// given, says what the payload held (DecodeOutcome).
DecodedPicture decompressPicture(ByteSource& in, const DecodeRequest& request, const RunControl& control,
                                 BlockMaps& maps, DecodeOutcome* outcome = nullptr);

// --- steps of the sequences ---------------------------------------------

// The coding parameters of the pass that writes the stream: the header as
// the settings make it (the stream variant ZE unless MSE mode is in force,
// orientation 0 until a search chooses one) for a picture grey or not, of
// full or 4:2:0 chroma, and the final pass's tuning.
CodingParams codingParamsOf(const EncoderSettings& settings, bool grayscale, bool fullChroma);

// The orientation trials' parameters, made from the final pass's: the same
// header fields but a base-variant pass (kVariantZA, no low-contrast
// weight) that infers no flat chroma (orientationTrial), luma coded with the
// quality index as QP, no optimised or MSE flag. The final pass is of the
// detail variant exactly when its low-contrast weight is not 0, and an
// mseMode pass exactly when the weight is 0 (the library's settings give MSE
// mode the weight 0 and every other mode at least 1). So in every pass the
// encoder runs, hasSplitFlag and infersFlatChroma (the decoder's rules) hold
// exactly when the weight is 0 and when it is not.
CodingParams trialParamsOf(const CodingParams& final);

// Padded source buffers of 3 x P bytes of the image for its geometry: one,
// or the four orientation variants.
std::vector<ZeroedVector<uint8_t>> prepareSources(const FrameGeometry& geometry, const PlanarImage& image,
                                                  bool makeVariants);

// Allocates the picture and the block maps for the geometry, zero-filled
// ("Failed to allocate memory.").
void allocateFrame(const FrameGeometry& geometry, Picture& picture, BlockMaps& maps);

}  // namespace zavro
