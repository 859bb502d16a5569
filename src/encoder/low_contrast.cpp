#include "encoder/low_contrast.h"

namespace zavro {

int isLowContrastBlock(const int32_t* s, int32_t lowContrastWeight, int32_t edgePriority) {
    int64_t sum = 0;
    int32_t mn = s[0];
    int32_t mx = s[0];
    for (int i = 0; i < 64; ++i) {
        sum += s[i];
        if (s[i] < mn) mn = s[i];
        if (s[i] > mx) mx = s[i];
    }
    int32_t m = int32_t((sum + 32) >> 6);

    int64_t energy = 0;
    for (int i = 0; i < 64; ++i) {
        const int64_t d = s[i] - m;
        energy += d * d;
    }
    if (energy >= lowContrastWeight) return 0;

    // Move the split point towards the sparse side so that a thin edge on a
    // flat area still separates into two groups.
    if (m - mn < mx - m) {
        const int32_t t = mn + 35;
        if (m < t && t < mx) m = t;
    } else {
        const int32_t t = mx - 35;
        if (mn < t && t < m) m = t;
    }

    // A sample equal to the split point belongs to both groups; mn <= m <= mx
    // keeps both groups non-empty.
    int32_t nu = 0, nl = 0;
    int64_t su = 0, sl = 0;
    for (int i = 0; i < 64; ++i) {
        if (s[i] >= m) {
            ++nu;
            su += s[i];
        }
        if (s[i] <= m) {
            ++nl;
            sl += s[i];
        }
    }
    const int64_t upper = (su + nu / 2) / nu;
    const int64_t lower = (sl + nl / 2) / nl;
    return upper - lower < edgePriority ? 1 : 0;
}

}  // namespace zavro
