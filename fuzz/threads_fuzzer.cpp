// Decodes the payload of a stream on one thread and on a pool, with as many
// row lanes as the picture's rows allow (pixelsPerLane 1; a decode gives
// small pictures two lanes at most), and demands the same reconstruction
// planes, records and outcome: the image may not depend on the thread count
// or on how the lanes are scheduled. On a pool an optimised stream's rows are
// all reconstructed in lanes, a plain stream's from its first macroblock with
// a least-squares block on, before that either as they are read or behind
// the reading on a task of its own (the path of large plain pictures, taken
// here at every size). The post-filters on a pool are checked the same way by
// filter_fuzzer.
//
// Input: byte 0 chooses the pool (2, 3, 4 or 8 threads by bits 0-1), by
// bit 2 the path of large plain pictures at every size and by bit 3 the
// deblocking of plain pictures (behind the reconstruction on that path); the
// rest is a stream whose width is taken modulo 160 and height modulo 64
// (plus one; see cappedStream): up to 10 x 4 macroblocks, four lanes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <vector>

#include "api/coding_stages.h"
#include "fuzz_picture.h"
#include "image/thread_pool.h"

namespace {

constexpr int kMaxWidth = 160;
constexpr int kMaxHeight = 64;

// The reconstruction of the stream's payload on the pool (none: one thread).
struct Decoded {
    zavro::CodingParams params;
    zavro::FrameGeometry geometry;
    zavro::Picture picture;
    zavro::BlockMaps maps;
    zavro::DecodeOutcome outcome;
    bool started = false;
};

// With `deblock`, a plain stream's picture is deblocked too: on one thread
// after the decode, on a pool as the program decodes (runDecodeAndFilter: on
// the path of large plain pictures each row once the rows that read it are
// reconstructed).
Decoded decode(const std::vector<uint8_t>& stream, zavro::ThreadPool* pool, bool behindSyntax, bool deblock) {
    Decoded d;
    zavro::ByteSource in(stream);
    d.started = zavro::fuzz::startPicture(in, d.params, d.geometry, d.picture, d.maps);
    if (!d.started) return d;
    zavro::DecodePassTuning tuning;
    tuning.pixelsPerLane = 1;
    if (behindSyntax) tuning.plainOnPoolPixels = 0;
    if (!deblock || d.params.optimized) {
        d.outcome = zavro::runDecodePass(d.picture, d.maps, d.params, in, pool, tuning);
    } else if (pool) {
        d.outcome = zavro::runDecodeAndFilter(d.picture, d.maps, d.params, in, pool, false, {}, tuning);
    } else {
        d.outcome = zavro::runDecodePass(d.picture, d.maps, d.params, in, nullptr, tuning);
        zavro::runPostFilter(d.picture, d.maps, d.params, false, nullptr);
    }
    return d;
}

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Field by field: the records have padding bytes.
bool sameRecord(const zavro::MacroblockInfo& a, const zavro::MacroblockInfo& b) {
    const auto fields = [](const zavro::MacroblockInfo& m) {
        return std::tie(m.split, m.lsMask4, m.lsMask8, m.mode16, m.mpmMask4, m.mpmMask8, m.mpm16, m.codedMask4,
                        m.codedMask8, m.coded16);
    };
    return fields(a) == fields(b) && std::memcmp(a.blockKind, b.blockKind, sizeof a.blockKind) == 0 &&
           std::memcmp(a.mode4, b.mode4, sizeof a.mode4) == 0 && std::memcmp(a.mode8, b.mode8, sizeof a.mode8) == 0 &&
           std::memcmp(a.dcOffset, b.dcOffset, sizeof a.dcOffset) == 0;
}

bool sameRecord(const zavro::ChromaBlockInfo& a, const zavro::ChromaBlockInfo& b) {
    const auto fields = [](const zavro::ChromaBlockInfo& c) {
        return std::tie(c.kind, c.dcOffsetCr, c.dcOffsetCb, c.mode, c.mpm, c.codedCr, c.codedCb);
    };
    return fields(a) == fields(b);
}

template <typename T>
bool sameRecords(const zavro::ZeroedVector<T>& a, const zavro::ZeroedVector<T>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameRecord(a[i], b[i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zavro;
    if (size < 1) return 0;
    static constexpr int kThreads[4] = {2, 3, 4, 8};
    const int threads = kThreads[data[0] & 3];
    std::vector<uint8_t> stream = fuzz::cappedStream(data + 1, size - 1, kMaxWidth);
    if (stream.empty()) return 0;
    // The height's own cap.
    const int height = 1 + (256 * stream[7] + stream[8] + kMaxHeight - 1) % kMaxHeight;
    stream[7] = uint8_t(height >> 8);
    stream[8] = uint8_t(height);

    const bool deblock = (data[0] & 8) != 0;
    const Decoded one = decode(stream, nullptr, false, deblock);
    if (!one.started) return 0;
    ThreadPool pool(threads);
    const Decoded many = decode(stream, &pool, (data[0] & 4) != 0, deblock);
    if (!many.started || !sameBytes(one.picture.samples(), many.picture.samples()) ||
        !sameRecords(one.maps.macroblocks, many.maps.macroblocks) ||
        !sameRecords(one.maps.chromaBlocks, many.maps.chromaBlocks) ||
        one.outcome.macroblocksDecoded != many.outcome.macroblocksDecoded ||
        one.outcome.chromaBlocksDecoded != many.outcome.chromaBlocksDecoded ||
        one.outcome.truncated != many.outcome.truncated)
        __builtin_trap();
    return 0;
}
