/*
 * Spreads a packed planar image into padded buffers, one for each wanted orientation, and mirrors
 * reconstructed planes back. preparePlanes fills the first buffer, derives the variants from it
 * and pads them all last, so that mirroring moves visible samples only and the padding repeats the
 * edge of the mirrored picture. The undo functions work in place on a Picture, whose planes carry
 * their own pointers and strides.
 */
#include "image/planes.h"

#include <algorithm>
#include <cstring>

namespace zavro {
namespace {

// One plane of a buffer: the visible part and the padded size.
struct PlaneView {
    uint8_t* data;
    size_t stride;   // row stride, also the padded width
    size_t rows;     // padded rows
    size_t width;    // visible width
    size_t height;   // visible rows
};

struct BufferPlanes {
    PlaneView luma, cb, cr;
};

BufferPlanes planesOf(uint8_t* buffer, size_t width, size_t height, size_t paddedWidth,
                      size_t paddedHeight, bool fullChroma) {
    const size_t cw = fullChroma ? width : (width + 1) / 2;
    const size_t ch = fullChroma ? height : (height + 1) / 2;
    const size_t cs = fullChroma ? paddedWidth : paddedWidth / 2;
    const size_t cp = fullChroma ? paddedHeight : paddedHeight / 2;
    const size_t p = paddedWidth * paddedHeight;
    uint8_t* cb = buffer + p;
    // Cr starts where Cb ends, unlike in Picture, which puts it at 2P. For a 16 x 16 picture in
    // 4:2:0, Cb is at 256 and Cr at 320, not 512.
    uint8_t* cr = cb + cs * cp;
    return {{buffer, paddedWidth, paddedHeight, width, height},
            {cb, cs, cp, cw, ch},
            {cr, cs, cp, cw, ch}};
}

// The source rows are packed, so the visible width serves as the source stride.
void copyVisible(const uint8_t* from, const PlaneView& to) {
    for (size_t j = 0; j < to.height; ++j)
        std::memcpy(to.data + j * to.stride, from + j * to.width, to.width);
}

void copyFlippedVertically(const PlaneView& from, const PlaneView& to) {
    for (size_t j = 0; j < to.height; ++j)
        std::memcpy(to.data + j * to.stride, from.data + (to.height - 1 - j) * from.stride, to.width);
}

void flipHorizontally(uint8_t* data, size_t stride, size_t width, size_t height) {
    for (size_t j = 0; j < height; ++j) std::reverse(data + j * stride, data + j * stride + width);
}

// Swaps rows from both ends towards the middle. With 5 rows, 0 and 4 then 1 and 3 change places,
// and row 2 stays.
void flipVertically(uint8_t* data, size_t stride, size_t width, size_t height) {
    for (size_t i = 0; i < height / 2; ++i)
        std::swap_ranges(data + i * stride, data + i * stride + width,
                         data + (height - 1 - i) * stride);
}

// Columns go first: each row below the picture copies the whole row above it, so the bottom right
// corner is filled only if the last visible row is already complete. An empty plane has no edge
// sample to repeat.
void pad(const PlaneView& plane) {
    if (plane.width == 0 || plane.height == 0) return;
    for (size_t j = 0; j < plane.height; ++j) {
        uint8_t* row = plane.data + j * plane.stride;
        std::fill(row + plane.width, row + plane.stride, row[plane.width - 1]);
    }
    for (size_t j = plane.height; j < plane.rows; ++j)
        std::memcpy(plane.data + j * plane.stride, plane.data + (j - 1) * plane.stride, plane.stride);
}

}  // namespace

void preparePlanes(const uint8_t* planar, int32_t width, int32_t height,
                   std::span<uint8_t* const> buffers, int32_t paddedWidth, int32_t paddedHeight,
                   bool makeVariants, bool fullChroma) {
    const size_t w = size_t(width), h = size_t(height);
    const size_t pw = size_t(paddedWidth), ph = size_t(paddedHeight);
    const size_t count = makeVariants ? kOrientationVariants : 1;
    if (pw == 0 || ph == 0) return;  // an empty image has no planes

    const BufferPlanes base = planesOf(buffers[0], w, h, pw, ph, fullChroma);
    copyVisible(planar, base.luma);
    const size_t chromaSize = base.cb.width * base.cb.height;
    copyVisible(planar + w * h, base.cb);
    copyVisible(planar + w * h + chromaSize, base.cr);

    // Variant 3 passes through both branches: it is copied upside down from the base, then its
    // rows are reversed in place. The base must stay unflipped throughout, since each variant is
    // read from it.
    for (size_t k = 1; k < count; ++k) {
        const BufferPlanes variant = planesOf(buffers[k], w, h, pw, ph, fullChroma);
        if (k & 1) {
            copyFlippedVertically(base.luma, variant.luma);
            copyFlippedVertically(base.cb, variant.cb);
            copyFlippedVertically(base.cr, variant.cr);
        } else {
            std::memcpy(buffers[k], buffers[0], 3 * pw * ph);
        }
        if (k & 2) {
            for (const PlaneView* plane : {&variant.luma, &variant.cb, &variant.cr})
                flipHorizontally(plane->data, plane->stride, plane->width, plane->height);
        }
    }

    for (size_t k = 0; k < count; ++k) {
        const BufferPlanes planes = planesOf(buffers[k], w, h, pw, ph, fullChroma);
        pad(planes.luma);
        pad(planes.cb);
        pad(planes.cr);
    }
}

void undoLumaFlips(Picture& picture, const FrameGeometry& g, const CodingParams& params) {
    const size_t w = size_t(g.width), h = size_t(g.height);
    // The luma variant sits two bits up: orientation 9 is 4 x 2 + 1, so luma is mirrored
    // horizontally and chroma vertically. A flip is its own inverse and the two kinds commute, so
    // their order is free.
    if (params.orientation & 4) flipVertically(picture.luma.data, picture.luma.stride, w, h);
    if (params.orientation & 8) flipHorizontally(picture.luma.data, picture.luma.stride, w, h);
}

void undoChromaFlips(Picture& picture, const FrameGeometry& g, const CodingParams& params) {
    const bool full = params.fullChroma != 0;
    // Rounded up as in planesOf, so that the same columns are mirrored back: a width of 5 gives 3
    // chroma columns in 4:2:0.
    const size_t cw = full ? size_t(g.width) : (size_t(g.width) + 1) / 2;
    const size_t ch = full ? size_t(g.height) : (size_t(g.height) + 1) / 2;
    for (const Plane& plane : {picture.cb, picture.cr}) {
        if (params.orientation & 1) flipVertically(plane.data, plane.stride, cw, ch);
        if (params.orientation & 2) flipHorizontally(plane.data, plane.stride, cw, ch);
    }
}

}  // namespace zavro
