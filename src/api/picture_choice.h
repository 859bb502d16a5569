// Choices an effort level makes for the whole picture before its final
// pass, by trial encodes: the chroma layout (4:2:0 or 4:4:4) and, with the
// squared-error tuning, the chroma QP of an RGB picture. Every trial is an
// ordinary stream, decoded by the library's own decoder and weighed by its
// squared error over R, G and B plus a weight times its bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "api/codec_run.h"
#include "encoder/encoder_settings.h"
#include "image/planar_image.h"

namespace zavro {

// The caller's RGB pixels: `step` bytes a pixel (3, or 4 with an alpha
// that is ignored), rows `stride` bytes apart.
struct RgbSource {
    const uint8_t* pixels;
    size_t stride;
    size_t step;
    int32_t width;
    int32_t height;
};

// The picture as the encoder's planar image in a layout.
using PlanarOf = std::function<PlanarImage(bool fullChroma)>;

// The weight of a bit against the squared error summed over R, G and B at
// quality index `index` (100 minus the quality): 1.75 x 2^((index - 20) / 7),
// the slope of the rate-distortion curves of 4:4:4 streams at that quality
// (-or -ac on colour photographs of 256x256, qualities 20 to 80). A 4:2:0
// stream of the same quality sits where its curve is about twice as steep,
// and weighing both with that steeper slope takes 4:2:0 where 4:4:4 is the
// smaller at equal PSNR.
double pictureRateWeight(int32_t qualityIndex);

// Squared error summed over R, G and B between the source and the decode
// of the stream, taken from the frame its encode returned (compressPicture):
// the encoder's reconstruction, post-filtered and flipped back with the
// parameters of the stream's header, is its decode. The frame is filtered in
// place.
uint64_t rgbDistortion(const RgbSource& source, Frame& frame, const std::vector<uint8_t>& stream,
                       const RunControl& control);

// The settings of the trials: the plain encoder's decisions (no orientation
// search, plain header, no search but the 16x16 modes of an MSE stream, or
// DC only with quickChoices), everything else as `settings`.
EncoderSettings pictureTrialSettings(const EncoderSettings& settings);

// A trial's cost: encodes the picture with the trial settings, decodes it
// and returns squared error + pictureRateWeight x bits.
double pictureCost(const RgbSource& source, const PlanarOf& planarOf, const EncoderSettings& trial,
                   const RunControl& control);

// Sets settings.fullChroma (where chooseLayout) and settings.chromaQp
// (where chooseChromaQp) to the trial of least cost. The chroma QP starts
// from the tables' value for the layout (or the caller's) and moves in
// steps of 4, then 2, while the cost falls, at most 16 from where it
// started. A tie keeps the earlier candidate: 4:2:0, then the start.
void choosePicture(const RgbSource& source, const PlanarOf& planarOf, EncoderSettings& settings,
                   const RunControl& control);

}  // namespace zavro
