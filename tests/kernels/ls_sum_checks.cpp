// The integer sums of the least-squares fits, on the samples they are
// defined for (0 .. 255) at every length the fits use and the lengths around
// a vector's width.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/kernel_harness.h"

namespace zavro::kernel_tests {
namespace {

// Shape 0 gives random samples, 1 the largest value throughout, 2 a mix of both extremes. Callers
// that pass trial for one operand and trial / 3 for the other meet all nine pairings in nine
// consecutive trials.
int32_t sampleValue(std::mt19937& rng, int shape) {
    switch (shape % 3) {
        case 0:
            return int32_t(uniform(rng, 0, 255));
        case 1:
            return 255;
        default:
            return uniform(rng, 0, 1) ? 255 : 0;
    }
}

double unit01(std::mt19937& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

}  // namespace

KERNEL_CHECK(PairProducts) {
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = trial % 3 == 0 ? int(uniform(rng, 1, 19)) : (trial % 3 == 1 ? 19 : 16);
        // One entry per unordered pair, squares included: 19 values give 190 entries and 16 give
        // 136, the fixed counts that AddDifference uses below.
        const int pairs = n * (n + 1) / 2;
        std::vector<int32_t> a(static_cast<size_t>(n)), prev(static_cast<size_t>(pairs));
        // The inputs are non-negative, so -1 marks an entry that one form wrote and the other did
        // not.
        std::vector<int32_t> x(static_cast<size_t>(pairs), -1), y(static_cast<size_t>(pairs), -1);
        for (auto& v : a) v = sampleValue(rng, trial);
        // A running total of up to 901 origins of such products.
        for (auto& v : prev) v = int32_t(uniform(rng, 0, 900 * 65025));
        // A product is at most 255 * 255 = 65025, so a total of 900 of them plus one more is
        // 58,587,525, well inside int32_t.
        plain.pairProducts(a.data(), n, prev.data(), x.data());
        fast.pairProducts(a.data(), n, prev.data(), y.data());
        ASSERT_EQ(x, y) << "trial " << trial << " n " << n;
    }
}

KERNEL_CHECK(AddDifference) {
    for (int trial = 0; trial < 3000; ++trial) {
        // Odd trials take any length, 0 included; even ones alternate between 190 and 136.
        const int count = trial % 2 ? int(uniform(rng, 0, 190)) : (trial % 4 == 0 ? 190 : 136);
        std::vector<int32_t> hi(static_cast<size_t>(count)), lo(static_cast<size_t>(count));
        std::vector<int32_t> x(static_cast<size_t>(count)), y;
        for (int e = 0; e < count; ++e) {
            lo[size_t(e)] = int32_t(uniform(rng, 0, 450 * 65025));
            // Built on top of lo, so hi - lo is never negative. With each part at most 450 * 65025
            // = 29,261,250, hi and the total plus the difference stay at or below 58,522,500.
            hi[size_t(e)] = lo[size_t(e)] + int32_t(uniform(rng, 0, 450 * 65025));
            x[size_t(e)] = int32_t(uniform(rng, 0, 450 * 65025));
        }
        // The totals are updated in place, so the second form needs its own copy taken before the
        // first call.
        y = x;
        plain.addDifference(x.data(), hi.data(), lo.data(), count);
        fast.addDifference(y.data(), hi.data(), lo.data(), count);
        ASSERT_EQ(x, y) << "trial " << trial << " count " << count;
    }
}

KERNEL_CHECK(DotProduct16) {
    for (int trial = 0; trial < 3000; ++trial) {
        // The length is always a multiple of 16, from 0 to 57 * 16 = 912; keep to that when adding
        // lengths. Trial 4 is the largest case: 912 products of 255 * 255 sum to 59,302,800, which
        // fits int32_t.
        const int count = 16 * int(trial % 2 ? uniform(rng, 0, 57) : 57);
        std::vector<int16_t> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            a[size_t(k)] = int16_t(sampleValue(rng, trial));
            // In every fifth trial about half of the second operand is zeroed, so that zeros are
            // scattered among the products.
            b[size_t(k)] = int16_t(trial % 5 == 0 && uniform(rng, 0, 1) ? 0 : sampleValue(rng, trial / 3));
        }
        ASSERT_EQ(plain.dotProduct16(a.data(), b.data(), count), fast.dotProduct16(a.data(), b.data(), count))
            << "trial " << trial << " count " << count;
    }
}

// Design rows of 12 doubles (zero past n) and their weighted twins, as the
// 4x4 fits form them, with a target per row: double(samples[offsets[k]]) *
// weights[k], the samples read by offset as from a training window.
struct WeightedRows {
    // Rows are kRow doubles apart whatever n is, and callers keep n at 11 or less, so a row ends
    // in at least one zero.
    static constexpr int kRow = 12, kPositions = 456;
    std::vector<double> design = std::vector<double>(kPositions * kRow);
    std::vector<double> weighted = std::vector<double>(kPositions * kRow);
    std::vector<double> target = std::vector<double>(kPositions);
    std::vector<uint8_t> samples = std::vector<uint8_t>(kPositions);
    std::vector<int32_t> offsets = std::vector<int32_t>(kPositions);
    std::vector<double> weights = std::vector<double>(kPositions);

    WeightedRows(std::mt19937& rng, int n, int trial) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int k = 0; k < kPositions; ++k) {
            // Weights as the codec's (0.9^sqrt(d2), 1 .. 0.9^17) or any in (0, 1].
            const double w = trial % 2 ? std::pow(0.9, std::sqrt(double(uniform(rng, 0, 288)))) : 1.0 - unit(rng);
            for (int j = 0; j < kRow; ++j) {
                const double a = j < n ? double(sampleValue(rng, trial)) : 0.0;
                // The entries past n must be zero: kernels may take a whole row of 12, and the
                // padding then adds nothing to the sums.
                design[size_t(k) * kRow + j] = a;
                weighted[size_t(k) * kRow + j] = w * a;
            }
            weights[size_t(k)] = w;
            // The offsets run backwards, row 0 reading sample 455 and row 455 sample 0, so a form
            // that read samples by row number instead of by offset would get other values.
            offsets[size_t(k)] = kPositions - 1 - k;
            samples[size_t(kPositions - 1 - k)] = uint8_t(sampleValue(rng, trial / 3));
            // Follows the store into samples, as it reads the same element back. The order of the
            // factors and the conversion to double match the form given above, so the bits can be
            // compared.
            target[size_t(k)] = double(samples[size_t(kPositions - 1 - k)]) * w;
        }
    }
};

KERNEL_CHECK(WeightedNormal) {
    // Shared by all trials and never cleared: just the first count entries belong to the current
    // trial.
    std::vector<int32_t> rows(WeightedRows::kPositions);
    for (int trial = 0; trial < 600; ++trial) {
        const int choices[] = {6, 8, 11};
        const int n = trial % 4 == 3 ? int(uniform(rng, 1, 11)) : choices[trial % 3];
        const WeightedRows w(rng, n, trial);
        // The accepted rows: an increasing subset, all or none of them.
        int count = 0;
        // With 1 the draw below always succeeds and all 456 rows are kept; with 4 about a quarter
        // are. Every fiftieth trial skips the loop, which leaves count at 0.
        const int keepOneIn = int(uniform(rng, 1, 4));
        for (int k = 0; k < WeightedRows::kPositions && trial % 50 != 0; ++k)
            if (uniform(rng, 1, keepOneIn) == 1) rows[size_t(count++)] = k;
        // n rows of n + 1 values, the right-hand side in the last column.
        std::vector<double> x(size_t(n) * (n + 1), -1.0), y = x;
        // Both forms get the same targets, taken from the start of the array whichever rows were
        // accepted. The results are compared by bits, and floating-point addition depends on its
        // order, so a fast form has to round exactly as the plain one does.
        plain.weightedNormal(w.design.data(), w.weighted.data(), rows.data(), w.target.data(), count, n, x.data());
        fast.weightedNormal(w.design.data(), w.weighted.data(), rows.data(), w.target.data(), count, n, y.data());
        for (size_t e = 0; e < x.size(); ++e)
            ASSERT_EQ(bitsOf(x[e]), bitsOf(y[e])) << "trial " << trial << " n " << n << " entry " << e;
    }
}

// Number of unknowns: 6, 8 or 11, and in every fourth trial any from 1 to 11. Trial 5 gives
// choices[2] = 11, trial 7 a random size. It must not exceed 11, or a row of WeightedRows would
// lose its zero padding.
int termsOf(std::mt19937& rng, int trial) {
    const int choices[] = {6, 8, 11};
    return trial % 4 == 3 ? int(uniform(rng, 1, 11)) : choices[trial % 3];
}

KERNEL_CHECK(OuterProducts) {
    for (int trial = 0; trial < 2000; ++trial) {
        const int n = termsOf(rng, trial);
        // The n * n products rounded up to a multiple of 8, plus a random number of further groups
        // of 8 up to 128. For n = 6, 36 becomes 40 and up to 11 groups can follow; for n = 11, 121
        // becomes 128 and none can.
        const int width = (n * n + 7) / 8 * 8 + 8 * int(uniform(rng, 0, (128 - (n * n + 7) / 8 * 8) / 8));
        const WeightedRows rows(rng, n, trial);
        const size_t k = size_t(uniform(rng, 0, WeightedRows::kPositions - 1)) * WeightedRows::kRow;
        // Two entries longer than the largest width and compared in full, so a store past width by
        // one form alone is caught.
        std::vector<double> x(130, -1.0), y = x;
        plain.outerProducts(&rows.design[k], &rows.weighted[k], n, width, x.data());
        fast.outerProducts(&rows.design[k], &rows.weighted[k], n, width, y.data());
        for (size_t e = 0; e < x.size(); ++e)
            ASSERT_EQ(bitsOf(x[e]), bitsOf(y[e])) << "trial " << trial << " n " << n << " entry " << e;
    }
}

KERNEL_CHECK(AddProductMask) {
    for (int trial = 0; trial < 600; ++trial) {
        // The mask has 32 bits, one per row of the chunk, so 32 is the largest chunk it can
        // describe.
        const int chunk = trial % 2 ? 16 : 32;
        const int n = termsOf(rng, trial);
        // Width 0: the cross sums alone.
        const int width = trial % 7 == 6 ? 0 : (n * n + 7) / 8 * 8;
        const WeightedRows rows(rng, n, trial);
        // Products of a chunk of origins from `base`, any sums to start from,
        // and the chunk's origins accepted (none, some or all).
        const int base = int(uniform(rng, 0, WeightedRows::kPositions - chunk));
        // The extra element keeps the vector from being empty at width 0, where data() need not
        // point to anything.
        std::vector<double> products(size_t(chunk) * width + 1);
        // The plain form makes the products for both sides, so a mismatch below comes from
        // addProductMask alone.
        for (int k = 0; k < chunk && width > 0; ++k)
            plain.outerProducts(&rows.design[size_t(base + k) * 12], &rows.weighted[size_t(base + k) * 12], n, width,
                                &products[size_t(k) * width]);
        // Bit k stands for row base + k. Every fortieth trial leaves the mask empty, and keepOneIn
        // of 1 sets the bit of every row in the chunk.
        uint32_t mask = 0;
        const int keepOneIn = int(uniform(rng, 1, 3));
        for (int k = 0; k < chunk && trial % 40 != 0; ++k)
            if (uniform(rng, 1, keepOneIn) == 1) mask |= uint32_t{1} << k;
        std::vector<double> sx(static_cast<size_t>(width)), cx(12);
        // Two trials in three start from large non-zero sums, since the kernel adds to what it is
        // given and the rounding depends on the starting value.
        for (auto& v : sx) v = trial % 3 == 0 ? 0.0 : unit01(rng) * 1e9;
        for (auto& v : cx) v = trial % 3 == 0 ? 0.0 : unit01(rng) * 1e9;
        std::vector<double> sy = sx, cy = cx;
        plain.addProductMask(products.data(), width, base, mask, rows.design.data(), rows.samples.data(),
                             rows.offsets.data(), rows.weights.data(), sx.data(), cx.data());
        fast.addProductMask(products.data(), width, base, mask, rows.design.data(), rows.samples.data(),
                            rows.offsets.data(), rows.weights.data(), sy.data(), cy.data());
        for (int e = 0; e < width; ++e)
            ASSERT_EQ(bitsOf(sx[size_t(e)]), bitsOf(sy[size_t(e)])) << "trial " << trial << " n " << n << " sum " << e;
        // All 12 cross sums are compared, also those past n.
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(bitsOf(cx[size_t(i)]), bitsOf(cy[size_t(i)])) << "trial " << trial << " n " << n << " cross " << i;
    }
}

// The 4x4 fits' two ways to the weighted normal equations give the same bits:
// weightedNormal over the accepted rows, and the shared products added a
// chunk at a time (the pixels of a block share the products).
TEST(Kernels, SharedProductsGiveTheWeightedNormalEquations) {
    std::mt19937 rng(20261225);
    // The plain forms suffice here: the checks above hold each candidate to them bit for bit, so
    // the equality carries over.
    const KernelTable& plain = plainTable();
    for (int trial = 0; trial < 200; ++trial) {
        const int n = termsOf(rng, trial);
        const int width = (n * n + 7) / 8 * 8;
        const WeightedRows rows(rng, n, trial);
        std::vector<int32_t> accepted;
        std::vector<double> target;
        const int keepOneIn = int(uniform(rng, 1, 4));
        for (int k = 0; k < WeightedRows::kPositions; ++k)
            if (uniform(rng, 1, keepOneIn) == 1) {
                accepted.push_back(k);
                // Packed in step with accepted: the target of the i-th accepted row is at i, not
                // at its row number. The other path finds it through offsets, samples and weights.
                target.push_back(rows.target[size_t(k)]);
            }
        std::vector<double> g(size_t(n) * (n + 1));
        plain.weightedNormal(rows.design.data(), rows.weighted.data(), accepted.data(), target.data(),
                             int(accepted.size()), n, g.data());
        // The result must not depend on the chunk size, because rows are added in ascending order
        // either way. With 32, the last chunk starts at row 448 and holds 8 rows.
        const int chunk = int(uniform(rng, 1, 32));
        std::vector<double> products(size_t(chunk) * width), sums(size_t(width), 0.0), cross(12, 0.0);
        size_t from = 0;
        for (int k0 = 0; k0 < WeightedRows::kPositions; k0 += chunk) {
            const int end = std::min(WeightedRows::kPositions, k0 + chunk);
            for (int k = k0; k < end; ++k)
                plain.outerProducts(&rows.design[size_t(k) * 12], &rows.weighted[size_t(k) * 12], n, width,
                                    &products[size_t(k - k0) * width]);
            uint32_t mask = 0;
            // accepted is ascending, so from moves on across the chunks and takes each row once.
            // With k0 = 64, row 70 sets bit 6. No bit is set at or past end - k0, so products left
            // over from the previous chunk are not added.
            for (; from < accepted.size() && accepted[from] < end; ++from) mask |= uint32_t{1} << (accepted[from] - k0);
            plain.addProductMask(products.data(), width, k0, mask, rows.design.data(), rows.samples.data(),
                                 rows.offsets.data(), rows.weights.data(), sums.data(), cross.data());
        }
        for (int i = 0; i < n; ++i) {
            // The layouts differ: g has a stride of n + 1, the sums one of n. For n = 6, row 1,
            // column 2 is entry 9 of g and entry 8 of sums. Sums past n * n are padding and are
            // not compared.
            for (int j = 0; j < n; ++j)
                ASSERT_EQ(bitsOf(g[size_t(i) * (n + 1) + j]), bitsOf(sums[size_t(i) * n + j])) << "trial " << trial;
            ASSERT_EQ(bitsOf(g[size_t(i) * (n + 1) + n]), bitsOf(cross[size_t(i)])) << "trial " << trial;
        }
    }
}

// Normal equations of the shapes the fits and damaged pictures give: of
// random samples, rank deficient, any values, and pivots around the refusal
// bound with ties between pivot candidates.
std::vector<double> normalSystem(std::mt19937& rng, int n, int shape) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const int stride = n + 1;
    std::vector<double> g(static_cast<size_t>(n) * stride);
    if (shape <= 1) {
        // Normal equations of random samples: A^T A and A^T b.
        const int rows = shape == 0 ? 2 * n : int(uniform(rng, 1, n));  // shape 1: rank deficient
        // The rank of A^T A is at most the number of rows of A, so fewer than n rows give a
        // singular system.
        std::vector<double> a(static_cast<size_t>(rows) * n), b(static_cast<size_t>(rows));
        for (auto& v : a) v = double(uniform(rng, 0, 255));
        for (auto& v : b) v = double(uniform(rng, 0, 255));
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                double sum = 0.0;
                // Whole numbers throughout: at most 38 rows of 65025 make 2,470,950, which a
                // double holds exactly.
                for (int r = 0; r < rows; ++r) sum += a[size_t(r) * n + i] * a[size_t(r) * n + j];
                g[size_t(i) * stride + j] = sum;
            }
            double sum = 0.0;
            for (int r = 0; r < rows; ++r) sum += a[size_t(r) * n + i] * b[size_t(r)];
            g[size_t(i) * stride + n] = sum;
        }
    } else if (shape == 2) {
        // Not symmetric, unlike the systems of shapes 0 and 1.
        for (auto& v : g) v = unit(rng) * 1e3;
    } else {
        // About a third of the entries are tiny, from -2e-10 to 2e-10, and the rest are whole
        // numbers from -3 to 3. So few distinct magnitudes make equal pivot candidates common.
        for (auto& v : g) v = uniform(rng, 0, 2) == 0 ? 1e-10 * double(uniform(rng, -2, 2)) : double(uniform(rng, -3, 3));
    }
    return g;
}

int systemSize(std::mt19937& rng, int trial) {
    return trial % 3 == 0 ? int(uniform(rng, 1, 19)) : (trial % 3 == 1 ? 19 : 11);
}

KERNEL_CHECK(SolveNormal) {
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = systemSize(rng, trial);
        // Dividing by 3 first separates the shape from the size, which follows trial % 3: twelve
        // consecutive trials pair each size choice with each shape.
        const std::vector<double> g = normalSystem(rng, n, (trial / 3) % 4);
        // The solver gets a writable system, so each form has its own copy. The systems are
        // compared afterwards as well, refused or not, so the fast form must leave the same
        // intermediate values behind.
        std::vector<double> gx = g, gy = g, cx(size_t(n), -1.0), cy(size_t(n), -1.0);
        const bool x = plain.solveNormal(gx.data(), n, cx.data());
        const bool y = fast.solveNormal(gy.data(), n, cy.data());
        ASSERT_EQ(x, y) << "trial " << trial;
        for (size_t e = 0; e < gx.size(); ++e) ASSERT_EQ(bitsOf(gx[e]), bitsOf(gy[e])) << "trial " << trial << " g " << e;
        for (int i = 0; i < n; ++i) ASSERT_EQ(bitsOf(cx[size_t(i)]), bitsOf(cy[size_t(i)])) << "trial " << trial << " coef " << i;
    }
}

// Eight systems of mixed shapes side by side: the solved lanes and their
// coefficients are solveNormal's, lane by lane.
KERNEL_CHECK(SolveNormal8) {
    for (int trial = 0; trial < 600; ++trial) {
        const int n = systemSize(rng, trial);
        const size_t entries = size_t(n) * size_t(n + 1);
        std::vector<double> g(8 * entries), expected(8 * size_t(n), -1.0);
        uint32_t solved = 0;
        for (int s = 0; s < 8; ++s) {
            // Mostly well-posed systems, as the fits give; some lanes refused.
            const int shape = trial % 5 == 4 ? int(uniform(rng, 0, 3)) : (uniform(rng, 0, 7) == 0 ? 1 : 0);
            std::vector<double> one = normalSystem(rng, n, shape);
            // Entry e of lane s is at 8 * e + s, so entry 3 of lane 2 is at 26. This copy must
            // come before the solve below, which may overwrite one.
            for (size_t e = 0; e < entries; ++e) g[8 * e + size_t(s)] = one[e];
            std::vector<double> coef(static_cast<size_t>(n));
            // The reference is the single solver, not the plain solveNormal8, so a candidate that
            // kept the plain eight-lane form is tested too.
            if (plain.solveNormal(one.data(), n, coef.data())) {
                solved |= 1u << s;
                for (int i = 0; i < n; ++i) expected[8 * size_t(i) + size_t(s)] = coef[size_t(i)];
            }
        }
        std::vector<double> c(8 * size_t(n), -1.0);
        // Bit s must be set exactly when lane s was solved. The coefficients of refused lanes are
        // not compared, so callers have to consult the mask first.
        ASSERT_EQ(fast.solveNormal8(g.data(), n, c.data()), solved) << "trial " << trial;
        for (int s = 0; s < 8; ++s)
            for (int i = 0; (solved >> s & 1) && i < n; ++i)
                ASSERT_EQ(bitsOf(c[8 * size_t(i) + size_t(s)]), bitsOf(expected[8 * size_t(i) + size_t(s)]))
                    << "trial " << trial << " lane " << s << " coef " << i;
    }
}

}  // namespace zavro::kernel_tests
