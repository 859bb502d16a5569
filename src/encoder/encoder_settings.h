// The encoder's tuning for one compression, as final values: what the
// options of the program (or the fields of the library's settings) come to
// once their order and their implications are resolved.
#pragma once

#include <cstdint>

namespace zavro {

struct EncoderSettings {
    int32_t qualityIndex = 60;          // 100 minus the quality
    int32_t chromaQp = 54;              // chromaQpTable at 60
    int32_t lowContrastWeight = 32000;  // 500 x 64; 0 exactly in MSE mode
    int32_t edgePriority = 43;          // 100 - 57
    bool optimise = false;              // orientation search and level refinement
    bool mseMode = false;               // optimise for minimum squared error
    bool fullChroma = false;            // 4:4:4 chroma
};

}  // namespace zavro
