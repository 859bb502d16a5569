// The intra predictors and the block sums of squared differences.
#include <cstdint>

#include "kernels/kernel_harness.h"

namespace zavro::kernel_tests {
namespace {

using IntraKernel = void (*)(int32_t*, const IntraEdges&);

// References: random samples, flat ones, extremes 0/255 and alternating
// extremes; every combination of the two sides.
void fillEdges(std::mt19937& rng, IntraEdges& e, int trial) {
    // The two low bits choose the sides and the next two the shape, so 16 trials cover all
    // combinations. Trial 6 has no row above, a left column and flat samples.
    e.hasAbove = (trial & 1) != 0;
    e.hasLeft = (trial & 2) != 0;
    const int shape = (trial >> 2) % 4;
    // Drawn once outside the lambda, so that all samples of a flat trial share it.
    const int flat = int(uniform(rng, 0, 255));
    auto sample = [&](int i) -> int {
        switch (shape) {
            case 0:
                return int(uniform(rng, 0, 255));
            case 1:
                return flat;
            case 2:
                return uniform(rng, 0, 1) ? 255 : 0;
            default:
                return i % 2 ? 255 : 0;
        }
    };
    // Filled whatever the flags say and whatever the block size, so both forms always read defined
    // values.
    for (int i = 0; i < 33; ++i) e.top[i] = sample(i);
    // Shifted by one, so that alternating samples differ beside the corner: top[1] is 255 and
    // left[1] is 0.
    for (int i = 0; i < 17; ++i) e.left[i] = sample(i + 1);
    // Both arrays start with the corner sample, so the two copies must agree.
    e.left[0] = e.top[0];
}

template <int N>
void compareIntra(IntraKernel const* plainForms, IntraKernel const* fastForms, std::mt19937& rng) {
    for (int trial = 0; trial < 800; ++trial) {
        IntraEdges edges;
        fillEdges(rng, edges, trial);
        for (int mode = 0; mode < kIntraKernelModes; ++mode) {
            int32_t a[N * N], b[N * N];
            // Outside the sample range, so a pixel that one form leaves unwritten shows.
            for (int i = 0; i < N * N; ++i) a[i] = b[i] = -7;
            plainForms[mode](a, edges);
            fastForms[mode](b, edges);
            for (int i = 0; i < N * N; ++i)
                ASSERT_EQ(a[i], b[i]) << "trial " << trial << " mode " << mode << " index " << i;
        }
    }
}

}  // namespace

KERNEL_CHECK(Intra4) { compareIntra<4>(plain.intra4, fast.intra4, rng); }
KERNEL_CHECK(Intra8) { compareIntra<8>(plain.intra8, fast.intra8, rng); }
KERNEL_CHECK(Intra16) { compareIntra<16>(plain.intra16, fast.intra16, rng); }

namespace {

using Ssd = int32_t (*)(const uint8_t*, ptrdiff_t, const int32_t*);

template <int N>
void compareSsd(Ssd plainForm, Ssd fastForm, std::mt19937& rng) {
    // An odd stride keeps the rows from sharing an alignment: for N = 4 it is 11, and the rows
    // start at 1, 12, 23 and 34.
    constexpr int kStride = 2 * N + 3;
    for (int trial = 0; trial < 3000; ++trial) {
        uint8_t plane[kStride * N];
        int32_t source[N * N];
        // Shape 1 sets 0 against 255, for N = 16 a sum of 256 * 65025 = 16,646,400. Shape 2 copies
        // the block itself, so the sum is 0.
        const int shape = trial % 4;
        for (int i = 0; i < kStride * N; ++i) plane[i] = uint8_t(shape == 1 ? 0 : uniform(rng, 0, 255));
        for (int i = 0; i < N * N; ++i) {
            // Source samples are pixels, 0 .. 255; shape 1 is the largest sum.
            source[i] = int32_t(shape == 1 ? 255 : (shape == 2 ? plane[1 + (i / N) * kStride + i % N] : uniform(rng, 0, 255)));
        }
        // Must equal the 1 in the source formula above, or shape 2 no longer gives equal blocks.
        const ptrdiff_t offset = 1;
        ASSERT_EQ(plainForm(plane + offset, kStride, source), fastForm(plane + offset, kStride, source))
            << "trial " << trial;
    }
}

}  // namespace

KERNEL_CHECK(Ssd4) { compareSsd<4>(plain.ssd4, fast.ssd4, rng); }
KERNEL_CHECK(Ssd8) { compareSsd<8>(plain.ssd8, fast.ssd8, rng); }
KERNEL_CHECK(Ssd16) { compareSsd<16>(plain.ssd16, fast.ssd16, rng); }

}  // namespace zavro::kernel_tests
