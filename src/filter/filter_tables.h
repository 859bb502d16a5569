// Strength tables of the three post-filters.
#pragma once

#include <cstdint>

namespace zavro {

// ---- Deblocking, luma: indexed by h - kLumaDeblockFirstH, h = strength >> 1 (the quality index).
constexpr int kLumaDeblockFirstH = 22;  // h <= 21 filters nothing
constexpr int kLumaDeblockLastH = 50;
constexpr int kLumaDeblockCount = kLumaDeblockLastH - kLumaDeblockFirstH + 1;

// Bound of the inner gradients |p1 - p0| and |q1 - q0|; 256 always passes.
constexpr int32_t lumaInnerBound[kLumaDeblockCount] = {
    13, 17, 21, 25, 29, 35, 41, 44, 44, 47, 37, 47, 49, 61, 53,
    50, 56, 62, 65, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
// Bound of the outer gradients |p2 - p0| and |q2 - q0| that enable the side
// corrections.
constexpr int32_t lumaOuterBound[kLumaDeblockCount] = {
    0, 0, 0, 0, 0, 0, 0, 1, 1, 4, 1, 1, 1, 3, 6,
    3, 6, 7, 9, 9, 9, 9, 12, 12, 12, 13, 15, 17, 20};
// Base clip of the edge correction.
constexpr int32_t lumaEdgeClip[kLumaDeblockCount] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 13};
// Clip of the side corrections of p1 and q1.
constexpr int32_t lumaSideClip[kLumaDeblockCount] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2};

// ---- Deblocking, chroma: indexed by h - kChromaDeblockFirstH,
// h = chromaQp >> 1.
constexpr int kChromaDeblockFirstH = 18;  // h <= 17 filters nothing
constexpr int kChromaDeblockLastH = 40;
constexpr int kChromaDeblockCount = kChromaDeblockLastH - kChromaDeblockFirstH + 1;

// Step bound |p0 - q0| of the chroma ramp; shared with the flat chroma edge
// smoothing of the other two filters.
constexpr int32_t chromaRampBound[kChromaDeblockCount] = {
    0, 0, 0, 0, 0,    // 18..22
    8, 8,             // 23, 24
    11, 11,           // 25, 26
    11, 11, 11,       // 27..29
    11, 11, 11,       // 30..32
    11, 11,           // 33, 34
    11,               // 35
    15, 15,           // 36, 37
    19, 19,           // 38, 39
    22};              // 40
// Clip of the chroma edge correction.
constexpr int32_t chromaEdgeClip[kChromaDeblockCount] = {
    1, 1, 1, 1, 1,    // 18..22
    1, 1,             // 23, 24
    1, 1,             // 25, 26
    2, 2, 2,          // 27..29
    3, 3, 3,          // 30..32
    4, 4,             // 33, 34
    5,                // 35
    6,                // 36
    7,                // 37
    8, 8,             // 38, 39
    9};               // 40

// Flatness bound of the chroma ramp, by h = chromaQp >> 1.
constexpr int32_t chromaFlatBound(int h) {
    return h <= 27 ? 1 : h <= 33 ? 2 : h <= 37 ? 3 : 4;
}

// ---- Optimised-stream filter.
constexpr int kDenoiseFirstQ = 30;  // luma strengths exist for Q = 30..100
constexpr int kDenoiseLastQ = 100;
constexpr int kDenoiseQCount = kDenoiseLastQ - kDenoiseFirstQ + 1;
constexpr int kChromaDenoiseFirstQp = 38;  // chroma strengths, chromaQp 38..80
constexpr int kChromaDenoiseLastQp = 80;
constexpr int kChromaDenoiseCount = kChromaDenoiseLastQp - kChromaDenoiseFirstQp + 1;

// 16x16 DCT threshold of luma in streamVariant 0 streams, by Q - 30.
constexpr double dctStrengthVariant0[kDenoiseQCount] = {
    0.9, 0.99, 1.09, 1.19, 1.31, 1.44, 1.58, 1.73, 1.9, 2.09,
    2.3, 2.45, 2.62, 2.79, 2.98, 3.18, 3.39, 3.62, 3.86, 4.12,
    4.4, 4.63, 4.87, 5.12, 5.39, 5.67, 5.96, 6.27, 6.6, 6.94,
    7.3, 7.65, 8.01, 8.39, 8.79, 9.2, 9.62, 10.06, 10.51, 10.99,
    11.5, 11.96, 12.44, 12.94, 13.45, 14, 14.57, 15.17, 15.79, 16.44,
    17.1, 17.9, 18.75, 19.63, 20.55, 21.5, 22.42, 23.39, 24.39, 25.44,
    26.5, 28.01, 29.61, 31.29, 33.08, 35, 36.8, 38.7, 40.69, 42.79, 45};
// 16x16 DCT threshold of luma in streamVariant 4 streams, by Q - 30.
constexpr double dctStrengthVariant4[kDenoiseQCount] = {
    0.9, 0.97, 1.06, 1.14, 1.24, 1.34, 1.45, 1.57, 1.7, 1.84,
    2, 2.08, 2.15, 2.24, 2.32, 2.41, 2.5, 2.6, 2.7, 2.8,
    2.9, 3, 3.11, 3.22, 3.33, 3.44, 3.56, 3.69, 3.82, 3.95,
    4.1, 4.26, 4.43, 4.6, 4.78, 4.96, 5.16, 5.36, 5.57, 5.79,
    6, 6.22, 6.45, 6.68, 6.93, 7.18, 7.44, 7.71, 7.99, 8.28,
    8.6, 8.95, 9.31, 9.69, 10.08, 10.49, 10.91, 11.36, 11.82, 12.29,
    12.8, 13.51, 14.26, 15.05, 15.89, 16.77, 17.7, 18.68, 19.72, 20.81, 22};
// 16x16 DCT threshold of chroma, by chromaQp - 38.
constexpr double dctStrengthChroma[kChromaDenoiseCount] = {
    2.1, 2.2, 2.3, 2.41, 2.52, 2.64, 2.77, 2.9, 3.04, 3.18,
    3.33, 3.48, 3.65, 3.82, 4, 4.19, 4.38, 4.6, 4.82, 5.05,
    5.29, 5.55, 5.82, 6.09, 6.4, 6.7, 7.02, 7.35, 7.69, 8.05,
    8.43, 8.83, 9.24, 9.66, 10.09, 10.54, 11.02, 11.51, 12.03, 12.5,
    12.99, 13.49, 14};

// Macroblock-edge smoothing of the optimised-stream filter, h = Q >> 1.
constexpr int kMacroblockSmoothFirstH = 20;  // h <= 19 smooths nothing
constexpr int kMacroblockSmoothLastH = 50;
// Bound of the step |p0 - q0| across the edge.
constexpr int32_t macroblockStepBound(int h) { return h <= 41 ? 19 : h <= 45 ? 28 : 38; }
// Bound of the deviation of each side from its outermost pixel.
constexpr int32_t macroblockFlatBound(int h, bool mseMode) {
    if (mseMode) return 1;
    if (h <= 29) return 1;
    if (h <= 34) return 3;
    if (h <= 37) return 4;
    if (h <= 40) return 5;
    return h - 35;
}
// Flat chroma edges are smoothed only from this h = chromaQp >> 1 on.
constexpr int kChromaSmoothFirstH = 23;

// ---- Alternate filter: 4x4 transform thresholds.
// Luma strength by Q - 30.
constexpr double transformStrengthLuma[kDenoiseQCount] = {
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
    13, 13.9, 14.8, 15.8, 16.9, 18, 19.2, 20.5, 21.9, 23.4,
    25, 25.9, 26.7, 27.6, 28.6, 29.5, 30.6, 31.6, 32.7, 33.8,
    35, 36.8, 38.7, 40.7, 42.9, 45.1, 47.4, 49.9, 52.5, 55.2,
    58, 60, 62, 64.1, 66.3, 68.6, 70.9, 73.3, 75.8, 78.4,
    81, 84, 87, 90.2, 93.5, 96.9, 100.4, 104.1, 107.9, 111.8,
    116, 118.8, 121.8, 124.7, 127.8, 130.9, 134.1, 137.4, 140.8, 144.2, 148};
// Chroma strength by chromaQp - 38.
constexpr double transformStrengthChroma[kChromaDenoiseCount] = {
    22, 23.1, 24.3, 25.5, 26.7, 28.1, 29.5, 31, 32.4, 33.9,
    35.4, 37, 38.6, 40.4, 42.2, 44.1, 46.1, 48, 50.4, 53,
    55.7, 58.6, 61.6, 64.7, 68, 71.4, 75, 78.7, 82.7, 86.8,
    91.1, 95.7, 100, 103.4, 106.9, 110.6, 114.3, 118.2, 122, 128.9,
    136.2, 143.9, 152};
// Weight of a kept 4x4 coefficient, by position class (even/even, odd/odd,
// mixed).
constexpr int32_t transformWeight[3] = {16, 10, 13};

}  // namespace zavro
