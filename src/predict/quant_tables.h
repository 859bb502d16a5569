// Quantiser scales and tables. A quantiser parameter qp = 12k + m has the step
// stepFactor[m] * 2^k in the units of an orthonormal transform; the integer
// transforms reach the same step through per-position-class multipliers.
// All multiplier tables are format constants and must match bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zavro {

// Largest qp the tables are defined for (k = qp / 12 stays within 0..8).
constexpr int kMaxQp = 107;

// A QP brought into 0..kMaxQp, the range every table below covers.
inline int clampQp(int qp) { return qp < 0 ? 0 : (qp > kMaxQp ? kMaxQp : qp); }

// Step factor of an orthonormal transform, indexed by m = qp mod 12.
constexpr double stepFactor[12] = {0.63, 0.67, 0.71, 0.75, 0.80, 0.84,
                                   0.89, 0.95, 1.00, 1.06, 1.13, 1.20};

// stepFactor[m] * 65536 rounded to nearest, indexed by m.
constexpr int32_t stepTable16[12] = {41288, 43909, 46531, 49152, 52429, 55050,
                                     58327, 62259, 65536, 69468, 74056, 78643};

// 32768 * 1.06^(m - 10) rounded to nearest, indexed by m = qualityIndex mod 12.
constexpr int32_t matrixGain[12] = {18297, 19395, 20559, 21793, 23100, 24486,
                                    25955, 27513, 29163, 30913, 32768, 34734};

namespace detail {
constexpr int classOf8(int r, int c) {
    const bool r0 = r % 4 == 0, c0 = c % 4 == 0;
    const bool r2 = r % 4 == 2, c2 = c % 4 == 2;
    const bool rOdd = r % 2 == 1, cOdd = c % 2 == 1;
    if (r0 && c0) return 0;
    if (rOdd && cOdd) return 1;
    if (r2 && c2) return 2;
    if ((r0 && cOdd) || (c0 && rOdd)) return 3;
    if ((r0 && c2) || (c0 && r2)) return 4;
    return 5;
}
constexpr std::array<uint8_t, 64> makeClassMap8() {
    std::array<uint8_t, 64> map{};
    for (int i = 0; i < 64; ++i) map[i] = uint8_t(classOf8(i / 8, i % 8));
    return map;
}
constexpr std::array<uint8_t, 16> makeClassMap4() {
    std::array<uint8_t, 16> map{};
    for (int i = 0; i < 16; ++i) {
        const int r = i / 4, c = i % 4;
        map[i] = uint8_t(r % 2 == 0 && c % 2 == 0 ? 0 : (r % 2 == 1 && c % 2 == 1 ? 1 : 2));
    }
    return map;
}
}  // namespace detail

// Position class of each 8x8 coefficient (raster order), 0..5.
constexpr std::array<uint8_t, 64> classMap8 = detail::makeClassMap8();
// Position class of each 4x4 coefficient (raster order), 0..2.
constexpr std::array<uint8_t, 16> classMap4 = detail::makeClassMap4();

// Inverse 8x8 multipliers, [m][class of classMap8].
constexpr int8_t dequantScale8[12][6] = {
    {20, 18, 32, 19, 25, 24}, {21, 19, 34, 20, 27, 25}, {22, 20, 36, 21, 28, 27},
    {24, 21, 38, 23, 30, 29}, {25, 23, 40, 24, 32, 30}, {27, 24, 43, 25, 33, 32},
    {28, 26, 45, 27, 35, 34}, {30, 27, 48, 29, 38, 36}, {32, 29, 51, 30, 40, 38},
    {34, 30, 54, 32, 42, 41}, {36, 32, 57, 34, 45, 43}, {38, 34, 61, 36, 47, 46},
};

// Inverse 4x4 multipliers, [m][class of classMap4].
constexpr int8_t dequantScale4[12][3] = {
    {20, 32, 25}, {21, 34, 27}, {22, 36, 28}, {24, 38, 30}, {25, 40, 32}, {27, 43, 34},
    {28, 45, 36}, {30, 48, 38}, {32, 51, 40}, {34, 54, 43}, {36, 57, 45}, {38, 61, 48},
};

// Forward 8x8 multipliers, [m][class of classMap8].
constexpr uint16_t quantScale8[12][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {12483, 10826, 19738, 11611, 15534, 14861},
    {11916, 10285, 18641, 11058, 14980, 13761}, {10923, 9795, 17660, 10096, 13981, 12812},
    {10486, 8943, 16777, 9675, 13107, 12385},   {9709, 8571, 15607, 9288, 12710, 11611},
    {9362, 7911, 14913, 8600, 11984, 10928},    {8738, 7618, 13981, 8007, 11038, 10320},
    {8192, 7093, 13159, 7740, 10486, 9777},     {7710, 6857, 12428, 7257, 9986, 9062},
    {7282, 6428, 11773, 6830, 9321, 8640},      {6899, 6050, 11001, 6450, 8924, 8077},
};

// Forward 4x4 multipliers, [m][class of classMap4].
constexpr uint16_t quantScale4[12][3] = {
    {13107, 5243, 8389}, {12483, 4934, 7767}, {11916, 4660, 7490}, {10923, 4415, 6991},
    {10486, 4194, 6554}, {9709, 3902, 6168},  {9362, 3728, 5825},  {8738, 3495, 5519},
    {8192, 3290, 5243},  {7710, 3107, 4877},  {7282, 2943, 4660},  {6899, 2750, 4369},
};

// The base luminance matrix of the weighted 8x8 kinds, natural row-major order.
constexpr int32_t jpegLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

// A multiplier table by coefficient position: [m][i] = table[m][classOf[i]].
template <class T, size_t Classes, size_t Count>
constexpr std::array<std::array<int32_t, Count>, 12> byPosition(const T (&table)[12][Classes],
                                                              const std::array<uint8_t, Count>& classOf) {
    std::array<std::array<int32_t, Count>, 12> out{};
    for (size_t m = 0; m < 12; ++m)
        for (size_t i = 0; i < Count; ++i) out[m][i] = table[m][classOf[i]];
    return out;
}
inline constexpr auto kDequantScale8ByPosition = byPosition(dequantScale8, classMap8);
inline constexpr auto kDequantScale4ByPosition = byPosition(dequantScale4, classMap4);
inline constexpr auto kQuantScale8ByPosition = byPosition(quantScale8, classMap8);
inline constexpr auto kQuantScale4ByPosition = byPosition(quantScale4, classMap4);

// The quality-dependent tables of one run, built once by initQuantMatrix.
struct QuantTables {
    // 8x8 quantisation matrix in orthonormal-DCT units, every entry >= 1.
    int32_t quantMatrix[64] = {};
    // quantMatrix[i] * dequantScale8[8][classMap8[i]], for the integer inverse 8x8.
    int32_t weightedDequant[64] = {};
};

// Builds quantMatrix and weightedDequant for a quality index (0..100; values
// outside 0..kMaxQp are clamped to that range).
void initQuantMatrix(QuantTables& tables, int qualityIndex);

// stepFactor[m] * 2^k for qp = 12k + m (qp clamped to 0..kMaxQp).
double quantStep(int qp);

// The 16x16 dequantisation factor in units of 1/65536 (qp clamped to 0..kMaxQp).
int32_t dequantFactor16(int qp);

}  // namespace zavro
