// A stream of a small synthetic image through the public interface, for the
// tests of what a decode hands back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zavro/zavro.h"

namespace zavro::testing {

// The stream of `image` encoded with `settings` through the public
// interface (empty, with a test failure, where the encode fails).
inline std::vector<uint8_t> encodedThroughApi(const zavro_image& image, const zavro_encode_settings& settings) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    EXPECT_EQ(zavro_encode(&image, &settings, &bytes, &size), ZAVRO_OK);
    std::vector<uint8_t> stream(bytes, bytes + size);
    zavro_free(bytes);
    return stream;
}

// The encode with `settings` of a w x h image of `format` (GREY or RGB)
// whose samples follow a fixed pattern with detail everywhere.
inline std::vector<uint8_t> syntheticStream(int w, int h, zavro_pixel_format format,
                                            const zavro_encode_settings& settings) {
    const size_t channels = format == ZAVRO_GREY ? 1 : 3;
    std::vector<uint8_t> samples(channels * size_t(w) * size_t(h));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t((i * 7 + (i / 97) * 13) % 251);
    zavro_image image{};
    image.width = w;
    image.height = h;
    image.format = format;
    image.planes[0] = samples.data();
    image.strides[0] = channels * size_t(w);
    return encodedThroughApi(image, settings);
}

}  // namespace zavro::testing
