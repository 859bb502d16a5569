#include "encoder/bit_estimates.h"

#include <cassert>

#include "image/intra_modes.h"

#include "syntax/scan_tables.h"

namespace zavro {

namespace {

// Run-length cost tables of the estimates, indexed by the zero run 0..15.
constexpr int kMaxLevel[16] = {4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
// kLength[m - 1][run] for magnitudes m <= kMaxLevel[run].
constexpr int kLength[4][10] = {
    {3, 5, 5, 7, 7, 7, 9, 9, 9, 9},
    {7, 9, 9, 0, 0, 0, 0, 0, 0, 0},
    {9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {9, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Number of bits of v without leading zeros (v > 0).
inline int bitLength(uint64_t v) {
    int n = 0;
    for (; v != 0; v >>= 1) ++n;
    return n;
}

// Estimated bits of 16 levels taken in the given order.
int estimateRun16(const int32_t* levels, const uint16_t* order) {
    int run = 0;
    int bits = 0;
    for (int i = 0; i < 16; ++i) {
        const int32_t level = levels[order[i]];
        if (level == 0) {
            ++run;
            continue;
        }
        const uint64_t m = level < 0 ? 0ull - uint64_t(int64_t(level)) : uint64_t(level);
        if (m <= uint64_t(kMaxLevel[run]))
            bits += kLength[m - 1][run];
        else
            bits += 1 + 2 * bitLength(uint64_t(run) + 16 * (m - uint64_t(kMaxLevel[run])));
        run = 0;
    }
    if (run > 0) bits += 1;
    return bits;
}

}  // namespace

int estimateBits4x4(int mode, std::span<const int32_t, 16> levels) {
    assert(mode >= 0 && mode < kLumaSlotCount);
    return estimateRun16(levels.data(), kScan4ByMode[mode]);
}

int estimateBits8x8(std::span<const int32_t, 64> levels) {
    bool any = false;
    for (int32_t v : levels) any |= v != 0;
    if (!any) return 1;
    int bits = 0;
    for (int group = 0; group < 4; ++group) bits += estimateRun16(levels.data(), kZigzag8.data() + 16 * group);
    return bits;
}

}  // namespace zavro
