// The unpadded planar image a compression starts from, and the size rules
// every image of the codec follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavro {

// Largest buffer of a run: three padded planes must stay addressable with
// 32-bit offsets.
constexpr int64_t kMaxBufferBytes = INT32_MAX;

// True when a width x height image can be coded: both sizes at most 65535 and
// 3 x paddedWidth x paddedHeight within kMaxBufferBytes.
bool imageSizeFits(int64_t width, int64_t height);

// Visible chroma size: (width + 1) / 2 x (height + 1) / 2 for 4:2:0, the luma
// size with full chroma.
inline size_t visibleChromaWidth(size_t width, bool fullChroma) {
    return fullChroma ? width : (width + 1) / 2;
}
inline size_t visibleChromaHeight(size_t height, bool fullChroma) {
    return fullChroma ? height : (height + 1) / 2;
}

// The unpadded planar image of a compression: Y (width x height), then Cb,
// then Cr, each of the visible chroma size. Zero-filled where no sample was
// read; greyscale images keep zero chroma planes.
struct PlanarImage {
    int32_t width = 0;
    int32_t height = 0;
    bool grayscale = false;
    bool fullChroma = false;  // layout of the chroma planes
    std::vector<uint8_t> samples;

    size_t lumaSize() const { return size_t(width) * size_t(height); }
    size_t chromaSize() const {
        return visibleChromaWidth(size_t(width), fullChroma) *
               visibleChromaHeight(size_t(height), fullChroma);
    }
};

// A planar image from interleaved samples (rows `stride` bytes apart): one
// sample a pixel gives the Y plane of a greyscale image; R, G, B are
// converted to Y/Cb/Cr, at full resolution with fullChroma, else with 4:2:0
// chroma.
PlanarImage planarFromInterleaved(const uint8_t* samples, size_t stride, int32_t width,
                                  int32_t height, bool colour, bool fullChroma);

}  // namespace zavro
