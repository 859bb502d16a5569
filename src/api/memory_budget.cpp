#include "api/memory_budget.h"

#include <unistd.h>

#include <algorithm>

#include "encoder/chroma_encoder.h"
#include "encoder/luma_mode_choice.h"
#include "image/codec_error.h"
#include "image/colour.h"
#include "image/intra_modes.h"
#include "image/planar_image.h"
#include "image/planes.h"
#include "image/thread_pool.h"
#include "syntax/luma_layer.h"

namespace zavro {
namespace {

// The sizes of one image geometry, in bytes.
struct Footprint {
    uint64_t paddedWidth = 0;
    uint64_t paddedHeight = 0;
    uint64_t plane = 0;          // P: one padded luma plane
    uint64_t chromaPlane = 0;    // K: one coded chroma plane
    uint64_t visible = 0;        // width x height
    uint64_t visibleChroma = 0;  // one chroma plane of the planar image
    uint64_t visibleWidth = 0, visibleHeight = 0;
};

Footprint footprintOf(int64_t width, int64_t height, bool fullChroma) {
    const FrameGeometry g = FrameGeometry::of(int32_t(std::clamp<int64_t>(width, 0, kMaxDimension)),
                                              int32_t(std::clamp<int64_t>(height, 0, kMaxDimension)), fullChroma);
    Footprint f;
    f.paddedWidth = uint64_t(g.paddedWidth);
    f.paddedHeight = uint64_t(g.paddedHeight);
    f.plane = g.planeSize();
    f.chromaPlane = g.chromaPlaneSize();
    f.visible = uint64_t(g.width) * uint64_t(g.height);
    f.visibleWidth = uint64_t(g.width);
    f.visibleHeight = uint64_t(g.height);
    f.visibleChroma = uint64_t(visibleChromaWidth(size_t(g.width), fullChroma)) *
                      uint64_t(visibleChromaHeight(size_t(g.height), fullChroma));
    return f;
}

// What every pass holds: the reconstruction (P of luma, 2K of chroma: the
// rest of its 3P is zero pages never touched), the ReconMap (P) and the
// macroblock and chroma block records.
uint64_t codecPlanesBytes(const Footprint& f, Counting counting) {
    const uint64_t reconstruction = counting == Counting::Reserved ? 3 * f.plane : f.plane + 2 * f.chromaPlane;
    return reconstruction + f.plane + (f.plane / 256) * sizeof(MacroblockInfo) +
           (f.chromaPlane / 64) * sizeof(ChromaBlockInfo);
}

// The stacks of the threads a pool of `threads` starts besides its caller's.
uint64_t threadStacksBytes(int threads, Counting counting) {
    if (counting != Counting::Reserved || threads <= 1) return 0;
    return uint64_t(threads - 1) * kWorkerReservedBytes;
}

}  // namespace

uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return uint64_t(pages) * uint64_t(pageSize);
}

uint64_t streamAllowanceBytes(int64_t width, int64_t height, bool grey, bool fullChroma) {
    const Footprint f = footprintOf(width, height, fullChroma);
    return 2 * (f.plane + (grey ? 0 : 2 * f.chromaPlane));
}

uint64_t inputImageBytes(InputLayout layout, int64_t width, int64_t height) {
    const Footprint f = footprintOf(width, height, layout == InputLayout::Planar444);
    switch (layout) {
    case InputLayout::Grey: return f.visible;
    case InputLayout::Rgb: return 3 * f.visible;
    case InputLayout::Rgba: return 7 * f.visible;
    case InputLayout::Planar420:
    case InputLayout::Planar444: return f.visible + 2 * f.visibleChroma;
    }
    return 0;
}

// A copy of the picture and the maps: every byte of the three-plane
// reconstruction buffer is written by the copy, then the ReconMap and the
// records.
uint64_t stateCopyBytes(const Footprint& f) {
    return 3 * f.plane + f.plane + (f.plane / 256) * sizeof(MacroblockInfo) +
           (f.chromaPlane / 64) * sizeof(ChromaBlockInfo);
}

uint64_t compressMemoryNeed(const EncoderSettings& settings, int64_t width, int64_t height,
                            InputLayout layout, int threads, int trialsSideBySide, Counting counting,
                            int streamsHeld) {
    const bool fullChroma = layout == InputLayout::Planar444 ||
                            (settings.fullChroma &&
                             (layout == InputLayout::Rgb || layout == InputLayout::Rgba));
    const Footprint f = footprintOf(width, height, fullChroma);
    // Greyscale images keep zero chroma planes in the planar image.
    const uint64_t planar = f.visible + 2 * f.visibleChroma;
    const uint64_t sourceCount = settings.orientationSearch ? kOrientationVariants : 1;
    // Each padded source buffer is written in its luma plane and its two
    // chroma planes (P + 2K of its 3P), but the third orientation variant
    // starts as a copy of the whole first buffer.
    const bool reserved = counting == Counting::Reserved;
    const uint64_t source = reserved ? 3 * f.plane : f.plane + 2 * f.chromaPlane;
    const uint64_t copiedVariant = settings.orientationSearch && !reserved ? 3 * f.plane - source : 0;
    const uint64_t coding = planar + codecPlanesBytes(f, counting) + sourceCount * source + copiedVariant;
    // A final pass that measures rates tries its modes and its unsplit
    // candidate on slots of their own (at any thread count), after the
    // orientation trials.
    static_assert(sizeof(CodingPass) + sizeof(ModeTrials::Slot) <= kModeTrialBytes);
    // Its chroma mode trials likewise (on a pool), after the luma plane.
    static_assert(sizeof(CodingPass) + sizeof(ChromaTrials::Slot) <= kModeTrialBytes);
    const uint64_t modeTrials =
        settings.search.measuredRates ? uint64_t(std::max(kModeTrialSlots, kChromaTrialSlots)) * kModeTrialBytes : 0;
    // The chroma QP's chroma-only passes, after the orientation trials and
    // before the final pass: for each candidate a pass, copies of both
    // chroma planes, the planes with the source's luma and its RGB pixels;
    // the source's RGB pixels; with more than one thread up to three
    // candidates side by side, two of them in a picture and maps of their own.
    const uint64_t candidate = kPassWorkBytes + 2 * f.chromaPlane + 3 * f.plane + 3 * f.visible;
    const uint64_t candidates = threads > 1 ? 3 : 1;
    const uint64_t chromaPasses =
        settings.chromaQpPasses ? candidates * candidate + (candidates - 1) * stateCopyBytes(f) + 3 * f.visible : 0;
    uint64_t sideBySide = std::max(modeTrials, chromaPasses);
    if (threads > 1) {
        const uint64_t side = uint64_t(std::clamp<int>(trialsSideBySide, 1, kOrientationVariants));
        const uint64_t trials = settings.orientationSearch && side > 1
                                    ? (side - 1) * stateCopyBytes(f) + side * kPassWorkBytes
                                    : 0;
        sideBySide = std::max(trials, sideBySide);
    }
    // The stream's buffer holds its allowance from the start; the trials
    // only count their streams' bytes.
    const uint64_t streams =
        reserved ? uint64_t(std::max(streamsHeld, 1)) *
                       streamAllowanceBytes(width, height, layout == InputLayout::Grey, fullChroma)
                 : 0;
    // Only the searches start a pool's threads.
    const bool pooled = settings.orientationSearch || settings.search.measuredRates;
    return kFixedMemoryBytes + inputImageBytes(layout, width, height) + coding + sideBySide + streams +
           threadStacksBytes(pooled ? threads : 1, counting);
}

int orientationTrialsSideBySide(const EncoderSettings& settings, int64_t width, int64_t height,
                                InputLayout layout, int threads, uint64_t available,
                                uint64_t addressSpace, int streamsHeld) {
    int side = std::clamp(threads, 1, int(kOrientationVariants));
    if (!settings.orientationSearch) return 1;
    const auto fits = [&](int trials) {
        return (available == 0 || compressMemoryNeed(settings, width, height, layout, threads, trials) <= available) &&
               (addressSpace == 0 || compressMemoryNeed(settings, width, height, layout, threads, trials,
                                                        Counting::Reserved, streamsHeld) <= addressSpace);
    };
    while (side > 1 && !fits(side)) --side;
    return side;
}

uint64_t decompressMemoryNeed(DecodeOutput kind, const CodingParams& header, const FrameGeometry& geometry,
                              int threads, Counting counting, bool alternateFilter) {
    const bool fullChroma = header.fullChroma != 0;
    const Footprint f = footprintOf(geometry.width, geometry.height, fullChroma);
    // A denoiser copies one padded plane, with 16 pixels more on every side,
    // into a byte plane and a 16-bit accumulator.
    const uint64_t denoise =
        header.optimized || alternateFilter ? 3 * (f.paddedWidth + 32) * (f.paddedHeight + 32) : 0;
    uint64_t output = 0;
    // The upsampled chroma rows of the conversion's tasks.
    const uint64_t upsampled = fullChroma || header.grayscale ? 0 : kMaxColourTasks * kColourTaskRows * f.paddedWidth;
    if (kind == DecodeOutput::Rgb) output = 3 * f.plane + upsampled;
    if (kind == DecodeOutput::RgbRows) {
        const uint64_t bands = std::min<uint64_t>(kMaxColourTasks, (f.paddedHeight + kColourBandRows - 1) / kColourBandRows);
        output = bands * kColourBandRows * 4 * f.paddedWidth + upsampled;
    }
    // Any stream may have least-squares blocks (a plain header too), whose
    // rows a pool reconstructs as a wavefront, a pass in each lane.
    uint64_t lanes = 0;
    if (threads > 1)
        lanes = uint64_t(wavefrontLanes(FrameGeometry::of(int32_t(f.visibleWidth), int32_t(f.visibleHeight), fullChroma),
                                        threads));
    return kFixedMemoryBytes + codecPlanesBytes(f, counting) + lanes * kPassWorkBytes + std::max(denoise, output) +
           threadStacksBytes(threads, counting);
}

int requireCompressMemory(const EncoderSettings& settings, int64_t width, int64_t height,
                          InputLayout layout, int threads, uint64_t available, uint64_t addressSpace,
                          int streamsHeld) {
    const int pool = resolveThreadCount(threads);
    const int side =
        orientationTrialsSideBySide(settings, width, height, layout, pool, available, addressSpace, streamsHeld);
    requireMemory(compressMemoryNeed(settings, width, height, layout, pool, side), available);
    if (addressSpace != 0)
        requireMemory(compressMemoryNeed(settings, width, height, layout, pool, side, Counting::Reserved, streamsHeld),
                      addressSpace);
    return side;
}

uint64_t availableMemory(uint64_t limit) {
    const uint64_t machine = physicalMemoryBytes();
    if (limit == 0) return machine;
    return machine == 0 ? limit : std::min(machine, limit);
}

void requireMemory(uint64_t need, uint64_t available) {
    if (available != 0 && need > available)
        fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
}

}  // namespace zavro
