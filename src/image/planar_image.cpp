#include "image/planar_image.h"

#include "image/codec_state.h"

namespace zavro {

bool imageSizeFits(int64_t width, int64_t height) {
    if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension) return false;
    const int64_t paddedWidth = padTo16(int32_t(width));
    const int64_t paddedHeight = padTo16(int32_t(height));
    return 3 * paddedWidth * paddedHeight <= kMaxBufferBytes;
}

size_t visibleChromaWidth(size_t width, bool fullChroma) {
    return fullChroma ? width : (width + 1) / 2;
}

size_t visibleChromaHeight(size_t height, bool fullChroma) {
    return fullChroma ? height : (height + 1) / 2;
}

}  // namespace zavro
