// The reference samples of an intra block as the predictors' formulas name
// them, and the two averages they take: shared by the plain forms and the
// fast forms of the intra kernels.
#pragma once

#include "kernels/kernel_table.h"

namespace zavro::intra_edge {

inline int avg2(int a, int b) { return (a + b + 1) >> 1; }
inline int avg3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// p[k, -1] = top(k) for k = -1 .. 2N - 1; p[-1, k] = side(k) for k = -1 .. N - 1.
struct Edge {
    const IntraEdges& e;
    int top(int k) const { return e.top[k + 1]; }
    int side(int k) const { return e.left[k + 1]; }
};

}  // namespace zavro::intra_edge
