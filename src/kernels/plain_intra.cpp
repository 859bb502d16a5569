// Plain forms of the nine directional/DC intra predictors for 4x4, 8x8 and
// 16x16 blocks.
#include "kernels/intra_edge.h"
#include "kernels/plain_kernels.h"

namespace zavro::plain {

namespace {

// Any size other than 16 or 8 yields 2, so this holds only for the block sizes 4, 8 and 16.
constexpr int log2Size(int n) { return n == 16 ? 4 : (n == 8 ? 3 : 2); }

using intra_edge::avg2;
using intra_edge::avg3;
using intra_edge::Edge;

template <int N>
void vertical(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[N * r + c] = p.top(c);
}

template <int N>
void horizontal(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) out[N * r + c] = p.side(r);
}

template <int N>
void dc(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    const int lg = log2Size(N);
    int sumTop = 0, sumLeft = 0;
    // Both sides are summed even when one is missing: the edge arrays have a fixed size, so the
    // reads stay in bounds, and the branches below ignore the sum of a missing side.
    for (int i = 0; i < N; ++i) {
        sumTop += p.top(i);
        sumLeft += p.side(i);
    }
    // Stays 128, the middle of the sample range, when neither side exists. With both, 2N samples
    // are averaged: for N = 4, sums of 400 and 440 give (840 + 4) >> 3 = 105.
    int value = 128;
    if (edges.hasAbove && edges.hasLeft)
        value = (sumTop + sumLeft + N) >> (lg + 1);
    else if (edges.hasAbove)
        value = (sumTop + N / 2) >> lg;
    else if (edges.hasLeft)
        value = (sumLeft + N / 2) >> lg;
    for (int i = 0; i < N * N; ++i) out[i] = value;
}

// Each pixel depends only on r + c, so values repeat along the anti-diagonals. The last pixel
// would need top(2N), one past the row above-right, so top(2N - 1) is counted again in its place:
// for N = 4 it is (top(6) + 3 * top(7) + 2) >> 2.
template <int N>
void diagonalDownLeft(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            out[N * r + c] = (r == N - 1 && c == N - 1) ? (p.top(2 * N - 2) + 3 * p.top(2 * N - 1) + 2) >> 2
                                                        : avg3(p.top(r + c), p.top(r + c + 1), p.top(r + c + 2));
}

// Each pixel depends only on c - r. Above the main diagonal the filter runs along the top row,
// below it along the left column, and on it around the corner. Index -1 is the corner on either
// side, which is what c - r = 1 reads first.
template <int N>
void diagonalDownRight(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            int v;
            if (c > r)
                v = avg3(p.top(c - r - 2), p.top(c - r - 1), p.top(c - r));
            else if (c < r)
                v = avg3(p.side(r - c - 2), p.side(r - c - 1), p.side(r - c));
            else
                v = avg3(p.top(0), p.top(-1), p.side(0));
            out[N * r + c] = v;
        }
}

// z picks the edge and the filter, j the position along the top row, which shifts by one every two
// rows. Even z >= 0 averages two samples, odd z three; z = -1 goes around the corner, and lower
// values read the left column. For example, r = 1, c = 1 gives z = 1, j = 1 and reads top(-1),
// top(0), top(1), while r = 3, c = 0 gives z = -3 and reads side(2), side(1), side(0).
template <int N>
void verticalRight(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const int z = 2 * c - r, j = c - (r >> 1);
            int v;
            if (z >= 0 && (z & 1) == 0)
                v = avg2(p.top(j - 1), p.top(j));
            else if (z >= 0)
                v = avg3(p.top(j - 2), p.top(j - 1), p.top(j));
            else if (z == -1)
                v = avg3(p.side(0), p.side(-1), p.top(0));
            else
                v = avg3(p.side(r - 2 * c - 1), p.side(r - 2 * c - 2), p.side(r - 2 * c - 3));
            out[N * r + c] = v;
        }
}

// The transpose of verticalRight, with rows and columns, and top and side, exchanged; a change to
// one must be mirrored in the other.
template <int N>
void horizontalDown(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const int z = 2 * r - c, j = r - (c >> 1);
            int v;
            if (z >= 0 && (z & 1) == 0)
                v = avg2(p.side(j - 1), p.side(j));
            else if (z >= 0)
                v = avg3(p.side(j - 2), p.side(j - 1), p.side(j));
            else if (z == -1)
                v = avg3(p.side(0), p.side(-1), p.top(0));
            else
                v = avg3(p.top(c - 2 * r - 1), p.top(c - 2 * r - 2), p.top(c - 2 * r - 3));
            out[N * r + c] = v;
        }
}

// Even rows average two samples, odd rows three, and the start moves right by one every two rows.
// The furthest read is top(3N / 2), at the last pixel, so the above-right samples are needed here
// too: top(6) for N = 4.
template <int N>
void verticalLeft(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const int j = c + (r >> 1);
            out[N * r + c] = (r & 1) == 0 ? avg2(p.top(j), p.top(j + 1)) : avg3(p.top(j), p.top(j + 1), p.top(j + 2));
        }
}

// Nothing below side(N - 1) is available, so the filters run out towards the bottom right. For N =
// 4, z = 4 still averages side(2) and side(3), z = 5 weights side(3) three times, and from z = 6
// on the pixels just repeat side(3).
template <int N>
void horizontalUp(int32_t* out, const IntraEdges& edges) {
    const Edge p{edges};
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            const int z = c + 2 * r, j = r + (c >> 1);
            int v;
            if (z > 2 * N - 3)
                v = p.side(N - 1);
            else if (z == 2 * N - 3)
                v = (p.side(N - 2) + 3 * p.side(N - 1) + 2) >> 2;
            else if ((z & 1) == 0)
                v = avg2(p.side(j), p.side(j + 1));
            else
                v = avg3(p.side(j), p.side(j + 1), p.side(j + 2));
            out[N * r + c] = v;
        }
}

// In mode order: vertical, horizontal, DC, diagonal down-left, diagonal
// down-right, vertical-right, horizontal-down, vertical-left, horizontal-up.
template <int N>
void install(void (*slots[kIntraKernelModes])(int32_t*, const IntraEdges&)) {
    slots[0] = vertical<N>;
    slots[1] = horizontal<N>;
    slots[2] = dc<N>;
    slots[3] = diagonalDownLeft<N>;
    slots[4] = diagonalDownRight<N>;
    slots[5] = verticalRight<N>;
    slots[6] = horizontalDown<N>;
    slots[7] = verticalLeft<N>;
    slots[8] = horizontalUp<N>;
}

}  // namespace

// Array bounds in function parameters decay to plain pointers, so the slots of all three sizes
// have the same type and the compiler would accept a wrong N here.
void installIntra(KernelTable& table) {
    install<4>(table.intra4);
    install<8>(table.intra8);
    install<16>(table.intra16);
}

}  // namespace zavro::plain
