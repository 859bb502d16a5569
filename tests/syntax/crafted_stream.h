// Streams no encoder makes: the costliest payload per byte a decoder can be
// given. Every macroblock is an unsplit 16x16 block in DC mode whose 256
// levels all have the magnitude 16383, one below the decoder's bound, so that
// each level runs the continuation 16381 times on a model that the run itself
// has adapted to the ones: about 400 decisions per byte, near the most the
// coder allows (see kMaxDecisionsPerBit).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/byte_io.h"
#include "image/block_maps.h"
#include "image/picture.h"
#include "predict/intra.h"
#include "syntax/coef_coding.h"
#include "syntax/coding_pass.h"
#include "syntax/syntax_elements.h"

namespace zavro::testing {

// Decisions one bit of input can pay for: each model decision keeps at most
// 98/99 of the interval (plus one for the rounding), which stays above 2^14
// after renormalising, and each bit read doubles it; so d decisions take at
// least d * -log2(98/99 + 2^-14) bits, and the interval's own two bits of
// slack (2^14..2^16) are all that is not paid for.
constexpr double kMaxDecisionsPerBit = 68.7;

// Decisions of one crafted macroblock after its three flag and mode
// elements: 255 significance and 255 last decisions, then per level a sign,
// the magnitude decision, 16381 continuation ones and the closing zero.
constexpr uint64_t kCraftedLevelDecisions = 255 + 255 + 256 * (1 + 1 + 16381 + 1);

struct CraftedStream {
    std::string header;   // 9 bytes: a grey plain stream of the given size
    std::string payload;  // `coded` macroblocks, then the coder's closing bits
};

// The first `coded` macroblocks (raster order) of a grey width x height
// picture, crafted as above.
inline CraftedStream craftMaximalMagnitudes(int width, int height, int coded) {
    const FrameGeometry geometry = FrameGeometry::of(width, height, false);
    BlockMaps maps;
    maps.allocate(geometry);
    auto pass = std::make_unique<CodingPass>();
    const Writing writer = writing(*pass);
    pass->models.resetAllModels();
    resetEncoder(pass->encoder);
    std::array<int32_t, 256> levels{};
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = i % 2 ? -16383 : 16383;
    int done = 0;
    for (int y = 0; y + 16 <= geometry.paddedHeight && done < coded; y += 16) {
        for (int x = 0; x + 16 <= geometry.paddedWidth && done < coded; x += 16, ++done) {
            codeSplitFlag(maps, writer, x, y, 0);
            codeMb16Mode(maps, writer, x, y, Dc);
            codeMb16Coded(maps, writer, x, y, 1);
            codeCoef16(writer, levels);
        }
    }
    ByteSink out;
    finishEncoder(pass->encoder, &out);
    CraftedStream stream;
    // "ZA", plain, grey at quality 60, chroma QP 54.
    stream.header = std::string("ZA\x00\xbc\x36", 5) +
                    std::string{char(width >> 8), char(width), char(height >> 8), char(height)};
    stream.payload.assign(out.bytes.begin(), out.bytes.end());
    return stream;
}

}  // namespace zavro::testing
