/*
 * Tests the coefficient coder through its own symmetry: the same codeCoef functions write when
 * given writing(pass) and read when given reading(pass). Both sides start from reset models, which
 * adapt with each decision, so a decoder stays in step only if it makes the same calls in the same
 * order. Other tests look at the model counts after coding, to show which context each decision
 * used. The fixture's order is fixed: code the blocks, call startDecoding, then read.
 */
#include "syntax/coef_coding.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <cstdio>
#include <random>
#include <vector>

#include "syntax/coding_pass.h"
#include "syntax/scan_tables.h"

namespace zavro {
namespace {

TEST(ScanTables, ZigzagOrders) {
    // The index is the scan position and the value is the row-major place in the block: position 3
    // is 8, which is row 2, column 0.
    const std::array<uint16_t, 16> z4 = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    EXPECT_EQ(kZigzag4, z4);
    const uint16_t z8[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kZigzag8[i], z8[i]);
    EXPECT_EQ(kZigzag8[63], 63);
    const uint16_t z16[] = {0, 1, 16, 32, 17, 2, 3, 18, 33, 48, 64};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(kZigzag16[i], z16[i]);
    EXPECT_EQ(kZigzag16[255], 255);
    // Each order is a permutation; the 4x4 least-squares scan row is the zigzag.
    std::vector<int> seen(256, 0);
    for (uint16_t v : kZigzag16) ++seen[v];
    for (int v : seen) EXPECT_EQ(v, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(kScan4ByMode[9][i], kZigzag4[i]);
}

TEST(ScanTables, ContextMaps) {
    const uint8_t sigStart[] = {0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(kSigMap8[i], sigStart[i]);
    int counts[9] = {};
    // Only 63 positions need a context, because the final scan position is never given a decision.
    // The expected counts below add up to 63.
    for (int i = 0; i < 63; ++i) {
        EXPECT_LE(kSigMap8[i], 14);
        ++counts[kLastMap8[i]];
    }
    const int expected[9] = {1, 15, 16, 8, 8, 4, 4, 4, 3};
    for (int v = 0; v < 9; ++v) EXPECT_EQ(counts[v], expected[v]);
}

// Codes blocks with a fresh coder and decodes them back.
class CoefRoundTrip : public ::testing::Test {
protected:
    ByteSink sink;
    ByteSource source;
    std::unique_ptr<CodingPass> enc = std::make_unique<CodingPass>();
    std::unique_ptr<CodingPass> dec = std::make_unique<CodingPass>();
    void SetUp() override {
        enc->models.resetAllModels();
        resetEncoder(enc->encoder);
    }
    void startDecoding() {
        // Finishing must come before the bytes are read, as it completes the stream in the sink.
        // The source is a fixture member, so the pointer handed to the decoder stays valid for the
        // whole test.
        finishEncoder(enc->encoder, &sink);
        source = ByteSource(sink.bytes);
        dec->models.resetAllModels();
        startDecoder(dec->decoder, &source);
    }
};

template <size_t N>
std::array<int32_t, N> randomLevels(std::mt19937& rng) {
    std::array<int32_t, N> levels{};
    const int style = int(rng() % 4);
    for (size_t i = 0; i < N; ++i) {
        const uint32_t r = rng() % 100;
        int32_t m = 0;
        if (style == 0 && r < 3) m = 1 + int32_t(rng() % 7000);  // rare and large
        if (style == 1 && r < 40) m = 1 + int32_t(rng() % 3);
        if (style == 2 && r < 90) m = 1 + int32_t(rng() % 40);
        // The random draw is repeated for each i, so a block can have one, both or neither of
        // these levels.
        if (style == 3 && i == N - 1 - rng() % 2) m = 1;  // last or next-to-last only
        levels[i] = (rng() & 1) ? -m : m;
    }
    bool any = false;
    for (int32_t v : levels) any |= v != 0;
    // An all-zero block has no code of its own: after N - 1 zeros the coder takes the last
    // position as nonzero without a decision. One level is therefore forced in.
    if (!any) levels[rng() % N] = (rng() & 1) ? 1 : -2;
    return levels;
}

TEST_F(CoefRoundTrip, AllFiveClasses) {
    std::mt19937 rng(3);
    struct Block {
        int cls, mode, qp;
        std::vector<int32_t> levels;
    };
    std::vector<Block> blocks;
    const Writing out = writing(*enc);
    for (int n = 0; n < 600; ++n) {
        // Values in braces are evaluated from left to right, so the draws from rng have a fixed
        // order and a failing block can be reproduced.
        Block b{int(rng() % 5), int(rng() % 9), int(rng() % 101), {}};
        switch (b.cls) {
            case 0: { auto l = randomLevels<256>(rng); b.levels.assign(l.begin(), l.end()); codeCoef16(out, l); break; }
            case 1: { auto l = randomLevels<64>(rng); b.levels.assign(l.begin(), l.end()); codeCoef8(out, l, b.qp); break; }
            case 2: { auto l = randomLevels<16>(rng); b.levels.assign(l.begin(), l.end()); codeCoef4(out, b.mode, l); break; }
            case 3: { auto l = randomLevels<16>(rng); b.levels.assign(l.begin(), l.end()); codeCoef4Ls(out, l); break; }
            default: { auto l = randomLevels<64>(rng); b.levels.assign(l.begin(), l.end()); codeCoefChroma(out, l); break; }
        }
        blocks.push_back(std::move(b));
    }
    startDecoding();
    const Reading in = reading(*dec);
    for (size_t n = 0; n < blocks.size(); ++n) {
        // Class, mode and qp are not in the stream. They come from the recorded block, as a wrong
        // one would pick other models or another scan order.
        const Block& b = blocks[n];
        std::vector<int32_t> got;
        switch (b.cls) {
            case 0: { std::array<int32_t, 256> l{}; codeCoef16(in, l); got.assign(l.begin(), l.end()); break; }
            case 1: { std::array<int32_t, 64> l{}; codeCoef8(in, l, b.qp); got.assign(l.begin(), l.end()); break; }
            case 2: { std::array<int32_t, 16> l{}; codeCoef4(in, b.mode, l); got.assign(l.begin(), l.end()); break; }
            case 3: { std::array<int32_t, 16> l{}; codeCoef4Ls(in, l); got.assign(l.begin(), l.end()); break; }
            default: { std::array<int32_t, 64> l{}; codeCoefChroma(in, l); got.assign(l.begin(), l.end()); break; }
        }
        // Stops at the first mismatch, since a decoder that has lost step would get the later
        // blocks wrong too.
        ASSERT_EQ(got, b.levels) << "block " << n << " class " << b.cls;
    }
}

// Decisions taken per model, read from the counts of a fresh model set.
uint32_t uses(const BitModel& m) { return m.total - 2; }
// A reset model starts with one 1 in a total of 2, so both helpers subtract that start and return
// 0 for an unused model.
uint32_t onesCoded(const BitModel& m) { return m.ones - 1; }

TEST_F(CoefRoundTrip, SignificanceMapShape) {
    // Only the last scan position is nonzero: N - 1 zeros, no last decision.
    std::array<int32_t, 16> l{};
    l[kScan4ByMode[0][15]] = 1;
    codeCoef4(writing(*enc), 0, l);
    const Coef4Models& m = enc->models.coef4Models;
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(uses(m.significance[i]), 1u);
        EXPECT_EQ(onesCoded(m.significance[i]), 0u);
        // A last decision follows only a nonzero level, so these zeros leave the last models
        // unused.
        EXPECT_EQ(uses(m.last[i]), 0u);
    }
    // Last nonzero at N - 2: its last decision is 1.
    std::array<int32_t, 16> l2{};
    l2[kZigzag4[0]] = 3;
    l2[kZigzag4[14]] = -1;
    // This block has its own model set, so its counts do not mix with those of the block above,
    // although both go into one stream.
    codeCoef4Ls(writing(*enc), l2);
    const Coef4Models& ls = enc->models.coef4LsModels;
    EXPECT_EQ(onesCoded(ls.last[0]), 0u);
    EXPECT_EQ(uses(ls.last[0]), 1u);
    EXPECT_EQ(onesCoded(ls.last[14]), 1u);
    startDecoding();
    std::array<int32_t, 16> d{}, d2{};
    codeCoef4(reading(*dec), 0, d);
    codeCoef4Ls(reading(*dec), d2);
    EXPECT_EQ(d, l);
    EXPECT_EQ(d2, l2);
}

TEST_F(CoefRoundTrip, MagnitudeModelSequence) {
    // Coded in reverse scan order: 1, 1, 1, 1, 1, then 2, 1, 3, 2, 2, 2, 9.
    const int32_t reverse[] = {1, -1, 1, 1, -1, 2, 1, -3, 2, 2, -2, 9};
    std::array<int32_t, 256> l{};
    const int n = int(std::size(reverse));
    // Fills scan positions 11 down to 0, so the 9 lands at position 0 and is coded at the very
    // end.
    for (int j = 0; j < n; ++j) l[kZigzag16[n - 1 - j]] = reverse[j];
    codeCoef16(writing(*enc), l);
    const Coef16Models& m = enc->models.coef16Models;
    // c1 runs 0, 1, 2, 3, 3 for the five ones, and 3 for the first 2; model 4 afterwards.
    EXPECT_EQ(uses(m.firstMagnitude[0]), 1u);
    EXPECT_EQ(uses(m.firstMagnitude[1]), 1u);
    EXPECT_EQ(uses(m.firstMagnitude[2]), 1u);
    EXPECT_EQ(uses(m.firstMagnitude[3]), 3u);
    // These are the six magnitudes after the first 2. The 1 among them does not advance g, so the
    // 3 that follows it uses continuation model 1.
    EXPECT_EQ(uses(m.firstMagnitude[4]), 6u);
    // Continuation g: 0 for the first magnitude >= 2, then 1, 2, 3, 4, 4.
    EXPECT_EQ(uses(m.continuation[0]), 1u);  // 2: one 0
    EXPECT_EQ(uses(m.continuation[1]), 2u);  // 3: 1, 0
    EXPECT_EQ(uses(m.continuation[2]), 1u);
    EXPECT_EQ(uses(m.continuation[3]), 1u);
    // A magnitude of 2 or more codes magnitude - 2 ones and then a zero, so 9 takes eight
    // decisions.
    EXPECT_EQ(uses(m.continuation[4]), 1u + 8u);  // 2, then 9: seven 1s and a 0
    EXPECT_EQ(onesCoded(m.continuation[4]), 7u);
    startDecoding();
    std::array<int32_t, 256> d{};
    codeCoef16(reading(*dec), d);
    EXPECT_EQ(d, l);
}

TEST_F(CoefRoundTrip, SignIsOneBypassBitBeforeMagnitude) {
    std::array<int32_t, 64> plus{}, minus{};
    plus[0] = 1;
    minus[0] = -1;
    const auto a = std::make_unique<CodingPass>(), b = std::make_unique<CodingPass>();
    a->models.resetAllModels();
    b->models.resetAllModels();
    resetEncoder(a->encoder);
    resetEncoder(b->encoder);
    // The blocks differ only in sign. Separate passes keep either one from seeing models that the
    // other has adapted.
    codeCoefChroma(writing(*a), plus);
    codeCoefChroma(writing(*b), minus);
    // Identical models, same number of bits.
    EXPECT_EQ(bitsWritten(a->encoder), bitsWritten(b->encoder));
    EXPECT_EQ(a->models.coefChromaModels.firstMagnitude[0].total, b->models.coefChromaModels.firstMagnitude[0].total);
}

TEST_F(CoefRoundTrip, Luma8SignificanceContextsFollowQp) {
    // One level at scan position 40: positions 0..40 code a significance decision.
    std::array<int32_t, 64> l{};
    l[kZigzag8[40]] = 1;
    const auto atQp40 = std::make_unique<CodingPass>(), atQp41 = std::make_unique<CodingPass>(),
               chroma = std::make_unique<CodingPass>();
    for (CodingPass* c : {atQp40.get(), atQp41.get(), chroma.get()}) {
        c->models.resetAllModels();
        resetEncoder(c->encoder);
    }
    codeCoef8(writing(*atQp40), l, 40);
    // Up to qp 40 the significance context comes from kSigMap8, where positions 4, 7 and 8 share
    // context 4. From 41 each position has its own, as chroma has here.
    codeCoef8(writing(*atQp41), l, 41);
    codeCoefChroma(writing(*chroma), l);
    for (int i = 0; i <= 40; ++i) {
        EXPECT_EQ(uses(atQp41->models.coef8Models.significance[i]), 1u);
        EXPECT_EQ(uses(chroma->models.coefChromaModels.significance[i]), 1u);
    }
    uint32_t mapped[63] = {};
    for (int i = 0; i <= 40; ++i) ++mapped[kSigMap8[i]];
    for (int c = 0; c < 63; ++c) EXPECT_EQ(uses(atQp40->models.coef8Models.significance[c]), mapped[c]) << c;
    // Last decision at position 40 (the only level) uses lastMap(40) = 4.
    EXPECT_EQ(onesCoded(atQp41->models.coef8Models.last[4]), 1u);
    EXPECT_EQ(onesCoded(chroma->models.coefChromaModels.last[4]), 1u);
}

TEST(CoefDecoder, ContinuationIsBounded) {
    // A stream of zero bytes decodes every model decision as 1: one level at
    // position 0 whose continuation never ends; the decoder stops at the bound.
    std::vector<uint8_t> zeros(64, 0);
    ByteSource in(zeros);
    const auto dec = std::make_unique<CodingPass>();
    dec->models.resetAllModels();
    startDecoder(dec->decoder, &in);
    std::array<int32_t, 256> l{};
    codeCoef16(reading(*dec), l);
    // The sign bit also reads as 1, hence the minus. The last decision at position 0 is 1 as well,
    // so no other level is decoded.
    EXPECT_EQ(l[0], -kMaxDecodedMagnitude);
    for (int i = 1; i < 256; ++i) EXPECT_EQ(l[i], 0);
}

}  // namespace
}  // namespace zavro
