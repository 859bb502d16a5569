// Colour conversion between interleaved RGB and Y/Cb/Cr planes (full-range,
// 16-bit fixed point from lookup tables), with 2x2 chroma averaging for
// 4:2:0 and triangular 2x chroma upsampling on the way back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavro {

class ThreadPool;

// The conversion tables, indexed by a sample value 0..255.
struct ColourTables {
    std::array<int32_t, 256> rToY{};   // 19595 i
    std::array<int32_t, 256> gToY{};   // 38470 i
    std::array<int32_t, 256> bToY{};   // 7471 i + 32768 (the rounding half)
    std::array<int32_t, 256> halfC{};  // 32768 i + 128 * 65536
    std::array<int32_t, 256> gToCr{};  // -27439 i
    std::array<int32_t, 256> bToCr{};  // -5329 i
    std::array<int32_t, 256> rToCb{};  // -11059 i
    std::array<int32_t, 256> gToCb{};  // -21709 i
    std::array<int32_t, 256> crToR{};  // (91881 (i - 128) + 32768) >> 16
    std::array<int32_t, 256> cbToB{};  // (116130 (i - 128) + 32768) >> 16
    std::array<int32_t, 256> crToG{};  // -46802 (i - 128), not yet shifted
    std::array<int32_t, 256> cbToG{};  // -22554 (i - 128) + 32768, not yet shifted
    // clamp(v) = rangeLimit[v + 256] for v in -256..511.
    std::array<uint8_t, 768> rangeLimit{};
};

constexpr ColourTables buildColourTables() {
    ColourTables t;
    for (int32_t i = 0; i < 256; ++i) {
        t.rToY[i] = 19595 * i;
        t.gToY[i] = 38470 * i;
        t.bToY[i] = 7471 * i + 32768;
        t.halfC[i] = 32768 * i + 8388608;
        t.gToCr[i] = -27439 * i;
        t.bToCr[i] = -5329 * i;
        t.rToCb[i] = -11059 * i;
        t.gToCb[i] = -21709 * i;
        const int32_t c = i - 128;
        t.crToR[i] = (91881 * c + 32768) >> 16;
        t.cbToB[i] = (116130 * c + 32768) >> 16;
        t.crToG[i] = -46802 * c;
        t.cbToG[i] = -22554 * c + 32768;
    }
    for (int32_t i = 0; i < 768; ++i)
        t.rangeLimit[i] = static_cast<uint8_t>(i < 256 ? 0 : (i < 512 ? i - 256 : 255));
    return t;
}

inline constexpr ColourTables kColourTables = buildColourTables();

// Full-resolution conversion of width x height RGB pixels into Y, then Cb at
// width x height, then Cr at 2 x width x height bytes into the planar buffer.
void rgbToYcc444(const uint8_t* rgb, uint8_t* planar, size_t width, size_t height);

// Conversion with 2x2 chroma averaging: Y, then Cb and Cr planes of
// ((width + 1) / 2) x ((height + 1) / 2) samples each.
void rgbToYcc420(const uint8_t* rgb, uint8_t* planar, size_t width, size_t height);

// Reconstruction planes (luma at lumaPlane, Cb at +P, Cr at +2P, all with
// row stride paddedWidth) to width x height interleaved RGB pixels, bands of
// rows on the pool when one is given (the result does not depend on it).
void yccToRgb444(const uint8_t* lumaPlane, uint8_t* rgb, size_t paddedWidth, size_t paddedHeight,
                 size_t width, size_t height, ThreadPool* pool = nullptr);

// The same for 4:2:0 chroma planes (row stride paddedWidth / 2), upsampled
// first, a row at a time: at most kMaxColourTasks tasks, each with a buffer
// of kColourTaskRows x paddedWidth bytes (a row of Cb and one of Cr).
constexpr size_t kMaxColourTasks = 16;
constexpr size_t kColourTaskRows = 2;
void yccToRgb420(const uint8_t* lumaPlane, uint8_t* rgb, size_t paddedWidth, size_t paddedHeight,
                 size_t width, size_t height, ThreadPool* pool = nullptr);

// Rows per band of the conversions: each row is independent of the others.
constexpr size_t kColourBandRows = 32;

// What one task converting 4:2:0 rows holds: a row of upsampled Cb and one
// of Cr (kColourTaskRows x paddedWidth bytes).
struct ColourRowScratch {
    explicit ColourRowScratch(size_t paddedWidth);
    std::vector<uint8_t> upsampled;
};

// Rows [first, first + rows) of the conversions above into rgb, the first
// of them at rgb and each row rgbStride bytes after the one before: the
// same pixels as the whole conversion gives those rows.
void yccToRgb444Rows(const uint8_t* lumaPlane, uint8_t* rgb, size_t rgbStride, size_t paddedWidth,
                     size_t paddedHeight, size_t width, size_t first, size_t rows);
void yccToRgb420Rows(const uint8_t* lumaPlane, uint8_t* rgb, size_t rgbStride, size_t paddedWidth,
                     size_t paddedHeight, size_t width, size_t height, size_t first, size_t rows,
                     ColourRowScratch& scratch);

}  // namespace zavro
