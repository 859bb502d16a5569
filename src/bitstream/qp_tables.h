// The quality-to-QP tables, indexed by qualityIndex (0 best .. 100 worst).
// Part of the format: the stream header reader derives lumaQp from lumaQpTable.
#pragma once

#include <array>
#include <cstdint>

namespace zavro {

constexpr int kQualityIndexCount = 101;
using QpTable = std::array<int8_t, kQualityIndexCount>;

// Luma quantiser parameter of every pass that is not an -or pass.
inline constexpr QpTable lumaQpTable = {
    16, 17, 18, 18, 19, 20, 21, 22, 22, 23,
    24, 25, 26, 26, 27, 28, 29, 30, 30, 31,
    32, 33, 34, 34, 35, 36, 37, 38, 38, 39,
    40, 41, 42, 42, 43, 44, 45, 46, 46, 47,
    48, 49, 50, 50, 51, 52, 53, 54, 54, 55,
    56, 57, 58, 58, 59, 60, 61, 62, 62, 63,
    64, 65, 65, 66, 66, 67, 68, 68, 69, 69,
    70, 71, 72, 72, 73, 74, 75, 76, 76, 77,
    78, 79, 80, 80, 81, 82, 83, 84, 84, 85,
    86, 87, 88, 88, 89, 90, 91, 93, 94, 96,
    97};

// Default chroma quantiser parameter unless -or is in force.
inline constexpr QpTable chromaQpTable = {
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
    30, 31, 32, 33, 34, 35, 36, 36, 37, 37,
    38, 38, 39, 39, 40, 40, 41, 41, 42, 42,
    43, 43, 44, 44, 45, 45, 46, 46, 47, 47,
    48, 48, 49, 50, 50, 51, 52, 52, 53, 54,
    54, 55, 56, 56, 57, 58, 58, 59, 60, 60,
    61, 62, 62, 63, 64, 64, 65, 66, 66, 67,
    68, 69, 70, 71, 72, 73, 74, 75, 76, 77,
    78, 79, 80, 80, 80, 80, 80, 80, 80, 80,
    80};

// Default chroma quantiser parameter under -or with 4:2:0 chroma.
inline constexpr QpTable chromaQpTableMse = {
    10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
    30, 31, 32, 33, 34, 35, 36, 36, 37, 38,
    38, 39, 40, 40, 41, 42, 42, 43, 44, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54,
    55, 55, 56, 57, 58, 58, 59, 60, 61, 61,
    62, 63, 64, 64, 65, 66, 67, 67, 68, 69,
    70, 70, 71, 72, 72, 73, 74, 74, 75, 76,
    76, 77, 78, 78, 79, 80, 80, 80, 80, 80,
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80,
    80};

// Default chroma quantiser parameter under -or with full chroma (-ac).
inline constexpr QpTable chromaQpTableMseFull = {
    0, 0, 0, 0, 0, 0, 1, 2, 3, 4,
    5, 7, 9, 11, 13, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
    30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
    40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59,
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69,
    70, 70, 71, 72, 72, 73, 74, 74, 75, 76,
    76, 77, 78, 78, 79, 80, 80, 80, 80, 80,
    80, 80, 80, 80, 80, 80, 80, 80, 80, 80,
    80};

}  // namespace zavro
