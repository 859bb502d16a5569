// Integer transforms and the dequantise-add kernels.
#include <algorithm>
#include <cstdint>

#include "kernels/kernel_harness.h"
#include "kernels/transform_matrix.h"

namespace zavro::kernel_tests {
namespace {

using Transform = void (*)(int32_t*);

template <int Count>
void compareTransform(Transform plainForm, Transform fastForm, std::mt19937& rng) {
    for (int trial = 0; trial < 4000; ++trial) {
        int32_t a[Count], b[Count];
        fillIntBlock(rng, a, Count, trial);
        // The transforms work in place, so the copy has to be taken before the first call.
        // Full-range and saturated blocks are among the inputs, so the forms must also agree where
        // values outgrow 32 bits.
        std::copy(a, a + Count, b);
        plainForm(a);
        fastForm(b);
        for (int i = 0; i < Count; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " index " << i;
    }
}

}  // namespace

KERNEL_CHECK(Forward4x4) { compareTransform<16>(plain.forward4x4, fast.forward4x4, rng); }
KERNEL_CHECK(Inverse4x4) { compareTransform<16>(plain.inverse4x4, fast.inverse4x4, rng); }
KERNEL_CHECK(Forward8x8) { compareTransform<64>(plain.forward8x8, fast.forward8x8, rng); }
KERNEL_CHECK(Inverse8x8) { compareTransform<64>(plain.inverse8x8, fast.inverse8x8, rng); }
KERNEL_CHECK(Inverse16x16) { compareTransform<256>(plain.inverse16x16, fast.inverse16x16, rng); }

KERNEL_CHECK(AddBasis16) {
    // The codec's basis rows with its level changes, then any rows and
    // changes whose products stay in 64 bits, results wrapping in 32; in
    // place and into another block.
    for (int trial = 0; trial < 3000; ++trial) {
        int32_t from[256], rows[16], columns[16], a[256], b[256];
        for (int i = 0; i < 256; ++i) from[i] = int32_t(uniform(rng, INT32_MIN, INT32_MAX));
        const bool codec = trial % 2 == 0;
        for (int i = 0; i < 16; ++i) {
            // In codec trials the row index changes every 2 trials and the column index every 32,
            // so 512 trials pair each basis row with each other. In the rest, 2^20 * 2^31 * 2^10 =
            // 2^61 bounds the product within 64 bits; raise no range without checking that.
            rows[i] = codec ? matrix16[size_t(trial / 2 % 16)][size_t(i)] : int32_t(uniform(rng, -(1 << 20), 1 << 20));
            columns[i] = codec ? matrix16[size_t(trial / 32 % 16)][size_t(i)] : int32_t(uniform(rng, INT32_MIN, INT32_MAX));
        }
        // Trial 0 gives a change of 1, trial 2 one of -1, and trials 4 and 6 a random one; the
        // pattern repeats every 8 trials.
        const int64_t delta = codec ? (trial % 8 < 4 ? 1 - 2 * int64_t(trial % 4 / 2) : uniform(rng, -2047, 2047))
                                    : uniform(rng, -(int64_t(1) << 10), int64_t(1) << 10);
        plain.addBasis16(from, rows, columns, delta, a);
        // Every third trial passes one block as source and destination, so a form that reads a
        // value after overwriting it is caught. The plain form has written to a, so from is still
        // intact here.
        if (trial % 3 == 0) {
            std::copy_n(from, 256, b);
            fast.addBasis16(b, rows, columns, delta, b);
        } else {
            fast.addBasis16(from, rows, columns, delta, b);
        }
        for (int i = 0; i < 256; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " value " << i;
    }
}

namespace {

// Predictions: pixel values, and any int32 for the saturating cases.
void fillPrediction(std::mt19937& rng, int32_t* pred, int n, int shape) {
    for (int i = 0; i < n; ++i) {
        switch (shape % 4) {
            case 0:
            case 1:
                pred[i] = int32_t(uniform(rng, 0, 255));
                break;
            case 2:
                pred[i] = uniform(rng, 0, 1) ? 0 : 255;
                break;
            default:
                pred[i] = int32_t(uniform(rng, INT32_MIN, INT32_MAX));
                break;
        }
    }
}

// Residuals around the clip points: values that land a pixel on -1, 0, 255
// and 256 after the shift, and the shapes of fillIntBlock.
void fillResidual(std::mt19937& rng, int32_t* residual, const int32_t* pred, int n, int shift, int shape) {
    // The shape is taken modulo 3 here and modulo 4 in fillPrediction, so twelve consecutive
    // trials give every pairing.
    if (shape % 3 == 0) {
        for (int i = 0; i < n; ++i) {
            const int64_t target = uniform(rng, -2, 257);
            // With shift 6, a prediction of 100 and a target of 256, this is 156 * 64 = 9984 give
            // or take 64, which lands on 255 to 257 before clipping. The difference can be
            // negative, hence a multiplication rather than a shift, and 64 bits hold it for any
            // int32_t prediction.
            const int64_t v = (target - int64_t(pred[i])) * (int64_t(1) << shift) + uniform(rng, -(1 << shift), 1 << shift);
            residual[i] = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
    } else {
        // Dividing by 3 lets consecutive calls walk through all eight block shapes.
        fillIntBlock(rng, residual, n, shape / 3);
    }
}

using AddResidual = void (*)(uint8_t*, ptrdiff_t, const int32_t*, const int32_t*);

template <int N>
void compareAddResidual(AddResidual plainForm, AddResidual fastForm, int shift, std::mt19937& rng) {
    constexpr int kStride = 3 * N + 5;
    for (int trial = 0; trial < 3000; ++trial) {
        int32_t pred[N * N], residual[N * N];
        fillPrediction(rng, pred, N * N, trial);
        fillResidual(rng, residual, pred, N * N, shift, trial);
        uint8_t a[kStride * N], b[kStride * N];
        // Both buffers start with the same random bytes and are compared whole, gaps between the
        // rows included, so a store outside the block shows as well.
        for (int i = 0; i < kStride * N; ++i) a[i] = b[i] = uint8_t(uniform(rng, 0, 255));
        plainForm(a + 2, kStride, pred, residual);
        fastForm(b + 2, kStride, pred, residual);
        for (int i = 0; i < kStride * N; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " byte " << i;
    }
}

}  // namespace

// The shift is not passed to the kernels. It just aims the residuals, so it has to match the
// scaling the kernel applies.
KERNEL_CHECK(AddResidual4) { compareAddResidual<4>(plain.addResidual4, fast.addResidual4, 6, rng); }
KERNEL_CHECK(AddResidual8) { compareAddResidual<8>(plain.addResidual8, fast.addResidual8, 8, rng); }

KERNEL_CHECK(DequantAdd16) {
    constexpr int kStride = 40;
    // Steps of the codec's quantisers and random ones up to 2^20.
    const int64_t steps[] = {0, 1, 13, 26, 1024, 5120, 65535, 1 << 20};
    for (int trial = 0; trial < 2000; ++trial) {
        int32_t pred[256], block[256];
        fillPrediction(rng, pred, 256, trial);
        // Step 0 can come from either source and must be handled by the kernel.
        const int64_t step = trial % 3 == 0 ? uniform(rng, 0, 1 << 20) : steps[trial % 8];
        if (trial % 5 == 0) {
            // Values that land near the clip points after scaling.
            for (int i = 0; i < 256; ++i) {
                const int64_t target = uniform(rng, -2, 257) - pred[i];
                // Inverts a scaling by step / 2^24. For a difference of 100 and a step of 1024,
                // 100 * 65536 / 1024 * 256 = 1,638,400, and that times 1024 / 2^24 is 100 again.
                // Step 0 is kept away from the division.
                const int64_t v = step == 0 ? uniform(rng, -300, 300) : target * 65536 / step * 256 + uniform(rng, -256, 256);
                block[i] = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
            }
        } else {
            fillIntBlock(rng, block, 256, trial / 5);
        }
        uint8_t a[kStride * 16], b[kStride * 16];
        for (int i = 0; i < kStride * 16; ++i) a[i] = b[i] = uint8_t(uniform(rng, 0, 255));
        plain.dequantAdd16(a + 3, kStride, pred, block, step);
        fast.dequantAdd16(b + 3, kStride, pred, block, step);
        for (int i = 0; i < kStride * 16; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " byte " << i;
    }
}

KERNEL_CHECK(Quantise) {
    for (int trial = 0; trial < 4000; ++trial) {
        // Count 0 is included; fillIntBlock then returns at once and coef stays unset, so the
        // kernel must not read it.
        const int count = trial % 3 == 0 ? int(uniform(rng, 0, 64)) : (trial % 3 == 1 ? 64 : 16);
        int32_t coef[64], scale[64], a[64], b[64];
        fillIntBlock(rng, coef, count, trial);
        for (int i = 0; i < count; ++i) scale[i] = int32_t(trial % 7 == 0 ? (uniform(rng, 0, 1) << 16) : uniform(rng, 0, 1 << 16));
        // The codec's offsets 2^s / 3 and shifts 15 .. 24, and any in range.
        const int shift = trial % 2 ? int(uniform(rng, 15, 24)) : int(uniform(rng, 0, 40));
        // For shift 15 the usual offset is 32768 / 3 = 10922. The largest sum, 2^31 * 2^16 + 2^40,
        // stays far inside 64 bits.
        const int64_t offset = trial % 4 == 0 ? uniform(rng, 0, int64_t(1) << 40) : (int64_t(1) << shift) / 3;
        // All 64 entries are preset and compared whatever count is, so a vector form that stores
        // past count fails.
        for (int i = 0; i < 64; ++i) a[i] = b[i] = -5;
        plain.quantise(coef, scale, count, offset, shift, a);
        fast.quantise(coef, scale, count, offset, shift, b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " index " << i;
    }
}

KERNEL_CHECK(Dequantise) {
    const int64_t limits[] = {int64_t(1) << 29, int64_t(1) << 30, 1000, 0};
    for (int trial = 0; trial < 4000; ++trial) {
        const int count = trial % 2 ? 64 : 16;
        int32_t levels[64], scale[64], a[64], b[64];
        // The count follows the parity of trial; halving trial for the shape lets both counts meet
        // all eight shapes.
        fillIntBlock(rng, levels, count, trial / 2);
        // The inverse multipliers (small) with shifts 0 .. 8, or the weighted
        // ones (up to 2^17) without a shift.
        const bool weighted = trial % 3 == 0;
        const int shift = weighted ? 0 : int(uniform(rng, 0, 8));
        for (int i = 0; i < count; ++i) scale[i] = int32_t(weighted ? uniform(rng, 0, 1 << 17) : uniform(rng, 0, 127));
        const bool halve = trial % 4 == 1;
        // The limit reaches 2^31, one more than int32_t holds, and can be 0.
        const int64_t limit = trial % 5 == 0 ? uniform(rng, 0, int64_t(1) << 31) : limits[trial % 4];
        for (int i = 0; i < 64; ++i) a[i] = b[i] = -5;
        plain.dequantise(levels, scale, count, shift, halve, limit, a);
        fast.dequantise(levels, scale, count, shift, halve, limit, b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " index " << i;
    }
}

KERNEL_CHECK(DivideRounded) {
    for (int trial = 0; trial < 4000; ++trial) {
        const int count = trial % 3 == 0 ? int(uniform(rng, 0, 64)) : 64;
        int32_t value[64], divisor[64], a[64], b[64];
        for (int i = 0; i < count; ++i) {
            // The codec's matrix entries (small) and any divisor; numerators
            // up to the bound, multiples of the divisor and their neighbours.
            divisor[i] = int32_t(trial % 2 ? uniform(rng, 1, 400) : uniform(rng, 1, INT32_MAX));
            // Leaves space for half the divisor to be added to the magnitude without passing
            // INT32_MAX: for 400 the bound is 2,147,483,447.
            const int64_t room = int64_t(INT32_MAX) - divisor[i] / 2;
            int64_t v = uniform(rng, 0, trial % 4 == 1 ? 60000 : room);
            // For divisor 7, 100 becomes 98 and then 97, 98 or 99, the values around an exact
            // quotient. The minimum keeps the bound after the step up; the next line catches a
            // step down from 0.
            if (trial % 5 == 0) v = std::min<int64_t>(room, v / divisor[i] * divisor[i] + uniform(rng, -1, 1));
            if (v < 0) v = 0;
            // The sign comes last, so the bound holds for both signs and negative values are
            // rounded too.
            value[i] = int32_t(uniform(rng, 0, 1) ? v : -v);
        }
        for (int i = 0; i < 64; ++i) a[i] = b[i] = -5;
        plain.divideRounded(value, divisor, count, a);
        fast.divideRounded(value, divisor, count, b);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], b[i]) << "trial " << trial << " index " << i;
    }
}

}  // namespace zavro::kernel_tests
