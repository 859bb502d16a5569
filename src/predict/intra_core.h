// The directional and DC predictors shared by luma and chroma (internal to
// predict/): reference gathering, smoothing, which modes the neighbours
// allow, and the requests served by the intra kernels for a block size N.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_table.h"
#include "predict/intra.h"

namespace zavro::intra {

// Reference samples of one block (kernels/kernel_table.h): top[0] corner,
// top[1..N] above, top[N+1..2N] above-right; left[0] corner, left[1..N] the
// left column.
template <int N>
using References = IntraEdges;

// Reads the raw references from a plane. aboveRight tells whether the N
// samples right of the above row exist; otherwise they repeat the last above
// sample. The corner is read only when both neighbours exist.
template <int N>
void gather(References<N>& ref, const uint8_t* plane, size_t stride, int x, int y, bool above,
            bool left, bool aboveRight) {
    ref.hasAbove = above;
    ref.hasLeft = left;
    if (above) {
        const uint8_t* row = plane + (size_t(y) - 1) * stride + size_t(x);
        for (int i = 0; i < N; ++i) ref.top[1 + i] = row[i];
        for (int i = 0; i < N; ++i) ref.top[N + 1 + i] = aboveRight ? row[N + i] : row[N - 1];
    }
    if (left) {
        const uint8_t* col = plane + size_t(y) * stride + size_t(x) - 1;
        for (int i = 0; i < N; ++i) ref.left[1 + i] = col[size_t(i) * stride];
    }
    if (above && left) ref.top[0] = ref.left[0] = plane[(size_t(y) - 1) * stride + size_t(x) - 1];
}

// A three-tap smoothing filter (outer, centre, outer) / divisor with rounding;
// the end taps fold the missing neighbour into the centre.
struct Smoothing {
    int outer;
    int centre;
    int divisor;
    int f3(int a, int b, int c) const { return (outer * a + centre * b + outer * c + divisor / 2) / divisor; }
    int f1(int b, int c) const { return ((outer + centre) * b + outer * c + divisor / 2) / divisor; }
    int fl(int a, int b) const { return (outer * a + (outer + centre) * b + divisor / 2) / divisor; }
};

constexpr Smoothing kSmooth16{19, 20, 58};
constexpr Smoothing kSmooth8{1, 2, 4};
constexpr Smoothing kSmoothChroma{9, 10, 28};

// The filter is a template argument so that its divisions are by constants.
template <int N, Smoothing f>
References<N> smooth(const References<N>& raw) {
    References<N> s = raw;
    const int* t = raw.top;
    const int* l = raw.left;
    if (raw.hasAbove) {
        s.top[1] = raw.hasLeft ? f.f3(t[0], t[1], t[2]) : f.f1(t[1], t[2]);
        for (int i = 2; i <= 2 * N - 1; ++i) s.top[i] = f.f3(t[i - 1], t[i], t[i + 1]);
        s.top[2 * N] = f.fl(t[2 * N - 1], t[2 * N]);
    }
    if (raw.hasLeft) {
        s.left[1] = raw.hasAbove ? f.f3(l[0], l[1], l[2]) : f.f1(l[1], l[2]);
        for (int i = 2; i <= N - 1; ++i) s.left[i] = f.f3(l[i - 1], l[i], l[i + 1]);
        s.left[N] = f.fl(l[N - 1], l[N]);
    }
    if (raw.hasAbove && raw.hasLeft) s.top[0] = s.left[0] = f.f3(t[1], t[0], l[1]);
    return s;
}

// Whether the sides mode 0..8 reads exist: vertical, diagonal down-left and
// vertical-left need the row above, horizontal and horizontal-up the left
// column, the three diagonals towards the corner both; DC takes whatever
// there is.
inline bool modeAvailable(int mode, bool above, bool left) {
    switch (mode) {
        case Vertical:
        case DiagonalDownLeft:
        case VerticalLeft:
            return above;
        case Horizontal:
        case HorizontalUp:
            return left;
        case Dc:
            return true;
        case DiagonalDownRight:
        case VerticalRight:
        case HorizontalDown:
            return above && left;
        default:
            return false;
    }
}

static_assert(kIntraKernelModes == kIntraModeCount, "a kernel for every intra mode");

// The intra kernels of block size N.
template <int N>
auto intraKernels() {
    if constexpr (N == 16)
        return kernels().intra16;
    else if constexpr (N == 8)
        return kernels().intra8;
    else
        return kernels().intra4;
}

// Forms mode 0..8 from the (smoothed) references into out (N x N, raster).
// Returns false, leaving out untouched, when the mode's neighbours are missing.
template <int N>
bool formMode(const References<N>& ref, int mode, int32_t* out) {
    if (!modeAvailable(mode, ref.hasAbove, ref.hasLeft)) return false;
    intraKernels<N>()[mode](out, ref);
    return true;
}

// Serves one request: mode 0..8 or AllModes into slots[m] / valid[m].
template <int N>
void serve(const References<N>& ref, int mode, int32_t (*slots)[N * N], int32_t* valid) {
    if (mode == AllModes) {
        for (int m = 0; m < kIntraModeCount; ++m) valid[m] = formMode<N>(ref, m, slots[m]) ? 1 : 0;
    } else if (mode >= 0 && mode < kIntraModeCount) {
        valid[mode] = formMode<N>(ref, mode, slots[mode]) ? 1 : 0;
    }
}

// Marks the requested modes unavailable (a block outside its plane).
inline void refuse(int mode, int32_t* valid) {
    if (mode == AllModes)
        for (int m = 0; m < kIntraModeCount; ++m) valid[m] = 0;
    else if (mode >= 0 && mode < kIntraModeCount)
        valid[mode] = 0;
}

// Fills slots 0..2 with dc, dc - 1, dc + 1 where they stay inside 0..255.
template <int N>
void flatSlots(int dc, int32_t (*slots)[N * N], int32_t* valid) {
    for (int i = 0; i < N * N; ++i) slots[0][i] = dc;
    valid[0] = 1;
    valid[1] = dc >= 1 ? 1 : 0;
    if (dc >= 1)
        for (int i = 0; i < N * N; ++i) slots[1][i] = dc - 1;
    valid[2] = dc <= 254 ? 1 : 0;
    if (dc <= 254)
        for (int i = 0; i < N * N; ++i) slots[2][i] = dc + 1;
}

// The raw sum of the 8 samples above and the 8 to the left, (s + 8) >> 4.
inline int flatDc(const uint8_t* plane, size_t stride, int x, int y) {
    int s = 0;
    for (int i = 0; i < 8; ++i)
        s += plane[(size_t(y) - 1) * stride + size_t(x) + i] + plane[(size_t(y) + i) * stride + size_t(x) - 1];
    return (s + 8) >> 4;
}

}  // namespace zavro::intra
