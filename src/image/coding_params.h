// What one coding pass codes with: the fields of the stream header and the
// pass's own tuning.
#pragma once

#include <cstdint>

namespace zavro {

// The two syntax variants of a stream, named by the second signature byte:
// "ZA" codes split flags and the 8x8 block type without the low-contrast
// kind (the -or form), "ZE" codes the low-contrast kind.
constexpr int32_t kVariantZA = 0;
constexpr int32_t kVariantZE = 4;

struct CodingParams {
    // The stream header.
    int32_t streamVariant = 0;  // kVariantZA or kVariantZE
    int32_t grayscale = 0;
    int32_t fullChroma = 0;
    int32_t qualityIndex = 0;
    int32_t chromaQp = 0;
    int32_t orientation = 0;
    int32_t optimized = 0;
    int32_t mseMode = 0;
    // The pass's tuning.
    int32_t lumaQp = 0;
    int32_t lowContrastWeight = 0;
    int32_t edgePriority = 0;
    // 1 in an orientation trial, a pass that is measured and never written:
    // it codes the base variant's luma syntax and no flat chroma position.
    int32_t orientationTrial = 0;
};

}  // namespace zavro
