// Plain forms of the integer sums of the least-squares fits.
#include "kernels/plain_kernels.h"

namespace zavro::plain {

void pairProducts(const int32_t* a, int n, const int32_t* prev, int32_t* next) {
    int e = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j, ++e) next[e] = prev[e] + a[i] * a[j];
}

void addDifference(int32_t* sum, const int32_t* hi, const int32_t* lo, int count) {
    for (int e = 0; e < count; ++e) sum[e] += hi[e] - lo[e];
}

int32_t dotProduct16(const int16_t* a, const int16_t* b, int count) {
    constexpr int kChunk = 16;
    int32_t sum = 0;
    for (int k = 0; k < count; k += kChunk) {
        int32_t part = 0;
        for (int u = 0; u < kChunk; ++u) part += int32_t(a[k + u]) * int32_t(b[k + u]);
        sum += part;
    }
    return sum;
}

}  // namespace zavro::plain
