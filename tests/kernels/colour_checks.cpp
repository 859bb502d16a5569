// The colour conversion's row kernels on rows of every length up to a few
// vectors and a long one, with random and extreme samples; nothing past the
// row is written.
#include <cstdint>
#include <vector>

#include "kernels/kernel_harness.h"

namespace zavro::kernel_tests {
namespace {

// Samples of one of the shapes: random, the extremes 0 / 255, one value.
void fillSamples(std::mt19937& rng, std::vector<uint8_t>& row, int shape) {
    const uint8_t level = uint8_t(uniform(rng, 0, 255));
    for (uint8_t& s : row) {
        switch (shape % 3) {
            case 0: s = uint8_t(uniform(rng, 0, 255)); break;
            case 1: s = uniform(rng, 0, 1) ? 255 : 0; break;
            default: s = level; break;
        }
    }
}

std::vector<size_t> lengths() {
    std::vector<size_t> l;
    for (size_t n = 1; n <= 70; ++n) l.push_back(n);
    l.push_back(1000);
    l.push_back(4240);
    return l;
}

}  // namespace

KERNEL_CHECK(YccToRgbRow) {
    for (const size_t width : lengths()) {
        for (int shape = 0; shape < 6; ++shape) {
            std::vector<uint8_t> y(width), cb(width), cr(width);
            fillSamples(rng, y, shape);
            fillSamples(rng, cb, shape + 1);
            fillSamples(rng, cr, shape / 3);
            std::vector<uint8_t> a(3 * width + 64, 0x5A), b(3 * width + 64, 0x5A);
            plain.yccToRgbRow(y.data(), cb.data(), cr.data(), width, a.data());
            fast.yccToRgbRow(y.data(), cb.data(), cr.data(), width, b.data());
            ASSERT_EQ(a, b) << "width " << width << " shape " << shape;
        }
    }
}

KERNEL_CHECK(UpsampleChromaRow) {
    for (const size_t columns : lengths()) {
        for (int shape = 0; shape < 6; ++shape) {
            // One column more than the row when it has one column (the
            // second sample reads column 1).
            std::vector<uint8_t> nearRow(columns < 2 ? 2 : columns), farRow(nearRow.size());
            fillSamples(rng, nearRow, shape);
            fillSamples(rng, farRow, shape / 2);
            std::vector<uint8_t> a(2 * columns + 64, 0xA5), b(2 * columns + 64, 0xA5);
            plain.upsampleChromaRow(nearRow.data(), farRow.data(), columns, a.data());
            fast.upsampleChromaRow(nearRow.data(), farRow.data(), columns, b.data());
            ASSERT_EQ(a, b) << "columns " << columns << " shape " << shape;
        }
    }
}

}  // namespace zavro::kernel_tests
