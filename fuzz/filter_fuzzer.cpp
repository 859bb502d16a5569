// Runs the decoder's post-filters (runPostFilter: the optimised-stream
// filter, the alternate filter or the deblocking filter) over planes and
// records made from the input, on one thread and on a pool, and demands the
// same planes. Faster than reaching the filters through streams: every
// sample, strength and block kind is chosen by the input directly.
//
// Input:
//   byte 0    bit 0 optimised stream, bit 1 alternate filter, bit 2 greyscale,
//             bit 3 full chroma, bit 4 mseMode, bit 5 the "ZE" variant,
//             bits 6-7 the pool (2, 3, 4 or 8 threads)
//   byte 1    the quality index (mod 101), byte 2 the chroma QP (mod 81)
//   bytes 3-4 width and height: 1 + byte mod 32 for the optimised filter
//             (256 16x16 DCTs a pixel), else mod 64
//   then      4 bytes a macroblock (raster order): split (bit 7 of the
//             first) and the kinds of its four 8x8 blocks (byte mod 5: 4x4,
//             intra, least squares, low contrast, flat); zero where missing
//   the rest  the padded luma plane, then the chroma planes, repeated
//             over the planes when shorter (zero when empty)
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>

#include "api/coding_stages.h"
#include "image/block_maps.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/thread_pool.h"

namespace {

constexpr int kMaxOptimisedSide = 32;
constexpr int kMaxSide = 64;
constexpr size_t kHeaderBytes = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zavro;
    if (size < kHeaderBytes) return 0;
    static constexpr int kThreads[4] = {2, 3, 4, 8};
    static constexpr uint8_t kKinds[5] = {Kind4x4, KindIntra8, KindLs8, KindLowContrast8, KindFlat8};
    const uint8_t options = data[0];
    CodingParams params;
    params.optimized = options & 1;
    const bool alternate = (options & 2) != 0;
    params.grayscale = (options >> 2) & 1;
    params.fullChroma = params.grayscale ? 0 : (options >> 3) & 1;
    params.mseMode = (options >> 4) & 1;
    params.streamVariant = (options & 32) ? kVariantZE : kVariantZA;
    params.qualityIndex = data[1] % 101;
    params.chromaQp = data[2] % 81;
    const int side = params.optimized ? kMaxOptimisedSide : kMaxSide;
    const FrameGeometry geometry = FrameGeometry::of(1 + data[3] % side, 1 + data[4] % side, params.fullChroma != 0);
    Picture picture;
    BlockMaps maps;
    picture.allocate(geometry);  // capped pictures are small
    maps.allocate(geometry);

    const uint8_t* at = data + kHeaderBytes;
    size_t left = size - kHeaderBytes;
    for (MacroblockInfo& mb : maps.macroblocks) {
        uint8_t bytes[4] = {};
        const size_t n = left < 4 ? left : 4;
        std::memcpy(bytes, at, n);
        at += n;
        left -= n;
        mb.split = bytes[0] >> 7;
        for (int i = 0; i < 4; ++i) mb.blockKind[i] = mb.split ? kKinds[bytes[i] % 5] : uint8_t(KindNone);
    }
    const std::span<uint8_t> samples = picture.samples();
    if (left > 0)
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = at[i % left];

    Picture onPool = picture;
    runPostFilter(picture, maps, params, alternate);
    ThreadPool pool(kThreads[options >> 6]);
    runPostFilter(onPool, maps, params, alternate, &pool);
    if (!std::equal(samples.begin(), samples.end(), onPool.samples().begin()))
        __builtin_trap();
    return 0;
}
