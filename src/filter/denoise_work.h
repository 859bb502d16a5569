// Work buffers of the two transform denoisers: a copy of the plane with 16
// replicated pixels on every side and a 16-bit accumulator of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavro {

constexpr int kDenoiseBorder = 16;

struct DenoiseWork {
    size_t stride = 0;  // width + 32
    std::vector<uint16_t> accumulator;
    std::vector<uint8_t> padded;

    // Offset of plane pixel (row, column) in both buffers; row and column
    // may reach 16 pixels beyond the plane on every side.
    size_t at(int row, int column) const {
        return size_t(row + kDenoiseBorder) * stride + size_t(column + kDenoiseBorder);
    }
};

// Allocates (zero-filled) and fills the work buffers for a width x height
// plane (row stride = width). Throws CodecError with "Failed to allocate
// memory." when they cannot be had.
DenoiseWork makeDenoiseWork(const uint8_t* plane, int width, int height);

// Writes (accumulator + 2^(shift-1)) >> shift back to every plane pixel.
void storeDenoised(const DenoiseWork& work, uint8_t* plane, int width, int height, int shift);

}  // namespace zavro
