// Padded source planes and the four orientation variants of an image.
//
// Variant k is the image flipped vertically when bit 0 of k is set and
// horizontally when bit 1 is set. The orientation code of a stream is
// 4 x (luma variant) + (chroma variant). Flips touch the visible area only.
//
// Source buffer layout: 3 x P bytes (P = paddedWidth x paddedHeight); luma
// at 0 (stride paddedWidth), Cb at P, Cr right after Cb, each chroma plane
// chromaWidth x chromaHeight bytes with stride chromaWidth.
#pragma once

#include <cstdint>
#include <span>

#include "image/coding_params.h"
#include "image/picture.h"

namespace zavro {

constexpr int kOrientationVariants = 4;

// Copies the unpadded planar image (Y, then Cb, then Cr of the visible
// chroma size) into buffers[0], and with makeVariants builds variants 1..3 in
// buffers[1..3]; then pads every filled buffer by replicating the last column
// and the last row. Each buffer must hold 3 x paddedWidth x paddedHeight
// bytes; buffers must have 4 entries with makeVariants, else at least 1.
void preparePlanes(const uint8_t* planar, int32_t width, int32_t height,
                   std::span<uint8_t* const> buffers, int32_t paddedWidth, int32_t paddedHeight,
                   bool makeVariants, bool fullChroma);

// Mirrors the visible luma reconstruction by bits 2 (vertical) and 3
// (horizontal) of the orientation.
void undoLumaFlips(Picture& picture, const FrameGeometry& g, const CodingParams& params);

// Mirrors the visible Cb and Cr reconstruction by bits 0 (vertical) and 1
// (horizontal) of the orientation.
void undoChromaFlips(Picture& picture, const FrameGeometry& g, const CodingParams& params);

}  // namespace zavro
