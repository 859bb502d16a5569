#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "filter/alternate_filter.h"
#include "filter/filter_tables.h"
#include "filter/optimised_filter.h"
#include "image/codec_error.h"
#include "image/codec_state.h"
#include "image/thread_pool.h"

namespace zavro {
namespace {

CodecState makeState(int width, int height) {
    CodecState s;
    s.geometry.width = width;
    s.geometry.height = height;
    computeGeometry(s);
    EXPECT_TRUE(allocatePlanes(s));
    return s;
}

std::vector<uint8_t> randomPlane(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& p : v) p = uint8_t(d(rng));
    return v;
}

TEST(FilterStrengths, ListedEntries) {
    EXPECT_EQ(dctStrengthVariant0[30 - 30], 0.9);
    EXPECT_EQ(dctStrengthVariant0[44 - 30], 2.98);
    EXPECT_EQ(dctStrengthVariant0[69 - 30], 10.99);
    EXPECT_EQ(dctStrengthVariant0[100 - 30], 45);
    EXPECT_EQ(dctStrengthVariant4[31 - 30], 0.97);
    EXPECT_EQ(dctStrengthVariant4[79 - 30], 8.28);
    EXPECT_EQ(dctStrengthVariant4[100 - 30], 22);
    EXPECT_EQ(dctStrengthChroma[38 - 38], 2.1);
    EXPECT_EQ(dctStrengthChroma[77 - 38], 12.5);
    EXPECT_EQ(dctStrengthChroma[80 - 38], 14);
    EXPECT_EQ(transformStrengthLuma[39 - 30], 13);
    EXPECT_EQ(transformStrengthLuma[41 - 30], 13.9);
    EXPECT_EQ(transformStrengthLuma[99 - 30], 144.2);
    EXPECT_EQ(transformStrengthLuma[100 - 30], 148);
    EXPECT_EQ(transformStrengthChroma[38 - 38], 22);
    EXPECT_EQ(transformStrengthChroma[77 - 38], 128.9);
    EXPECT_EQ(transformStrengthChroma[80 - 38], 152);

    // The luma strength is truncated toward zero, the chroma strength is not.
    const int luma[][3] = {{0, 29, 0}, {0, 30, 0}, {4, 31, 0}, {0, 32, 1}, {0, 44, 2},
                           {4, 44, 2}, {0, 100, 45}, {4, 100, 22}, {4, 61, 4}};
    for (const auto& c : luma) EXPECT_EQ(lumaDctStrength(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    EXPECT_EQ(chromaDctStrength(37), 0.0);
    EXPECT_EQ(chromaDctStrength(38), 2.1);
    EXPECT_EQ(lumaTransformStrength(29), 0.0);
    EXPECT_EQ(lumaTransformStrength(40), 13);
    EXPECT_EQ(chromaTransformStrength(80), 152);

    // Thresholds: Q 30..40 gives 5, 13, 8.
    const TransformThresholds t13 = transformThresholds(13);
    EXPECT_EQ(t13.byClass[0], 5);
    EXPECT_EQ(t13.byClass[1], 13);
    EXPECT_EQ(t13.byClass[2], 8);
    const TransformThresholds t148 = transformThresholds(148);
    EXPECT_EQ(t148.byClass[0], 59);
    EXPECT_EQ(t148.byClass[1], 148);
    EXPECT_EQ(t148.byClass[2], 93);
    const TransformThresholds t22 = transformThresholds(22);
    EXPECT_EQ(t22.byClass[0], 9);
    EXPECT_EQ(t22.byClass[1], 22);
    EXPECT_EQ(t22.byClass[2], 14);

    EXPECT_EQ(macroblockStepBound(20), 19);
    EXPECT_EQ(macroblockStepBound(41), 19);
    EXPECT_EQ(macroblockStepBound(42), 28);
    EXPECT_EQ(macroblockStepBound(45), 28);
    EXPECT_EQ(macroblockStepBound(46), 38);
    EXPECT_EQ(macroblockStepBound(50), 38);
    const int flat[][2] = {{20, 1}, {29, 1}, {30, 3}, {34, 3}, {35, 4}, {37, 4},
                           {38, 5}, {40, 5}, {41, 6}, {45, 10}, {50, 15}};
    for (const auto& f : flat) {
        EXPECT_EQ(macroblockFlatBound(f[0], false), f[1]) << f[0];
        EXPECT_EQ(macroblockFlatBound(f[0], true), 1) << f[0];
    }
}

using Line14 = std::array<int, 14>;  // p6 .. p0 | q0 .. q6

// Smooths the left edge of the macroblock at (16, 0) of a 32x16 plane whose
// every row is `line` at columns 9..22; returns row 0 there and checks the
// other rows agree and nothing else moved.
Line14 smoothVertical(const Line14& line, int h, bool mse) {
    std::vector<uint8_t> plane(32 * 16);
    auto source = [&](int c) { return line[std::clamp(c - 9, 0, 13)]; };
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c) plane[r * 32 + c] = uint8_t(source(c));
    smoothMacroblockEdge(plane.data(), 32, 16, h, 0, 16, mse, VerticalEdge);
    Line14 out;
    for (int i = 0; i < 14; ++i) out[i] = plane[9 + i];
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c)
            EXPECT_EQ(plane[r * 32 + c], c >= 9 && c <= 22 ? out[c - 9] : source(c));
    return out;
}

// The same for the top edge of the macroblock at (0, 16) of a 16x32 plane.
Line14 smoothHorizontal(const Line14& line, int h, bool mse) {
    std::vector<uint8_t> plane(16 * 32);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 16; ++c) plane[r * 16 + c] = uint8_t(line[std::clamp(r - 9, 0, 13)]);
    smoothMacroblockEdge(plane.data(), 16, 32, h, 16, 0, mse, HorizontalEdge);
    Line14 out;
    for (int i = 0; i < 14; ++i) out[i] = plane[(9 + i) * 16 + 5];
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(plane[r * 16 + c], r >= 9 && r <= 22 ? out[r - 9] : line[std::clamp(r - 9, 0, 13)]);
    return out;
}

TEST(OptimisedFilter, MacroblockEdgeRamps) {
    struct Case {
        int h;
        bool mse;
        Line14 in, out;
    };
    const Line14 step13 = {100, 100, 100, 100, 100, 100, 100, 113, 113, 113, 113, 113, 113, 113};
    const Line14 ramp13 = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113};
    const Line14 stepDown = {113, 113, 113, 113, 113, 113, 113, 100, 100, 100, 100, 100, 100, 100};
    const Line14 rampDown = {113, 112, 111, 110, 109, 108, 107, 106, 105, 104, 103, 102, 101, 100};
    const Line14 step10 = {100, 100, 100, 100, 100, 100, 100, 110, 110, 110, 110, 110, 110, 110};
    const Line14 ramp10 = {100, 101, 102, 102, 103, 104, 105, 105, 106, 107, 108, 108, 109, 110};
    const Line14 step18 = {50, 50, 50, 50, 50, 50, 50, 68, 68, 68, 68, 68, 68, 68};
    const Line14 ramp18 = {50, 51, 53, 54, 56, 57, 58, 60, 61, 62, 64, 65, 67, 68};
    const Line14 step19 = {50, 50, 50, 50, 50, 50, 50, 69, 69, 69, 69, 69, 69, 69};
    // Sides that deviate from the outer pixel by 2 (p3, q1).
    const Line14 rough = {100, 100, 100, 102, 100, 100, 100, 110, 112, 110, 110, 110, 110, 110};
    const Case cases[] = {
        {20, false, step13, ramp13},
        {20, false, stepDown, rampDown},
        {20, false, step10, ramp10},
        {50, false, step10, ramp10},
        {20, false, step18, ramp18},
        {20, false, step19, step19},   // |p0 - q0| = 19 is not below D
        {42, false, step19, Line14{50, 51, 53, 54, 56, 57, 59, 60, 62, 63, 65, 66, 68, 69}},
        {19, false, step13, step13},   // h 19: nothing
        {20, false, rough, rough},     // F = 1 at h 20..29
        {30, false, rough, ramp10},    // F = 3 at h 30..34
        {30, true, rough, rough},      // mseMode: both sides exactly constant
        {30, true, step10, ramp10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smoothVertical(c.in, c.h, c.mse), c.out) << "h " << c.h;
        EXPECT_EQ(smoothHorizontal(c.in, c.h, c.mse), c.out) << "h " << c.h;
    }
    // An edge too close to the plane border is left alone.
    std::vector<uint8_t> plane(16 * 16, 0);
    for (int r = 0; r < 16; ++r) plane[r * 16 + 8] = 5;
    const std::vector<uint8_t> before = plane;
    smoothMacroblockEdge(plane.data(), 16, 16, 40, 0, 0, false, VerticalEdge);
    smoothMacroblockEdge(plane.data(), 16, 16, 40, 0, 8, false, VerticalEdge);
    EXPECT_EQ(plane, before);
}

using Line6 = std::array<int, 6>;

TEST(OptimisedFilter, ChromaEdgeRamps) {
    struct Case {
        int h;
        Line6 in, out;
    };
    const Case cases[] = {
        {25, {100, 100, 100, 110, 110, 110}, {100, 102, 104, 106, 108, 110}},
        {35, {100, 100, 100, 110, 110, 110}, {100, 102, 104, 106, 108, 110}},
        {25, {110, 110, 110, 100, 100, 100}, {110, 108, 106, 104, 102, 100}},
        {23, {100, 100, 100, 107, 107, 107}, {100, 101, 103, 104, 106, 107}},
        {23, {100, 100, 100, 108, 108, 108}, {100, 100, 100, 108, 108, 108}},  // A = 8
        {25, {100, 100, 100, 111, 111, 111}, {100, 100, 100, 111, 111, 111}},  // A = 11
        {40, {100, 100, 100, 121, 121, 121}, {100, 104, 108, 113, 117, 121}},  // A = 22
        {25, {100, 101, 100, 110, 110, 110}, {100, 101, 100, 110, 110, 110}},  // not flat
        {25, {100, 100, 100, 110, 110, 109}, {100, 100, 100, 110, 110, 109}},
        {22, {100, 100, 100, 110, 110, 110}, {100, 100, 100, 110, 110, 110}},  // h 22: nothing
    };
    for (const auto& c : cases) {
        for (EdgeDirection dir : {VerticalEdge, HorizontalEdge}) {
            // The edge of the chroma block at (8, 8) of two 16x16 planes: the
            // Cb plane holds the line, the Cr plane the line shifted by 20.
            auto at = [&](int r, int col) { return dir == VerticalEdge ? r * 16 + col : col * 16 + r; };
            std::vector<uint8_t> cb(256), cr(256);
            for (int r = 0; r < 16; ++r)
                for (int col = 0; col < 16; ++col) {
                    cb[at(r, col)] = uint8_t(c.in[std::clamp(col - 5, 0, 5)]);
                    cr[at(r, col)] = uint8_t(c.in[std::clamp(col - 5, 0, 5)] - 20);
                }
            smoothChromaEdge(cb.data(), cr.data(), 16, 16, c.h, 8, 8, dir);
            for (int r = 0; r < 16; ++r)
                for (int col = 0; col < 16; ++col) {
                    const bool inside = r >= 8 && col >= 5 && col <= 10;
                    const int expected = inside ? c.out[col - 5] : c.in[std::clamp(col - 5, 0, 5)];
                    EXPECT_EQ(cb[at(r, col)], expected) << "h " << c.h << " cb " << r << "," << col;
                    EXPECT_EQ(cr[at(r, col)], expected - 20) << "h " << c.h << " cr " << r << "," << col;
                }
        }
    }
}

TEST(DctDenoise16, FlatPlanesStayFlatAndStrengthZeroKeepsThePlane) {
    for (int value : {0, 77, 128, 255})
        for (double strength : {0.0, 2.0, 45.0}) {
            std::vector<uint8_t> plane(32 * 16, uint8_t(value));
            dctDenoise16(plane.data(), 32, 16, strength);
            for (uint8_t v : plane) ASSERT_EQ(v, value) << strength;
        }
    // With nothing removed, the transform pair gives back every pixel.
    std::vector<uint8_t> plane = randomPlane(32 * 32, 1);
    const std::vector<uint8_t> before = plane;
    dctDenoise16(plane.data(), 32, 32, 0.0);
    EXPECT_EQ(plane, before);
}

TEST(DctDenoise16, ThresholdsTheDcCoefficientToo) {
    // A flat 129 has DC 16 in every block: removed below a strength above
    // 16 (the output becomes 128), kept below 16.
    std::vector<uint8_t> plane(16 * 16, 129);
    dctDenoise16(plane.data(), 16, 16, 15.5);
    for (uint8_t v : plane) ASSERT_EQ(v, 129);
    dctDenoise16(plane.data(), 16, 16, 16.5);
    for (uint8_t v : plane) ASSERT_EQ(v, 128);
    // Removing every coefficient leaves 128 everywhere.
    plane = randomPlane(32 * 16, 2);
    dctDenoise16(plane.data(), 32, 16, 1e9);
    for (uint8_t v : plane) ASSERT_EQ(v, 128);
}

TEST(DctDenoise16, SmoothsNoiseAndKeepsStrongEdges) {
    // A strong vertical edge 40 | 200 plus noise of +-2: the denoiser
    // removes most of the noise and keeps the edge.
    std::vector<uint8_t> plane = randomPlane(32 * 32, 3, 0, 4);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) plane[r * 32 + c] = uint8_t(plane[r * 32 + c] + (c < 16 ? 38 : 198));
    dctDenoise16(plane.data(), 32, 32, 20.0);
    int far = 0;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) {
            const int ideal = c < 16 ? 40 : 200;
            far += std::abs(plane[r * 32 + c] - ideal) > 1;
        }
    EXPECT_LT(far, 32 * 32 / 10);
    EXPECT_LT(plane[5 * 32 + 14], 50);
    EXPECT_GT(plane[5 * 32 + 17], 190);
}

TEST(Denoise4x4, DcThresholdOfDarkBlocksAndFlatPlanes) {
    // A flat plane of 1 has DC 16: kept with strength 13 (class-0 threshold
    // 5), removed with strength 45 (threshold 18) in every alignment.
    std::vector<uint8_t> plane(16 * 8, 1);
    denoise4x4(plane.data(), 16, 8, 13);
    for (uint8_t v : plane) ASSERT_EQ(v, 1);
    denoise4x4(plane.data(), 16, 8, 45);
    for (uint8_t v : plane) ASSERT_EQ(v, 0);
    for (int value : {4, 100, 255}) {  // DC 64 and more, above 59
        plane.assign(16 * 8, uint8_t(value));
        denoise4x4(plane.data(), 16, 8, 148);
        for (uint8_t v : plane) ASSERT_EQ(v, value);
    }
    // Removing every coefficient leaves 0 everywhere.
    plane = randomPlane(16 * 8, 4);
    denoise4x4(plane.data(), 16, 8, 1e6);
    for (uint8_t v : plane) ASSERT_EQ(v, 0);
}

TEST(Denoise4x4, SmoothsNoise) {
    std::vector<uint8_t> plane = randomPlane(32 * 32, 5, 118, 122);
    long before = 0, after = 0;
    for (uint8_t v : plane) before += std::abs(v - 120);
    denoise4x4(plane.data(), 32, 32, 25);
    for (uint8_t v : plane) after += std::abs(v - 120);
    EXPECT_LT(after * 3, before * 2);
}

TEST(Denoisers, SameOnEveryPool) {
    // Sizes around the task cuts (128-pixel column chunks, one block row per
    // task for 16x16 and 32 pixel rows for 4x4) and below one block.
    const int sizes[][2] = {{1, 1}, {3, 40}, {16, 16}, {33, 17}, {129, 31},
                            {144, 70}, {257, 45}, {300, 129}};
    ThreadPool pools[] = {ThreadPool(2), ThreadPool(3), ThreadPool(7)};
    uint32_t seed = 40;
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        const std::vector<uint8_t> source = randomPlane(size_t(w) * size_t(h), ++seed);
        std::vector<uint8_t> alone = source, dct = source;
        dctDenoise16(dct.data(), w, h, 9.0);
        denoise4x4(alone.data(), w, h, 40.0);
        for (ThreadPool& pool : pools) {
            std::vector<uint8_t> plane = source;
            dctDenoise16(plane.data(), w, h, 9.0, &pool);
            EXPECT_EQ(plane, dct) << w << "x" << h << " threads " << pool.threadCount();
            plane = source;
            denoise4x4(plane.data(), w, h, 40.0, &pool);
            EXPECT_EQ(plane, alone) << w << "x" << h << " threads " << pool.threadCount();
        }
    }
}

TEST(Denoisers, ReportAllocationFailure) {
    // Work buffers beyond what can be allocated; the plane is never read.
    uint8_t dummy = 0;
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0)
                dctDenoise16(&dummy, INT_MAX, INT_MAX, 1.0);
            else
                denoise4x4(&dummy, INT_MAX, INT_MAX, 13.0);
            ADD_FAILURE() << "no failure reported";
        } catch (const CodecError& e) {
            EXPECT_EQ(e.code, ErrorCode::OutOfMemory);
            EXPECT_EQ(e.message, "Failed to allocate memory.");
        }
    }
}

// Copies the three planes of a state.
std::vector<uint8_t> planes(const CodecState& s) { return {s.picture.samples().begin(), s.picture.samples().end()}; }

TEST(FilterOptimisedPicture, StepsAndConditions) {
    // Two flat macroblocks 100 | 110 side by side over two rows, flat chroma
    // blocks 60 | 66.
    auto make = [](int variant, int q, int chromaQp) {
        CodecState s = makeState(32, 32);
        s.params.streamVariant = variant;
        s.params.lumaQp = q;
        s.params.qualityIndex = q;
        s.params.chromaQp = chromaQp;
        s.params.optimized = 1;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) s.picture.luma.data[r * 32 + c] = c < 16 ? 100 : 110;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                s.picture.cb.data[r * 16 + c] = c < 8 ? 60 : 66;
                s.picture.cr.data[r * 16 + c] = c < 8 ? 66 : 60;
            }
        return s;
    };
    // The same steps spelled out.
    auto expected = [](CodecState s) {
        if (s.params.streamVariant == 0)
            for (int y = 0; y < 32; y += 16)
                for (int x = 0; x < 32; x += 16) {
                    if (x > 0)
                        smoothMacroblockEdge(s.picture.luma.data, 32, 32, s.params.lumaQp >> 1, y, x, s.params.mseMode,
                                             VerticalEdge);
                    if (y > 0)
                        smoothMacroblockEdge(s.picture.luma.data, 32, 32, s.params.lumaQp >> 1, y, x, s.params.mseMode,
                                             HorizontalEdge);
                }
        for (int y = 0; y < 16; y += 8)
            for (int x = 0; x < 16; x += 8) {
                if (x > 0)
                    smoothChromaEdge(s.picture.cb.data, s.picture.cr.data, 16, 16, s.params.chromaQp >> 1, y, x,
                                     VerticalEdge);
                if (y > 0)
                    smoothChromaEdge(s.picture.cb.data, s.picture.cr.data, 16, 16, s.params.chromaQp >> 1, y, x,
                                     HorizontalEdge);
            }
        if (s.params.lumaQp > 29)
            dctDenoise16(s.picture.luma.data, 32, 32, lumaDctStrength(s.params.streamVariant, s.params.lumaQp));
        if (s.params.chromaQp > 37) {
            dctDenoise16(s.picture.cr.data, 16, 16, chromaDctStrength(s.params.chromaQp));
            dctDenoise16(s.picture.cb.data, 16, 16, chromaDctStrength(s.params.chromaQp));
        }
        return planes(s);
    };
    // The copy in `expected` must point at its own buffer.
    auto run = [&](int variant, int q, int chromaQp) {
        CodecState s = make(variant, q, chromaQp);
        CodecState copy = make(variant, q, chromaQp);
        const std::vector<uint8_t> want = expected(std::move(copy));
        filterOptimisedPicture(s.picture, s.params, s.params.lumaQp);
        EXPECT_EQ(planes(s), want) << variant << " " << q << " " << chromaQp;
        return s;
    };
    // Variant 0 from Q 40: the luma edge becomes a ramp (the denoiser with
    // strength 2 keeps it).
    CodecState a = run(0, 40, 46);
    EXPECT_EQ(a.picture.luma.data[11], 102);
    EXPECT_EQ(a.picture.luma.data[15], 105);
    EXPECT_EQ(a.picture.luma.data[16], 105);
    // Chroma edges (h 23, A 8): a step of 6 becomes the ramp 60 61 62 | 64
    // 65 66; chromaQp 46 is denoised with strength 2.9, which keeps it here.
    EXPECT_EQ(a.picture.cb.data[5 * 16 + 6], 61);
    EXPECT_EQ(a.picture.cb.data[5 * 16 + 9], 65);
    // Variant 4 never smooths macroblock edges.
    CodecState b = run(4, 40, 30);
    EXPECT_EQ(b.picture.luma.data[15], 100);
    EXPECT_EQ(b.picture.luma.data[16], 110);
    // Below Q 30 nothing happens to luma, below chromaQp 46 nothing to
    // chroma (no smoothing, no denoising).
    CodecState c = run(0, 29, 37);
    CodecState untouched = make(0, 29, 37);
    EXPECT_EQ(planes(c), planes(untouched));
    run(4, 31, 38);
    run(0, 100, 80);
}

TEST(PostFilters, GreyscaleLeavesChromaAlone) {
    for (int which = 0; which < 2; ++which) {
        CodecState s = makeState(32, 32);
        s.params.grayscale = 1;
        s.params.lumaQp = 80;
        s.params.chromaQp = 80;
        const std::vector<uint8_t> noise = randomPlane(s.picture.samples().size(), 6);
        std::copy(noise.begin(), noise.end(), s.picture.samples().begin());
        if (which == 0)
            filterOptimisedPicture(s.picture, s.params, s.params.lumaQp);
        else
            filterAlternatePicture(s.picture, s.params, s.params.lumaQp);
        EXPECT_TRUE(std::equal(noise.begin() + s.geometry.planeSize(), noise.end(),
                               s.picture.samples().begin() + s.geometry.planeSize()));
        EXPECT_FALSE(std::equal(noise.begin(), noise.begin() + s.geometry.planeSize(), s.picture.samples().begin()));
    }
}

TEST(FilterAlternatePicture, StepsAndConditions) {
    auto make = [](int q, int chromaQp) {
        CodecState s = makeState(32, 32);
        s.params.lumaQp = q;
        s.params.chromaQp = chromaQp;
        const std::vector<uint8_t> noise = randomPlane(s.geometry.planeSize(), 7, 90, 110);
        std::copy(noise.begin(), noise.end(), s.picture.luma.data);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                s.picture.cb.data[r * 16 + c] = c < 8 ? 60 : 66;
                s.picture.cr.data[r * 16 + c] = r < 8 ? 60 : 66;
            }
        return s;
    };
    // Q 29, chromaQp 45: nothing at all.
    {
        CodecState s = make(29, 45);
        const std::vector<uint8_t> before = planes(s);
        filterAlternatePicture(s.picture, s.params, s.params.lumaQp);
        EXPECT_EQ(planes(s), before);
    }
    // Q 30, chromaQp 46: chroma edges smoothed (h 23), then every plane
    // denoised, luma with strength 13.
    {
        CodecState s = make(30, 46);
        CodecState t = make(30, 46);
        filterAlternatePicture(s.picture, s.params, s.params.lumaQp);
        for (int y = 0; y < 16; y += 8)
            for (int x = 0; x < 16; x += 8) {
                if (x > 0) smoothChromaEdge(t.picture.cb.data, t.picture.cr.data, 16, 16, 23, y, x, VerticalEdge);
                if (y > 0) smoothChromaEdge(t.picture.cb.data, t.picture.cr.data, 16, 16, 23, y, x, HorizontalEdge);
            }
        EXPECT_EQ(t.picture.cb.data[3 * 16 + 7], 62);  // the ramp 60 61 62 | 64 65 66
        EXPECT_EQ(t.picture.cr.data[7 * 16 + 3], 62);
        denoise4x4(t.picture.luma.data, 32, 32, 13);
        denoise4x4(t.picture.cr.data, 16, 16, chromaTransformStrength(46));
        denoise4x4(t.picture.cb.data, 16, 16, chromaTransformStrength(46));
        EXPECT_EQ(planes(s), planes(t));
        EXPECT_NE(planes(s), planes(make(30, 46)));
    }
}

}  // namespace
}  // namespace zavro
