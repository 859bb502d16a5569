// Reads and reconstructs the payload of a small stream on one thread, without
// the post-filter: the arithmetic decoder, the syntax of every block kind,
// the dequantisers and inverse transforms, the intra predictors and the
// concealment of what the data does not reach. Most of a whole decode's time
// is the post-filter (filter_fuzzer runs the filters) and, in optimised
// streams, the least-squares fits (one per pixel of a block, from up to
// 17 x 17 origins); here they are skipped (fitLeastSquares: such blocks take
// their DC prediction) so that every execution goes to the syntax and the
// block layers, which do not depend on the predicted values. The fits run in
// decode_fuzzer, large_fuzzer and threads_fuzzer.
//
// Input: a stream whose header's width and height are taken modulo 48 (plus
// one; see cappedStream): up to 3 x 3 macroblocks, so every position a
// block can be in (top row, left column, right and bottom borders, inside
// with all its neighbours) occurs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/coding_stages.h"
#include "fuzz_picture.h"

namespace {

constexpr int kMaxSide = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zavro;
    const std::vector<uint8_t> stream = fuzz::cappedStream(data, size, kMaxSide);
    if (stream.empty()) return 0;
    ByteSource in(stream);
    CodingParams params;
    FrameGeometry g;
    Picture picture;
    BlockMaps maps;
    if (!fuzz::startPicture(in, params, g, picture, maps)) return 0;
    const DecodeOutcome outcome = runDecodePass(picture, maps, params, in, nullptr, {.fitLeastSquares = false});

    // Every macroblock was decoded or concealed, and so reconstructed; what
    // came from the stream is at most the picture, and all of it unless the
    // data ended.
    for (const uint8_t flag : maps.reconMap.flags())
        if (flag != 1) __builtin_trap();
    const size_t chromaBlocks = params.grayscale ? 0 : g.chromaBlockCount();
    if (outcome.macroblocksDecoded > g.macroblockCount() || outcome.chromaBlocksDecoded > chromaBlocks)
        __builtin_trap();
    if (!outcome.truncated &&
        (outcome.macroblocksDecoded != g.macroblockCount() || outcome.chromaBlocksDecoded != chromaBlocks))
        __builtin_trap();
    return 0;
}
