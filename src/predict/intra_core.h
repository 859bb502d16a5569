// The directional and DC predictors shared by luma and chroma (internal to
// predict/): reference gathering, smoothing and the nine mode equations for a
// block size N.
#pragma once

#include <cstddef>
#include <cstdint>

#include "predict/intra.h"

namespace zavro::intra {

// Reference samples of one block: t[0] corner, t[1..N] above, t[N+1..2N]
// above-right; l[0] corner, l[1..N] left column.
template <int N>
struct References {
    bool above = false;
    bool left = false;
    int t[2 * N + 1] = {};
    int l[N + 1] = {};
};

// Reads the raw references from a plane. aboveRight tells whether the N
// samples right of the above row exist; otherwise they repeat the last above
// sample. The corner is read only when both neighbours exist.
template <int N>
void gather(References<N>& ref, const uint8_t* plane, size_t stride, int x, int y, bool above,
            bool left, bool aboveRight) {
    ref.above = above;
    ref.left = left;
    if (above) {
        const uint8_t* row = plane + (size_t(y) - 1) * stride + size_t(x);
        for (int i = 0; i < N; ++i) ref.t[1 + i] = row[i];
        for (int i = 0; i < N; ++i) ref.t[N + 1 + i] = aboveRight ? row[N + i] : row[N - 1];
    }
    if (left) {
        const uint8_t* col = plane + size_t(y) * stride + size_t(x) - 1;
        for (int i = 0; i < N; ++i) ref.l[1 + i] = col[size_t(i) * stride];
    }
    if (above && left) ref.t[0] = ref.l[0] = plane[(size_t(y) - 1) * stride + size_t(x) - 1];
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

template <int N>
References<N> smooth(const References<N>& raw, const Smoothing& f) {
    References<N> s = raw;
    const int* t = raw.t;
    const int* l = raw.l;
    if (raw.above) {
        s.t[1] = raw.left ? f.f3(t[0], t[1], t[2]) : f.f1(t[1], t[2]);
        for (int i = 2; i <= 2 * N - 1; ++i) s.t[i] = f.f3(t[i - 1], t[i], t[i + 1]);
        s.t[2 * N] = f.fl(t[2 * N - 1], t[2 * N]);
    }
    if (raw.left) {
        s.l[1] = raw.above ? f.f3(l[0], l[1], l[2]) : f.f1(l[1], l[2]);
        for (int i = 2; i <= N - 1; ++i) s.l[i] = f.f3(l[i - 1], l[i], l[i + 1]);
        s.l[N] = f.fl(l[N - 1], l[N]);
    }
    if (raw.above && raw.left) s.t[0] = s.l[0] = f.f3(t[1], t[0], l[1]);
    return s;
}

constexpr int log2Size(int n) { return n == 16 ? 4 : (n == 8 ? 3 : 2); }

// Forms mode 0..8 from the (smoothed) references into out (N x N, raster).
// Returns false, leaving out untouched, when the mode's neighbours are missing.
template <int N>
bool formMode(const References<N>& ref, int mode, int32_t* out) {
    const bool above = ref.above, left = ref.left;
    // p[k, -1] = top(k) for k = -1..2N-1; p[-1, k] = side(k) for k = -1..N-1.
    auto top = [&](int k) { return ref.t[k + 1]; };
    auto side = [&](int k) { return ref.l[k + 1]; };
    auto avg2 = [](int a, int b) { return (a + b + 1) >> 1; };
    auto avg3 = [](int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; };
    switch (mode) {
        case Vertical:
            if (!above) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c) out[N * r + c] = top(c);
            return true;
        case Horizontal:
            if (!left) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c) out[N * r + c] = side(r);
            return true;
        case Dc: {
            const int lg = log2Size(N);
            int sumTop = 0, sumLeft = 0;
            for (int i = 0; i < N; ++i) {
                sumTop += top(i);
                sumLeft += side(i);
            }
            int dc = 128;
            if (above && left)
                dc = (sumTop + sumLeft + N) >> (lg + 1);
            else if (above)
                dc = (sumTop + N / 2) >> lg;
            else if (left)
                dc = (sumLeft + N / 2) >> lg;
            for (int i = 0; i < N * N; ++i) out[i] = dc;
            return true;
        }
        case DiagonalDownLeft:
            if (!above) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c)
                    out[N * r + c] = (r == N - 1 && c == N - 1)
                                         ? (top(2 * N - 2) + 3 * top(2 * N - 1) + 2) >> 2
                                         : avg3(top(r + c), top(r + c + 1), top(r + c + 2));
            return true;
        case DiagonalDownRight:
            if (!above || !left) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c) {
                    int v;
                    if (c > r)
                        v = avg3(top(c - r - 2), top(c - r - 1), top(c - r));
                    else if (c < r)
                        v = avg3(side(r - c - 2), side(r - c - 1), side(r - c));
                    else
                        v = avg3(top(0), top(-1), side(0));
                    out[N * r + c] = v;
                }
            return true;
        case VerticalRight:
            if (!above || !left) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c) {
                    const int z = 2 * c - r, j = c - (r >> 1);
                    int v;
                    if (z >= 0 && (z & 1) == 0)
                        v = avg2(top(j - 1), top(j));
                    else if (z >= 0)
                        v = avg3(top(j - 2), top(j - 1), top(j));
                    else if (z == -1)
                        v = avg3(side(0), side(-1), top(0));
                    else
                        v = avg3(side(r - 2 * c - 1), side(r - 2 * c - 2), side(r - 2 * c - 3));
                    out[N * r + c] = v;
                }
            return true;
        case HorizontalDown:
            if (!above || !left) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c) {
                    const int z = 2 * r - c, j = r - (c >> 1);
                    int v;
                    if (z >= 0 && (z & 1) == 0)
                        v = avg2(side(j - 1), side(j));
                    else if (z >= 0)
                        v = avg3(side(j - 2), side(j - 1), side(j));
                    else if (z == -1)
                        v = avg3(side(0), side(-1), top(0));
                    else
                        v = avg3(top(c - 2 * r - 1), top(c - 2 * r - 2), top(c - 2 * r - 3));
                    out[N * r + c] = v;
                }
            return true;
        case VerticalLeft:
            if (!above) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c) {
                    const int j = c + (r >> 1);
                    out[N * r + c] = (r & 1) == 0 ? avg2(top(j), top(j + 1))
                                                  : avg3(top(j), top(j + 1), top(j + 2));
                }
            return true;
        case HorizontalUp:
            if (!left) return false;
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < N; ++c) {
                    const int z = c + 2 * r, j = r + (c >> 1);
                    int v;
                    if (z > 2 * N - 3)
                        v = side(N - 1);
                    else if (z == 2 * N - 3)
                        v = (side(N - 2) + 3 * side(N - 1) + 2) >> 2;
                    else if ((z & 1) == 0)
                        v = avg2(side(j), side(j + 1));
                    else
                        v = avg3(side(j), side(j + 1), side(j + 2));
                    out[N * r + c] = v;
                }
            return true;
        default:
            return false;
    }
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
