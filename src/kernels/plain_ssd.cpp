// Plain forms of the block sums of squared differences.
#include "kernels/plain_kernels.h"

namespace zavro::plain {

namespace {

template <int N>
int32_t blockSsd(const uint8_t* plane, ptrdiff_t stride, const int32_t* source) {
    int32_t sum = 0;
    for (int r = 0; r < N; ++r, plane += stride) {
        for (int c = 0; c < N; ++c) {
            const int32_t d = source[N * r + c] - plane[c];
            sum += d * d;
        }
    }
    return sum;
}

}  // namespace

int32_t ssd4(const uint8_t* plane, ptrdiff_t stride, const int32_t source[16]) {
    return blockSsd<4>(plane, stride, source);
}
int32_t ssd8(const uint8_t* plane, ptrdiff_t stride, const int32_t source[64]) {
    return blockSsd<8>(plane, stride, source);
}
int32_t ssd16(const uint8_t* plane, ptrdiff_t stride, const int32_t source[256]) {
    return blockSsd<16>(plane, stride, source);
}

}  // namespace zavro::plain
