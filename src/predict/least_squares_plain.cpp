/*
 * Predicts a block pixel by pixel: each pixel gets its own linear fit from template neighbours to
 * already reconstructed samples, which is then applied at the block itself. Both entry points run
 * predictPlain and differ in block size, window and weighting. A block outside the plane becomes
 * 128; one missing its above or left side becomes the flat DC, which also stands in when a pixel's
 * fit fails.
 */
#include "predict/least_squares_plain.h"

#include <cmath>
#include <vector>

#include "predict/least_squares.h"
#include "predict/ls_workspace.h"

namespace zavro {

namespace {

void predictPlain(const ls::Source& s, int x, int y, int n, int half, bool weighted, int32_t* out) {
    const int w = s.luma.width, h = s.luma.height;
    if (x < 0 || y < 0 || x + n > w || y + n > h) {
        for (int i = 0; i < n * n; ++i) out[i] = 128;
        return;
    }
    const bool above = y > 0 && s.reconstructed(x, y - 1);
    const bool left = x > 0 && s.reconstructed(x - 1, y);
    const int dc = ls::blockDc(s, x, y, n, above, left);
    if (!above || !left) {
        for (int i = 0; i < n * n; ++i) out[i] = dc;
        return;
    }
    // The bounds check leaves x + n <= w, so the inequality keeps x + n inside the plane.
    const bool aboveRight = x != w - n && s.reconstructed(x + n, y - 1);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const int cx = x + c, cy = y + r;
            const LsTemplate& t = n == 8 ? (aboveRight ? kLsTemplate8 : kLsTemplate8NoRight)
                                         : (!aboveRight ? kLsTemplate4NoRight
                                                        : (r == 0 && c == 0 ? kLsTemplate4Corner : kLsTemplate4));
            std::vector<double> a, b, wt;
            auto consider = [&](int tx, int ty) {
                // The candidate stands in for pixel (c, r), so its block origin lies that far
                // back: target (20, 9) with c = 3, r = 1 gives origin (17, 8).
                const int bx = tx - c, by = ty - r;
                if (by + t.minDy < 0 || by + t.maxDy >= h || bx + t.minDx < 0 || bx + t.maxDx >= w) return;
                if (!s.reconstructed(tx, ty)) return;
                for (int k = 0; k < t.size; ++k)
                    if (!s.reconstructed(bx + t.offsets[k][0], by + t.offsets[k][1])) return;
                for (int k = 0; k < t.size; ++k) a.push_back(s.sample(bx + t.offsets[k][0], by + t.offsets[k][1]));
                b.push_back(s.sample(tx, ty));
                const int d2 = (tx - cx) * (tx - cx) + (ty - cy) * (ty - cy);
                // Weights exist for the 4x4 window only; the 8x8 fit is unweighted.
                wt.push_back(weighted ? kLsDistanceWeight[size_t(d2)] : 1.0);
            };
            // Rows above span the full window width, then the pixel's own row and those below
            // contribute only positions to its left. For half = 12 that is 12 * 25 + 13 * 12 = 456
            // candidates before rejection.
            for (int ty = cy - half; ty < cy; ++ty)
                for (int tx = cx - half; tx <= cx + half; ++tx) consider(tx, ty);
            for (int ty = cy; ty <= cy + half; ++ty)
                for (int tx = cx - half; tx < cx; ++tx) consider(tx, ty);
            int32_t value = dc;
            double coef[kLsMaxTerms];
            const int count = int(b.size());
            if (count > 0 && solveLeastSquares(a.data(), b.data(), wt.data(), coef, count, t.size, weighted))
                value = ls::applyFit(s, t, x, y, coef);
            out[n * r + c] = value;
        }
    }
}

}  // namespace

void predictLs8Plain(const Plane& luma, const ReconMap& map, int x, int y, int32_t out[64]) {
    const ls::Source s{luma, map};
    predictPlain(s, x, y, 8, kLsHalf8, false, out);
}

void predictLs4Plain(const Plane& luma, const ReconMap& map, int x, int y, int32_t out[16]) {
    const ls::Source s{luma, map};
    predictPlain(s, x, y, 4, kLsHalf4, true, out);
}

}  // namespace zavro
