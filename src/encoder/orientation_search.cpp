#include "encoder/orientation_search.h"

#include <cmath>
#include <limits>

#include "encoder/rd_candidate.h"
#include "filter/deblock.h"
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
    const size_t stride = size_t(paddedWidth) / 2;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    return planeDistortion(source + p, lumaPlane + p, stride, cw, ch) +
           planeDistortion(source + p + p / 4, lumaPlane + 2 * p, stride, cw, ch);
}

double orientationLambdaLuma(int lumaQp) { return rateWeight(0.5, lumaQp, 6.0); }

double orientationLambdaChroma(int chromaQp) {
    return rateWeight(0.65, chromaQp, 6.6);
}

OrientationChoice searchOrientation(CodecState& state,
                                    const std::array<const uint8_t*, 4>& variants,
                                    ByteSink& out, const OrientationTrials& trials) {
    const double lambdaLuma = orientationLambdaLuma(state.params.lumaQp);
    const double lambdaChroma = orientationLambdaChroma(state.params.chromaQp);
    OrientationChoice choice;

    double best = std::numeric_limits<double>::max();
    for (int k = 0; k < 4; ++k) {
        out.rewind();
        clearReconMap(state);
        trials.startTrial();
        trials.codeLuma(variants[size_t(k)]);
        trials.deblock();
        const int64_t d = lumaDistortion(variants[size_t(k)], state.geometry.paddedWidth, state.geometry.paddedHeight,
                                         state.geometry.width, state.geometry.height, state.picture.luma.data);
        const int64_t r = trials.bitsHeld() + 8 * sinkPosition(out);
        const double cost = double(d) + double(r) * lambdaLuma;
        if (cost < best) {
            best = cost;
            choice.bestLuma = k;
        }
    }

    if (state.params.grayscale) return choice;

    // The chroma trials keep the ReconMap, the records and the luma
    // reconstruction of the last luma trial.
    best = std::numeric_limits<double>::max();
    for (int l = 0; l < 4; ++l) {
        out.rewind();
        trials.startTrial();
        trials.codeChroma(variants[size_t(l)]);
        trials.deblock();
        const int64_t d = chromaDistortion(variants[size_t(l)], state.geometry.paddedWidth, state.geometry.paddedHeight,
                                           state.geometry.width, state.geometry.height, state.picture.luma.data,
                                           state.params.fullChroma != 0);
        const int64_t r = trials.bitsHeld() + 8 * sinkPosition(out);
        const double cost = double(d) + double(r) * lambdaChroma;
        if (cost < best) {
            best = cost;
            choice.bestChroma = l;
        }
    }
    return choice;
}

OrientationChoice searchOrientationOnPool(CodecState& state,
                                          const std::array<const uint8_t*, 4>& variants,
                                          const OwnTrial& lumaTrial, const OwnTrial& chromaTrial,
                                          ThreadPool& pool) {
    const double lambdaLuma = orientationLambdaLuma(state.params.lumaQp);
    const double lambdaChroma = orientationLambdaChroma(state.params.chromaQp);
    OrientationChoice choice;
    std::array<CodecState, 3> copies;
    const auto copyAll = [&] {
        for (CodecState& copy : copies)
            if (!copyState(state, copy))
                fatalError(ErrorCode::OutOfMemory, messages::kOutOfMemory);
    };
    // Trial 3 runs on the state itself, so it ends as after the last trial.
    const auto stateOf = [&](size_t k) -> CodecState& { return k == 3 ? state : copies[k]; };

    std::array<double, 4> cost{};
    copyAll();
    pool.parallelFor(4, [&](size_t k) {
        CodecState& s = stateOf(k);
        ByteSink sink;
        clearReconMap(s);
        const int64_t held = lumaTrial(s, variants[k], sink, int(k));
        const int64_t d = lumaDistortion(variants[k], s.geometry.paddedWidth, s.geometry.paddedHeight, s.geometry.width,
                                         s.geometry.height, s.picture.luma.data);
        const int64_t r = held + 8 * sinkPosition(sink);
        cost[k] = double(d) + double(r) * lambdaLuma;
    });
    choice.bestLuma = cheapest(cost);
    if (state.params.grayscale) return choice;

    copyAll();
    pool.parallelFor(4, [&](size_t l) {
        CodecState& s = stateOf(l);
        ByteSink sink;
        const int64_t held = chromaTrial(s, variants[l], sink, int(l));
        const int64_t d =
            chromaDistortion(variants[l], s.geometry.paddedWidth, s.geometry.paddedHeight, s.geometry.width,
                             s.geometry.height, s.picture.luma.data, s.params.fullChroma != 0);
        const int64_t r = held + 8 * sinkPosition(sink);
        cost[l] = double(d) + double(r) * lambdaChroma;
    });
    choice.bestChroma = cheapest(cost);
    // One after the other, the four chroma trials each deblock the luma plane
    // once more; the state's luma plane has had one of them.
    for (int k = 0; k < 3; ++k) deblockLumaPlane(state.picture.luma, state.maps.macroblocks, state.params.qualityIndex);
    return choice;
}

}  // namespace zavro
