// The library's encode settings as the encoder's final values.
#pragma once

#include "encoder/encoder_settings.h"
#include "zavro/zavro.h"

namespace zavro {

// Checks the fields and resolves what the optimise mode implies (the
// low-contrast weight, the chroma QP table) for an input of this format.
zavro_status resolveEncoderSettings(const zavro_encode_settings& settings,
                                    zavro_pixel_format format, EncoderSettings& out);

// The chroma QP of the format's tables for the tuning, layout and quality
// index (0 to 100).
int32_t tableChromaQp(bool mseMode, bool fullChroma, int32_t qualityIndex);

}  // namespace zavro
