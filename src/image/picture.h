// The picture of a run: its geometry as a value, a view of one plane, and the
// three planes over one owning buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "image/zeroed_vector.h"

namespace zavro {

// Largest width or height a stream header can describe.
constexpr int kMaxDimension = 65535;

// Rounds a size up to a multiple of 16.
constexpr int32_t padTo16(int32_t n) { return (n & 15) == 0 ? n : (n & ~15) + 16; }

// Sizes of a picture: the image, the luma plane padded to whole
// macroblocks, and the coded chroma planes (half the padded size each way,
// or all of it with full chroma).
struct FrameGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t paddedWidth = 0;  // width rounded up to a multiple of 16
    int32_t paddedHeight = 0;
    int32_t chromaWidth = 0;  // row stride of a chroma plane
    int32_t chromaHeight = 0;

    static FrameGeometry of(int32_t width, int32_t height, bool fullChroma) {
        FrameGeometry g;
        g.width = width;
        g.height = height;
        g.paddedWidth = padTo16(width);
        g.paddedHeight = padTo16(height);
        g.chromaWidth = fullChroma ? g.paddedWidth : g.paddedWidth / 2;
        g.chromaHeight = fullChroma ? g.paddedHeight : g.paddedHeight / 2;
        return g;
    }

    // P: bytes of the padded luma plane.
    size_t planeSize() const { return size_t(paddedWidth) * size_t(paddedHeight); }
    // K: bytes of one coded chroma plane.
    size_t chromaPlaneSize() const { return size_t(chromaWidth) * size_t(chromaHeight); }
    size_t macroblocksAcross() const { return size_t(paddedWidth) / 16; }
    size_t macroblockCount() const { return planeSize() / 256; }
    size_t chromaBlocksAcross() const { return size_t(chromaWidth) / 8; }
    size_t chromaBlockCount() const { return chromaPlaneSize() / 64; }
};

// A view of one plane of samples: `width` x `height` samples, rows `stride`
// apart. It owns nothing.
struct Plane {
    uint8_t* data = nullptr;
    size_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;

    uint8_t* row(int y) const { return data + size_t(y) * stride; }
    uint8_t& at(int x, int y) const { return data[size_t(y) * stride + size_t(x)]; }
    // Whether the n x n block at (x, y) lies inside the plane.
    bool holds(int x, int y, int n) const { return x >= 0 && y >= 0 && x + n <= width && y + n <= height; }
    size_t size() const { return stride * size_t(height); }
};

// The Y, Cb and Cr planes of a geometry over one zero-filled buffer of three
// padded luma planes: Y at 0, Cb at P and Cr at 2P, each chroma plane with
// the chroma stride. A copy has a buffer of its own.
class Picture {
public:
    Plane luma, cb, cr;

    Picture() = default;
    Picture(const Picture& other) : samples_(other.samples_) { pointLike(other); }
    Picture& operator=(const Picture& other) {
        if (this != &other) {
            samples_ = other.samples_;
            pointLike(other);
        }
        return *this;
    }
    Picture(Picture&&) noexcept = default;  // the buffer moves, the views stay valid
    Picture& operator=(Picture&&) noexcept = default;

    // Makes the buffer (zero pages) and points the planes at it. Throws
    // std::bad_alloc or std::length_error when the memory cannot be had.
    void allocate(const FrameGeometry& g) {
        const size_t p = g.planeSize();
        samples_ = ZeroedVector<uint8_t>(3 * p);
        luma = {samples_.data(), size_t(g.paddedWidth), g.paddedWidth, g.paddedHeight};
        cb = {samples_.data() + p, size_t(g.chromaWidth), g.chromaWidth, g.chromaHeight};
        cr = {samples_.data() + 2 * p, size_t(g.chromaWidth), g.chromaWidth, g.chromaHeight};
    }
    // Gives the buffer back; the planes become empty.
    void release() {
        ZeroedVector<uint8_t>().swap(samples_);
        luma = cb = cr = {};
    }

    // The whole buffer, 3 x P bytes.
    std::span<uint8_t> samples() { return samples_; }
    std::span<const uint8_t> samples() const { return samples_; }

private:
    void pointLike(const Picture& other) {
        const auto moved = [&](const Plane& p) {
            Plane q = p;
            if (p.data) q.data = samples_.data() + (p.data - other.samples_.data());
            return q;
        };
        luma = moved(other.luma);
        cb = moved(other.cb);
        cr = moved(other.cr);
    }
    ZeroedVector<uint8_t> samples_;
};

}  // namespace zavro
