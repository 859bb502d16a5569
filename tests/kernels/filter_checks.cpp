// The deblocking edge filters, on both edge directions and every strength of
// the codec's tables.
#include <cstdint>

#include "filter/filter_tables.h"
#include "kernels/kernel_harness.h"

namespace zavro::kernel_tests {
namespace {

constexpr int kSize = 16;  // a 16x16 area with the edge at column / row 8

// Areas that reach the filters' branches: nearly flat sides with a step of
// their own size, random noise, and the extremes 0 / 255.
void fillArea(std::mt19937& rng, uint8_t* area, int trial) {
    const int shape = trial % 4;
    const int left = int(uniform(rng, 0, 255));
    const int right = std::clamp(left + int(uniform(rng, -12, 12)), 0, 255);
    const int wobble = int(uniform(rng, 0, 3));
    for (int r = 0; r < kSize; ++r) {
        for (int c = 0; c < kSize; ++c) {
            int v;
            switch (shape) {
                case 0:
                case 1: {
                    const int side = (trial & 4) ? r : c;
                    v = (side < 8 ? left : right) + int(uniform(rng, -wobble, wobble));
                    break;
                }
                case 2:
                    v = int(uniform(rng, 0, 255));
                    break;
                default:
                    v = uniform(rng, 0, 1) ? 255 : 0;
                    break;
            }
            area[kSize * r + c] = uint8_t(std::clamp(v, 0, 255));
        }
    }
}

template <class Strength, class Kernel>
void compareEdge(Kernel plainForm, Kernel fastForm, const Strength& strength, std::mt19937& rng, int trials) {
    for (int trial = 0; trial < trials; ++trial) {
        uint8_t a[kSize * kSize], b[kSize * kSize];
        fillArea(rng, a, trial);
        std::copy(a, a + kSize * kSize, b);
        // A vertical edge before column 8 over rows 4..11, or a horizontal
        // one before row 8 over columns 4..11.
        const bool vertical = (trial & 4) == 0;
        const ptrdiff_t across = vertical ? 1 : kSize, along = vertical ? kSize : 1;
        const ptrdiff_t q0 = vertical ? 4 * kSize + 8 : 8 * kSize + 4;
        plainForm(a + q0, across, along, strength);
        fastForm(b + q0, across, along, strength);
        for (int i = 0; i < kSize * kSize; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " byte " << i;
    }
}

}  // namespace

KERNEL_CHECK(DeblockLumaEdge) {
    for (int row = 0; row < kLumaDeblockCount; ++row) {
        const LumaEdgeStrength s{lumaInnerBound[row], lumaOuterBound[row], lumaEdgeClip[row], lumaSideClip[row]};
        compareEdge(plain.deblockLumaEdge, fast.deblockLumaEdge, s, rng, 200);
    }
    for (int trial = 0; trial < 200; ++trial) {
        const LumaEdgeStrength s{int32_t(uniform(rng, 0, 300)), int32_t(uniform(rng, 0, 40)),
                                 int32_t(uniform(rng, 0, 20)), int32_t(uniform(rng, 0, 5))};
        compareEdge(plain.deblockLumaEdge, fast.deblockLumaEdge, s, rng, 8);
    }
}

KERNEL_CHECK(DeblockChromaEdge) {
    for (int h = kChromaDeblockFirstH; h <= kChromaDeblockLastH; ++h) {
        const int row = h - kChromaDeblockFirstH;
        const ChromaEdgeStrength s{chromaRampBound[row], chromaFlatBound(h), chromaEdgeClip[row]};
        compareEdge(plain.deblockChromaEdge, fast.deblockChromaEdge, s, rng, 200);
    }
    for (int trial = 0; trial < 200; ++trial) {
        const ChromaEdgeStrength s{int32_t(uniform(rng, 0, 40)), int32_t(uniform(rng, 0, 6)),
                                   int32_t(uniform(rng, 0, 20))};
        compareEdge(plain.deblockChromaEdge, fast.deblockChromaEdge, s, rng, 8);
    }
}

}  // namespace zavro::kernel_tests
