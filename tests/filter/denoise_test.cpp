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
#include "bitstream/stream_header.h"
#include "image/coding_params.h"
#include "image/picture.h"
#include "image/test_files.h"
#include "image/thread_pool.h"

namespace zavro {
namespace {

std::vector<uint8_t> randomPlane(size_t n, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<uint8_t> v(n);
    for (auto& p : v) p = uint8_t(d(rng));
    return v;
}

// The rules around the strength tables, worked by hand (every entry of the
// tables reaches PostFilterPipelines.GoldenOutputs through the filters).
TEST(FilterStrengths, Rules) {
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

// A picture as a decoder holds it before the post-filter: the parameters
// come from the 9 header bytes through the stream header reader, the
// planes are allocated for the header's size.
struct DecodedPicture {
    CodingParams params;
    FrameGeometry geometry;
    Picture picture;
};

DecodedPicture pictureFromHeader(int variant, int optimized, int mse, int grey, int q, int chromaQp, int width,
                                 int height) {
    StreamHeader h;
    h.streamVariant = variant;
    h.optimized = optimized;
    h.mseMode = mse;
    h.grayscale = grey;
    h.qualityIndex = q;
    h.chromaQp = chromaQp;
    h.width = width;
    h.height = height;
    const StreamHeaderBytes bytes = headerBytes(h);
    ByteSource in(bytes.data(), bytes.size());
    DecodedPicture d;
    EXPECT_TRUE(readStreamHeader(in, d.params, d.geometry));
    d.geometry = FrameGeometry::of(d.geometry.width, d.geometry.height, d.params.fullChroma != 0);
    d.picture.allocate(d.geometry);
    return d;
}

// Copies the three planes of a picture.
std::vector<uint8_t> planes(const Picture& p) { return {p.samples().begin(), p.samples().end()}; }

// 64-bit FNV-1a of the three planes.
uint64_t hashOf(const Picture& p) { return testing::fnv1a(p.samples()); }

// Fills a plane: its left half in flat blocks of `block` pixels whose values
// step by a few levels (edges the smoothing stages ramp, one block with
// noise of +-2), its right half uniform noise (coefficients of every size
// for the denoisers' thresholds).
void fillPlane(Plane& plane, int block, int base, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 255), small(-2, 2);
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            const int bx = x / block, by = y / block;
            int v = base + 5 * bx + 3 * by + ((bx + by) % 2 ? 4 : 0);
            if (bx == 1 && by == 1) v += small(rng);
            plane.at(x, y) = uint8_t(x < plane.width / 2 ? v : noise(rng));
        }
}

DecodedPicture testPicture(int variant, int optimized, int mse, int grey, int q, int chromaQp) {
    DecodedPicture d = pictureFromHeader(variant, optimized, mse, grey, q, chromaQp, 64, 48);
    fillPlane(d.picture.luma, 16, 90, 11);
    fillPlane(d.picture.cb, 8, 60, 12);
    fillPlane(d.picture.cr, 8, 130, 13);
    return d;
}

// Golden outputs of the two post-filters, computed once from the filters
// that reproduce every conformance vector: the whole picture after the
// filter, for the cases of each condition, and over every quality index
// (0..100, with chromaQp min(q, 80)) so that every entry of the strength
// tables and every stage boundary reaches the hash. A stage dropped, moved
// or given another parameter changes the output.
TEST(PostFilterPipelines, GoldenOutputs) {
    struct Case {
        int variant, mse, grey, q, chromaQp;
        uint64_t optimised, alternate;
    };
    const Case cases[] = {
        {0, 0, 0, 40, 46, 0x43c662f300adf589u, 0x9c9cb96527b01546u},
        {0, 1, 0, 64, 46, 0x2960eaf88eedc5e8u, 0xe834730baea5fc39u},
        {4, 0, 0, 40, 30, 0x3083d6b9a3e38896u, 0x97b8f76c86b9812eu},
        {0, 0, 0, 29, 37, 0xafdca0e5039ae097u, 0xafdca0e5039ae097u},
        {0, 0, 0, 30, 38, 0x54532953cd335a54u, 0x755c1adaedbbcd26u},
        {4, 0, 0, 45, 38, 0xdea8ab03db579e91u, 0x9800242c9eb8f230u},
        {0, 0, 0, 100, 80, 0xa997bb538fb9d891u, 0x3d76771b0a013940u},
        {4, 0, 0, 100, 80, 0x07095087bf835412u, 0x3d76771b0a013940u},
        {0, 0, 1, 60, 60, 0x1c20c40f09989b1du, 0x69dd685a4352e021u},
        {0, 1, 0, 70, 20, 0x38553a88f5240bdfu, 0x4d135551e30f35f4u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "variant " << c.variant << " mse " << c.mse << " grey " << c.grey
                                          << " q " << c.q << " chromaQp " << c.chromaQp);
        DecodedPicture a = testPicture(c.variant, 1, c.mse, c.grey, c.q, c.chromaQp);
        filterOptimisedPicture(a.picture, a.params, a.params.qualityIndex);
        EXPECT_EQ(hashOf(a.picture), c.optimised) << std::hex << hashOf(a.picture);
        DecodedPicture b = testPicture(c.variant, 0, c.mse, c.grey, c.q, c.chromaQp);
        filterAlternatePicture(b.picture, b.params, b.params.qualityIndex);
        EXPECT_EQ(hashOf(b.picture), c.alternate) << std::hex << hashOf(b.picture);
    }

    struct Sweep {
        int variant, mse;
        uint64_t optimised, alternate;
    };
    const Sweep sweeps[] = {
        {0, 0, 0x6819cdafb72a96b2u, 0x669b9576c73a4d2fu},
        {0, 1, 0xd399f35e47503358u, 0x669b9576c73a4d2fu},
        {4, 0, 0x947baca5682acd90u, 0x669b9576c73a4d2fu},
    };
    for (const Sweep& s : sweeps) {
        uint64_t optimised = testing::kFnvOffset, alternate = optimised;
        for (int q = 0; q <= 100; ++q) {
            DecodedPicture a = testPicture(s.variant, 1, s.mse, 0, q, std::min(q, 80));
            filterOptimisedPicture(a.picture, a.params, a.params.qualityIndex);
            optimised = testing::fnvFold(optimised, hashOf(a.picture));
            DecodedPicture b = testPicture(s.variant, 0, s.mse, 0, q, std::min(q, 80));
            filterAlternatePicture(b.picture, b.params, b.params.qualityIndex);
            alternate = testing::fnvFold(alternate, hashOf(b.picture));
        }
        EXPECT_EQ(optimised, s.optimised) << "sweep variant " << s.variant << " mse " << s.mse << std::hex << " "
                                          << optimised;
        EXPECT_EQ(alternate, s.alternate) << "sweep variant " << s.variant << " mse " << s.mse << std::hex << " "
                                          << alternate;
    }
}

// The stages by hand on pictures small enough to work out: two flat
// macroblocks 100 | 110 side by side over two rows, flat chroma blocks
// 60 | 66.
DecodedPicture twoBlocks(int variant, int optimized, int q, int chromaQp) {
    DecodedPicture d = pictureFromHeader(variant, optimized, 0, 0, q, chromaQp, 32, 32);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) d.picture.luma.at(c, r) = c < 16 ? 100 : 110;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            d.picture.cb.at(c, r) = c < 8 ? 60 : 66;
            d.picture.cr.at(c, r) = c < 8 ? 66 : 60;
        }
    return d;
}

TEST(FilterOptimisedPicture, HandWorkedSteps) {
    // Variant 0 from Q 40: the luma edge (h 20, F 5: both sides flat, step
    // 10 below D 19) becomes the 13-step ramp 100 101 102 102 103 104 105 |
    // 105 ...; the denoiser with strength 2 keeps it in the top row.
    DecodedPicture a = twoBlocks(0, 1, 40, 46);
    filterOptimisedPicture(a.picture, a.params, a.params.qualityIndex);
    const int ramp[] = {100, 101, 102, 102, 103, 104, 105, 105, 106, 107, 108, 108, 109, 110};
    for (int c = 0; c < 32; ++c) EXPECT_EQ(a.picture.luma.at(c, 0), c < 9 ? 100 : c > 22 ? 110 : ramp[c - 9]) << c;
    // Chroma edges (h 23, A 8): a step of 6 becomes the ramp 60 61 62 | 64
    // 65 66 in both planes; chromaQp 46 is denoised with strength 2.9,
    // which keeps it in row 5.
    const int chromaRamp[] = {60, 61, 62, 64, 65, 66};
    for (int c = 0; c < 16; ++c) {
        const int v = c < 5 ? 60 : c > 10 ? 66 : chromaRamp[c - 5];
        EXPECT_EQ(a.picture.cb.at(c, 5), v) << c;
        EXPECT_EQ(a.picture.cr.at(c, 5), 126 - v) << c;
    }
    // Variant 4 never smooths macroblock edges.
    DecodedPicture b = twoBlocks(4, 1, 40, 30);
    filterOptimisedPicture(b.picture, b.params, b.params.qualityIndex);
    EXPECT_EQ(b.picture.luma.at(15, 7), 100);
    EXPECT_EQ(b.picture.luma.at(16, 7), 110);
    // Below Q 30 nothing happens to luma, below chromaQp 46 nothing to
    // chroma (no smoothing, no denoising).
    DecodedPicture c = twoBlocks(0, 1, 29, 37);
    filterOptimisedPicture(c.picture, c.params, c.params.qualityIndex);
    EXPECT_EQ(planes(c.picture), planes(twoBlocks(0, 1, 29, 37).picture));
}

TEST(PostFilters, GreyscaleLeavesChromaAlone) {
    for (int which = 0; which < 2; ++which) {
        DecodedPicture d = pictureFromHeader(0, which == 0, 0, 1, 80, 80, 32, 32);
        const std::vector<uint8_t> noise = randomPlane(d.picture.samples().size(), 6);
        std::copy(noise.begin(), noise.end(), d.picture.samples().begin());
        if (which == 0)
            filterOptimisedPicture(d.picture, d.params, d.params.qualityIndex);
        else
            filterAlternatePicture(d.picture, d.params, d.params.qualityIndex);
        EXPECT_TRUE(std::equal(noise.begin() + d.geometry.planeSize(), noise.end(),
                               d.picture.samples().begin() + d.geometry.planeSize()));
        EXPECT_FALSE(std::equal(noise.begin(), noise.begin() + d.geometry.planeSize(), d.picture.samples().begin()));
    }
}

TEST(FilterAlternatePicture, HandWorkedSteps) {
    // Q 29, chromaQp 37: nothing at all, also on noise.
    {
        DecodedPicture s = testPicture(0, 0, 0, 0, 29, 37);
        const std::vector<uint8_t> before = planes(s.picture);
        filterAlternatePicture(s.picture, s.params, s.params.qualityIndex);
        EXPECT_EQ(planes(s.picture), before);
    }
    // Q 30, chromaQp 46 on two flat blocks: the chroma edges become the ramp
    // 60 61 62 | 64 65 66 (h 23); the 4x4 denoiser (luma strength 13,
    // thresholds 5 13 8; chroma 2.9) keeps flat blocks and these ramps.
    // The luma edge is never smoothed by this filter.
    {
        DecodedPicture s = twoBlocks(0, 0, 30, 46);
        filterAlternatePicture(s.picture, s.params, s.params.qualityIndex);
        EXPECT_EQ(s.picture.luma.at(15, 3), 100);
        EXPECT_EQ(s.picture.luma.at(16, 3), 110);
        EXPECT_EQ(s.picture.luma.at(0, 0), 100);
        EXPECT_EQ(s.picture.cb.at(7, 3), 62);
        EXPECT_EQ(s.picture.cb.at(8, 3), 64);
        EXPECT_EQ(s.picture.cr.at(7, 3), 64);
    }
}

}  // namespace
}  // namespace zavro
