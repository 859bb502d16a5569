// Preallocated scratch of the least-squares predictor and the templates it
// fits (internal to predict/).
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "image/block_maps.h"
#include "image/picture.h"
#include "predict/float_tables.h"

namespace zavro {

// Training windows: the causal half of a (2K + 1)-square, K = 17 (8x8), 12 (4x4).
constexpr int kLsHalf8 = 17;
constexpr int kLsHalf4 = 12;
constexpr int kLsMaxPositions8 = kLsHalf8 * (2 * kLsHalf8 + 1) + (kLsHalf8 + 1) * kLsHalf8;  // 901
constexpr int kLsMaxPositions4 = kLsHalf4 * (2 * kLsHalf4 + 1) + (kLsHalf4 + 1) * kLsHalf4;  // 456
constexpr int kLsMaxTerms = 19;
// 8x8 per-pixel sums run over the origins in chunks of this many.
constexpr int kLsChunk = 16;
constexpr int kLsColumnStride = (kLsMaxPositions8 + kLsChunk - 1) / kLsChunk * kLsChunk;  // 912
// 4x4 design rows are stored this many doubles apart (11 terms, padded).
constexpr int kLsRowStride4 = 12;
// 4x4: the products a_i * d_j of an origin, kLsMaxProducts4 apart (11 x 11
// padded), formed for this many origins at a time and shared by the pixels.
constexpr int kLsMaxProducts4 = 128;
constexpr int kLsProductChunk = 16;
static_assert(11 * 11 <= kLsMaxProducts4 && kLsMaxProducts4 % 8 == 0);
// Distinct products of a symmetric n x n normal matrix.
constexpr int kLsMaxPairs = kLsMaxTerms * (kLsMaxTerms + 1) / 2;
// kLsDistanceWeight covers every squared distance of the 4x4 window.
static_assert(std::size(kLsDistanceWeight) == 2 * kLsHalf4 * kLsHalf4 + 1);

// An ordered support template: (dx, dy) offsets from a block's top-left pixel
// and their bounding ranges.
struct LsTemplate {
    const int8_t (*offsets)[2];
    int size;
    int minDx, maxDx, minDy, maxDy;
};

extern const LsTemplate kLsTemplate8;        // 19 offsets, with above-right
extern const LsTemplate kLsTemplate8NoRight;  // its first 16
extern const LsTemplate kLsTemplate4;        // 11 offsets, with above-right
extern const LsTemplate kLsTemplate4NoRight;  // its first 8
extern const LsTemplate kLsTemplate4Corner;  // 6 offsets, pixel (0, 0) with above-right

// Every array counts in lsWorkspaceBytes (least_squares.h).
struct LsWorkspace {
    LsWorkspace();

    // Candidate displaced origins of one block and template, in visiting
    // order, that pass the plane bounds and the template's ReconMap test.
    std::vector<int32_t> originX;
    std::vector<int32_t> originY;
    // Their design rows: integers (count x n), and for 4x4 doubles
    // (count x kLsRowStride4, zero-padded).
    std::vector<int32_t> intDesign;
    std::vector<double> design;
    // 4x4: the distance weight of each origin and its weighted design row.
    std::vector<double> weight;
    std::vector<double> weightedDesign;
    // 8x8: running sums of the upper-triangle products a_i * a_j over the
    // origins, (count + 1) x kLsMaxPairs, so a run of consecutive origins
    // sums to a difference of two rows (exact in integers).
    std::vector<int32_t> productPrefix;
    // 8x8: the design columns (16 bits, kLsColumnStride apart); each pixel's
    // targets (0 at the origins it does not accept) are its fit's own.
    std::vector<int16_t> designColumns;
    // Per pixel: the accepted origins and their targets.
    std::vector<int32_t> accepted;
    std::vector<double> target;
    // Normal equations, n rows of n + 1 doubles.
    std::vector<double> normal;
    // 4x4, pixels of a block fitted together: the products of a chunk of
    // origins, and each pixel's sums over them.
    std::vector<double> products;
    std::vector<double> pixelSums;
    std::vector<double> pixelCross;
};

// Pieces shared by the predictors and their plain reference forms.
namespace ls {

// What a fit reads: the reconstructed luma plane and where it is
// reconstructed.
struct Source {
    const Plane& luma;
    const ReconMap& map;
    bool reconstructed(int x, int y) const { return map.reconstructed(x, y); }
    int sample(int x, int y) const { return luma.at(x, y); }
};

// The fallback of a block: the rounded mean of the raw samples of the
// available sides, 128 with neither.
int blockDc(const Source& s, int x, int y, int n, bool above, bool left);

// Gaussian elimination with partial pivoting on the n x (n + 1) normal
// equations g (row-major), then back substitution into coef. False when a
// pivot magnitude is <= 1e-10.
bool solveNormalEquations(double* g, int n, double* coef);

// The fitted value sum_k P(x + dx_k, y + dy_k) * coef[k], rounded down after
// adding 0.5 and clamped to 0..255.
int32_t applyFit(const Source& s, const LsTemplate& t, int x, int y, const double* coef);

}  // namespace ls

}  // namespace zavro
