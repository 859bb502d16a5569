/*
 * Codes a picture in four variants and picks the cheapest one for luma and, separately, for
 * chroma. Each trial codes into a sink that only counts, and its cost is the squared error plus
 * the bits times a weight derived from qp. The luma trials all finish before the chroma trials
 * start, and both phases share the cost array and the picture copies. Trials are spread over slots
 * that each own a picture and maps, so those running side by side do not write to the same ones.
 */
#include "encoder/orientation_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "encoder/rd_candidate.h"
#include "image/codec_error.h"

namespace zavro {

namespace {

int64_t planeDistortion(const uint8_t* a, const uint8_t* b, size_t stride, int width,
                        int height) {
    int64_t sum = 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t* pa = a + size_t(r) * stride;
        const uint8_t* pb = b + size_t(r) * stride;
        for (int c = 0; c < width; ++c) {
            const int64_t d = int64_t(pa[c]) - int64_t(pb[c]);
            sum += d * d;
        }
    }
    return sum;
}

// Bytes the trial has moved to the sink so far.
int64_t sinkPosition(const ByteSink& out) { return int64_t(out.size()); }

// The first variant of least cost (as a running "cost < best" keeps it).
int cheapest(const std::array<double, 4>& cost) {
    int best = 0;
    for (int k = 1; k < 4; ++k)
        if (cost[size_t(k)] < cost[size_t(best)]) best = k;
    return best;
}

}  // namespace

int64_t lumaDistortion(const uint8_t* source, int paddedWidth, int, int width, int height,
                       const uint8_t* lumaPlane) {
    // Only width by height samples are compared, so errors in the padding do not affect the
    // choice.
    return planeDistortion(source, lumaPlane, size_t(paddedWidth), width, height);
}

int64_t chromaDistortion(const uint8_t* source, int paddedWidth, int paddedHeight, int width,
                         int height, const uint8_t* lumaPlane, bool fullChroma) {
    const size_t p = size_t(paddedWidth) * size_t(paddedHeight);
    if (fullChroma) {
        return planeDistortion(source + p, lumaPlane + p, size_t(paddedWidth), width, height) +
               planeDistortion(source + 2 * p, lumaPlane + 2 * p, size_t(paddedWidth), width,
                               height);
    }
    // With subsampled chroma the source packs its second chroma plane right after the first, while
    // the coded picture keeps it at 2 * p. For a padded 64x48 picture p is 3072: the source planes
    // start at 3072 and 3840, the picture's at 3072 and 6144, with stride 32. Odd sizes round up,
    // so a width of 61 compares 31 columns.
    const size_t stride = size_t(paddedWidth) / 2;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    return planeDistortion(source + p, lumaPlane + p, stride, cw, ch) +
           planeDistortion(source + p + p / 4, lumaPlane + 2 * p, stride, cw, ch);
}

double orientationLambdaLuma(int lumaQp) { return rateWeight(0.5, lumaQp, 6.0); }

double orientationLambdaChroma(int chromaQp) {
    return rateWeight(0.65, chromaQp, 6.6);
}

OrientationChoice searchOrientation(Picture& picture, BlockMaps& maps, const CodingParams& params,
                                    const std::array<const uint8_t*, 4>& variants, const OwnTrial& lumaTrial,
                                    const OwnTrial& chromaTrial, ThreadPool& pool, int sideBySide) {
    const double lambdaLuma = orientationLambdaLuma(params.lumaQp);
    const double lambdaChroma = orientationLambdaChroma(params.chromaQp);
    const FrameGeometry& g = maps.geometry;
    OrientationChoice choice;
    // Slot j runs trials j, j + slots, ... in order; the slot of trial 3 is
    // the run's own picture and maps, the others are copies of them.
    const size_t slots = std::clamp<size_t>(size_t(std::min(pool.threadCount(), sideBySide)), 1, 4);
    // With 2 slots, slot 1 runs trials 1 and 3 on the caller's picture; with 3 slots, slot 0 runs
    // 0 and 3. Trial 3 is thus the last to touch it for every slot count.
    const size_t own = 3 % slots;
    std::vector<Frame> copies(slots - 1);
    const auto copyAll = [&] {
        try {
            for (Frame& copy : copies) copy = Frame{picture, maps};
        } catch (const std::bad_alloc&) {
            fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
        }
    };
    const auto run = [&](size_t j, const auto& trial, size_t k) {
        if (j == own) return trial(picture, maps, k);
        // The copies skip the slot that uses the caller's picture: with 3 slots, own is 0 and
        // slots 1 and 2 take copies 0 and 1.
        Frame& copy = copies[j < own ? j : j - 1];
        return trial(copy.picture, copy.maps, k);
    };
    std::array<double, 4> cost{};
    const auto runTrials = [&](const auto& trial) {
        // Done before any trial of the phase starts, while nothing writes the picture being
        // copied.
        copyAll();
        pool.parallelFor(slots, [&](size_t j) {
            // The slots visit disjoint values of k that together cover all four, so the writes to
            // cost need no lock and no entry is left over from the luma phase.
            for (size_t k = j; k < 4; k += slots) cost[k] = run(j, trial, k);
        });
        return cheapest(cost);
    };

    choice.bestLuma = runTrials([&](Picture& p, BlockMaps& m, size_t k) {
        ByteSink sink;
        sink.countOnly = true;
        m.reconMap.clear();
        const int64_t held = lumaTrial(p, m, params, variants[k], sink, int(k));
        const int64_t d = lumaDistortion(variants[k], g.paddedWidth, g.paddedHeight, g.width, g.height, p.luma.data);
        // held counts bits and the sink counts bytes: 1000 bytes and 12 held bits make 8012 bits,
        // which at a weight of 2 add 16024 to the distortion.
        return double(d) + double(held + 8 * sinkPosition(sink)) * lambdaLuma;
    });
    // Without chroma, bestChroma keeps its initial value.
    if (params.grayscale) return choice;

    choice.bestChroma = runTrials([&](Picture& p, BlockMaps& m, size_t l) {
        ByteSink sink;
        sink.countOnly = true;
        const int64_t held = chromaTrial(p, m, params, variants[l], sink, int(l));
        const int64_t d = chromaDistortion(variants[l], g.paddedWidth, g.paddedHeight, g.width, g.height, p.luma.data,
                                           params.fullChroma != 0);
        return double(d) + double(held + 8 * sinkPosition(sink)) * lambdaChroma;
    });
    return choice;
}

}  // namespace zavro
