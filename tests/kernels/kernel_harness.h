// The kernel harness: every entry of the kernel table against its plain form.
//
// A check is written once per entry with KERNEL_CHECK(name) { ... }; its body
// gets the plain table, a candidate table and a seeded generator, runs both
// entries on the same random and edge inputs and asserts identical output.
// The harness runs every check against each candidate: the table of every
// kernel set this build and processor have (plain forms with that set
// installed over them) and the codec's own selection, kernels().
//
// A new table entry needs a check here; kKernelSlots below counts the
// entries checked, so the build fails until one is added.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernel_table.h"

namespace zavro::kernel_tests {

// Function-pointer slots of the table that the checks cover: transforms 5,
// the 16x16 basis-block update 1, dequantise-add 4 and dequantise 1, float transforms 2, the denoiser 1, intra 3 x 9,
// edge filters 2, colour rows 2, quantiser 2, SSD 3, least-squares sums and solvers 8.
constexpr size_t kKernelSlots = 5 + 1 + 5 + 2 + 1 + 3 * kIntraKernelModes + 2 + 2 + 2 + 3 + 8;
static_assert(sizeof(KernelTable) == kKernelSlots * sizeof(void (*)()),
              "a kernel entry was added or removed: register its check in tests/kernels/");

struct Candidate {
    std::string name;
    KernelTable table;
};

inline const KernelTable& plainTable() {
    static const KernelTable table = [] {
        KernelTable t;
        initPlainKernels(t);
        return t;
    }();
    return table;
}

inline const std::vector<Candidate>& candidates() {
    static const std::vector<Candidate> list = [] {
        std::vector<Candidate> c;
        const struct {
            const char* name;
            KernelSet set;
        } sets[] = {{"avx2", KernelSet::Avx2}, {"avx512", KernelSet::Avx512}};
        for (const auto& s : sets) {
            KernelTable t;
            if (initKernels(t, s.set))
                c.push_back({s.name, t});
            else
                std::printf("[ note     ] kernel set %s: not available on this build or processor\n", s.name);
        }
        c.push_back({"selected", kernels()});
        return c;
    }();
    return list;
}

// Uniform integer in [lo, hi].
inline int64_t uniform(std::mt19937& rng, int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
}

// Bits of a double, so that -0.0 and +0.0 differ and every NaN equals itself.
inline uint64_t bitsOf(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A block of n 32-bit values of one of the shapes the codec and a damaged
// stream produce: sparse small levels, dense mid-range values, full-range
// random values, saturating extremes, zeros, a single coefficient.
inline void fillIntBlock(std::mt19937& rng, int32_t* block, int n, int shape) {
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) block[i] = 0;
    switch (shape % 8) {
        case 0:
            for (int i = 0; i < n; ++i)
                if (uniform(rng, 0, 7) == 0) block[i] = int32_t(uniform(rng, -100, 100));
            break;
        case 1:
            for (int i = 0; i < n; ++i) block[i] = int32_t(uniform(rng, -4000, 4000));
            break;
        case 2:
            for (int i = 0; i < n; ++i) block[i] = int32_t(uniform(rng, INT32_MIN, INT32_MAX));
            break;
        case 3:
            for (int i = 0; i < n; ++i) block[i] = uniform(rng, 0, 1) ? INT32_MAX : INT32_MIN;
            break;
        case 4:
            for (int i = 0; i < n; ++i) block[i] = INT32_MAX;
            break;
        case 5:
            break;  // zeros
        case 6:
            block[uniform(rng, 0, n - 1)] = int32_t(uniform(rng, INT32_MIN, INT32_MAX));
            break;
        default:
            for (int i = 0; i < n; ++i) block[i] = int32_t(uniform(rng, -(1 << 22), 1 << 22));
            break;
    }
}

}  // namespace zavro::kernel_tests

// Declares the check of one table entry (or family of entries).
#define KERNEL_CHECK(Name)                                                                               \
    static void kernelCheck##Name(const ::zavro::KernelTable& plain, const ::zavro::KernelTable& fast, \
                                  std::mt19937& rng);                                                    \
    TEST(Kernels, Name) {                                                                                \
        for (const auto& candidate : ::zavro::kernel_tests::candidates()) {                              \
            SCOPED_TRACE("kernel set " + candidate.name);                                                \
            std::mt19937 rng(20261222);                                                                  \
            kernelCheck##Name(::zavro::kernel_tests::plainTable(), candidate.table, rng);                \
        }                                                                                                \
    }                                                                                                    \
    static void kernelCheck##Name(const ::zavro::KernelTable& plain, const ::zavro::KernelTable& fast, \
                                  std::mt19937& rng)
