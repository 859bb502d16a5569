/*
 * Denoises planes by thresholding 4x4 transform coefficients. A quality value selects a strength,
 * the strength gives three thresholds, and denoise4x4 applies them to the 4x4 blocks of all grid
 * alignments, reading a padded copy and adding into an accumulator that is averaged back into the
 * plane once all blocks are done. For a whole picture the chroma edges are smoothed first, so the
 * chroma denoiser works on smoothed pixels.
 */
#include "filter/alternate_filter.h"

#include <algorithm>
#include <cstdlib>

#include "filter/denoise_work.h"
#include "filter/filter_tables.h"
#include "filter/optimised_filter.h"
#include "predict/quant_tables.h"
#include "predict/transforms.h"

namespace zavro {

// Strength 25 gives 10.5, 25.5 and 16.125 before truncation, hence thresholds 10, 25 and 16.
TransformThresholds transformThresholds(double g) {
    // Truncation toward zero of the rounded-up value.
    return {{int32_t(g / 2.5 + 0.5), int32_t(g + 0.5), int32_t(g / 1.6 + 0.5)}};
}

// Quality index 50 reads entry 20, a strength of 25; an index above 100 stays on the last entry,
// 148.
double lumaTransformStrength(int qualityIndex) {
    if (qualityIndex < kDenoiseFirstQ) return 0.0;
    return transformStrengthLuma[std::min(qualityIndex, kDenoiseLastQ) - kDenoiseFirstQ];
}

double chromaTransformStrength(int chromaQp) {
    if (chromaQp < kChromaDenoiseFirstQp) return 0.0;
    return transformStrengthChroma[std::min(chromaQp, kChromaDenoiseLastQp) - kChromaDenoiseFirstQp];
}

void denoise4x4(uint8_t* plane, int width, int height, double strength, ThreadPool* pool) {
    if (plane == nullptr || width <= 0 || height <= 0) return;
    DenoiseWork work = makeDenoiseWork(plane, width, height);
    const TransformThresholds t = transformThresholds(strength);
    int32_t threshold[16], weight[16];
    for (int i = 0; i < 16; ++i) {
        threshold[i] = t.byClass[classMap4[i]];
        weight[i] = transformWeight[classMap4[i]];
    }
    forEachDenoiseBlock(4, width, height, pool, [&](int top, int left) {
        int32_t block[16];
        for (int r = 0; r < 4; ++r) {
            // Blocks read only the padded copy, so no block sees another's output and their order
            // does not matter.
            const uint8_t* in = work.padded.data() + work.at(top + r, left);
            for (int c = 0; c < 4; ++c) block[4 * r + c] = in[c];
        }
        forward4x4(block);
        for (int i = 0; i < 16; ++i)
            block[i] = std::abs(block[i]) < threshold[i] ? 0 : block[i] * weight[i];
        inverse4x4(block);
        for (int r = 0; r < 4; ++r) {
            uint16_t* acc = work.accumulator.data() + work.at(top + r, left);
            for (int c = 0; c < 4; ++c) {
                const int32_t v = (block[4 * r + c] + 128) >> 8;
                // Skipping a negative value equals clamping it to 0: the pixel's sum is still
                // divided by 16.
                if (v >= 0) acc[c] = uint16_t(acc[c] + std::min(v, int32_t{255}));
            }
        }
    });
    // 16 contributions of at most 255 each.
    storeDenoised(work, plane, width, height, 4);
}

void filterAlternatePicture(Picture& picture, const CodingParams& params, int strength, ThreadPool* pool) {
    const int q = strength;  // the stream's quality index
    const bool chroma = !params.grayscale;
    if (chroma) smoothChromaEdges(picture.cr, picture.cb, params.chromaQp);
    // Below 30 the strength is 0, whose zero thresholds would discard no coefficient.
    if (q > 29) denoise4x4(picture.luma.data, picture.luma.width, picture.luma.height, lumaTransformStrength(q), pool);
    if (chroma && params.chromaQp > 37) {
        const double g = chromaTransformStrength(params.chromaQp);
        denoise4x4(picture.cr.data, picture.cr.width, picture.cr.height, g, pool);
        denoise4x4(picture.cb.data, picture.cb.width, picture.cb.height, g, pool);
    }
}

}  // namespace zavro
