/*
 * Tests the coders of the single syntax elements: which context a position selects, which mode is
 * predicted from the neighbours, and whether what is written can be read back. The small tests set
 * block records by hand and check single results. The round trip tests run a Walker twice over
 * separate frames, first with a random generator to encode, then without one to decode the bytes
 * just made. Values read steer what is read next, so both runs must reach the elements in the same
 * order; their logs and block records are compared at the end.
 */
#include "syntax/syntax_elements.h"
#include "image/test_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "syntax/chroma_layer.h"
#include "syntax/coding_pass.h"
#include "syntax/coef_coding.h"
#include "syntax/luma_layer.h"

namespace zavro {
namespace {

using testing::TestFrame;

// Walker uses streamVariant to decide whether a split flag is coded and which block kinds may
// occur, and hands lumaQp to codeCoef8. Encoder and decoder therefore need the same values.
CodingParams paramsOf(int variant, int fullChroma, int lumaQp) {
    CodingParams params;
    params.streamVariant = variant;
    params.fullChroma = fullChroma;
    params.lumaQp = lumaQp;
    return params;
}

// On a fresh frame (0, 0) has no neighbour to the left or above, so these are the contexts for
// missing neighbours. They differ from element to element and are not simply 0.
TEST(SyntaxContexts, TopLeftBlock) {
    TestFrame s(32, 32);
    EXPECT_EQ(splitFlagContext(s.maps, 0, 0), 2);
    EXPECT_EQ(block8TypeContextV0(s.maps, 0, 0), 0);
    EXPECT_EQ(block8TypeContextV4First(s.maps, 0, 0), 3);
    EXPECT_EQ(block8TypeContextV4Second(s.maps, 0, 0), 0);
    EXPECT_EQ(block8CodedContext(s.maps, 0, 0), 3);
    EXPECT_EQ(block4CodedContext(s.maps, 0, 0), 3);
    EXPECT_EQ(block4LsFlagContext(s.maps, 0, 0), 2);
    EXPECT_EQ(chromaModeFlagContext(s.maps, 0, 0), 3);
    EXPECT_EQ(mb16CodedContext(s.maps, 0, 0), 0);
    EXPECT_EQ(mb16ModeFlagContext(s.maps, 0, 0), 0);
    EXPECT_EQ(dcOffsetContext(s.maps, 0, 0), 15);
    EXPECT_EQ(chromaCodedCrContext(s.maps, 0, 0), 0);
}

TEST(SyntaxContexts, RecordPositions) {
    // Records are indexed in raster order inside the macroblock: (4, 8) is column 1, row 2 of the
    // 4x4 blocks, 2 * 4 + 1 = 9, and column 0, row 1 of the 8x8 blocks, 2. Sub-block 1 of 8x8
    // block 2 is the same 4x4 block, hence 9 again.
    EXPECT_EQ(block4Index(4, 8), 9);
    EXPECT_EQ(block8Index(4, 8), 2);
    EXPECT_EQ(block4InBlock8(2, 1), 9);
    TestFrame s(48, 32);
    // 48 pixels make three macroblocks per row, so (47, 31) falls in column 2 of row 1: 3 + 2 = 5.
    // A position inside a macroblock finds its record as well as the corner does.
    EXPECT_EQ(&macroblockAt(s.maps, 47, 31), &s.maps.macroblocks[5]);
    EXPECT_EQ(&chromaBlockAt(s.maps, 16, 8), &s.maps.chromaBlocks[3 + 2]);
}

TEST(PredictedMode, Rules) {
    TestFrame s(48, 48);
    MacroblockInfo* mb = s.maps.macroblocks.data();  // 3 x 3 macroblocks
    // Top row and left column: 2, whatever the neighbours hold.
    mb[0].mode16 = 0;
    // Macroblock 0 is the left neighbour of (16, 0) and the upper one of (0, 16). Its mode 0 would
    // win as the smaller one if these edge positions looked at it.
    EXPECT_EQ(predictLumaMode(s.maps, 16, 0), 2);
    EXPECT_EQ(predictLumaMode(s.maps, 0, 16), 2);
    // Unsplit neighbours give mode16; the smaller wins.
    mb[1].mode16 = 5;
    // For (16, 16), which is macroblock 4, entry 1 lies above and entry 3 to the left: min(5, 7) =
    // 5.
    mb[3].mode16 = 7;
    EXPECT_EQ(predictLumaMode(s.maps, 16, 16), 5);
    // Split neighbours: kind 2 gives mode4 of the 4x4 block, kind 3/5 mode8,
    // kinds 4 and 6 give 9.
    mb[1].split = 1;
    mb[1].blockKind[2] = Kind4x4;
    // Entry 12 is column 0, row 3 of the 4x4 blocks, the last row before (16, 16). Its mode 8
    // loses to the 7 on the left; the 1 set next wins.
    mb[1].mode4[12] = 8;  // the block holding (16, 12)
    EXPECT_EQ(predictLumaMode(s.maps, 16, 16), 7);
    mb[1].mode4[12] = 1;
    EXPECT_EQ(predictLumaMode(s.maps, 16, 16), 1);
    mb[1].blockKind[2] = KindLs8;
    EXPECT_EQ(predictLumaMode(s.maps, 16, 16), 7);  // one candidate 9: the other one
    mb[3].split = 1;
    mb[3].blockKind[1] = KindFlat8;
    EXPECT_EQ(predictLumaMode(s.maps, 16, 16), 2);  // both 9
    // Block 1 is the upper right one of the left macroblock, at (8, 16). The neighbour above still
    // counts as 9, so mode 9 here leaves no usable candidate and the result is 2, while mode 4
    // gives min(9, 4) = 4.
    mb[3].blockKind[1] = KindLowContrast8;
    mb[3].mode8[1] = 9;
    EXPECT_EQ(predictLumaMode(s.maps, 16, 16), 2);
    mb[3].mode8[1] = 4;
    EXPECT_EQ(predictLumaMode(s.maps, 16, 16), 4);

    // Chroma: kind 3 gives its mode, anything else 9.
    ChromaBlockInfo* cb = s.maps.chromaBlocks.data();  // 3 x 3 positions
    // The fourth initialiser is the mode. Entry 1 lies above (8, 8) and offers 6; entry 3 on its
    // left holds 1, but its flat kind makes it count as 9, so the smaller candidate is 6.
    cb[1] = {KindIntra8, 0, 0, 6, 0, 0, 0};
    cb[3] = {KindFlat8, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(predictChromaMode(s.maps, 8, 8), 6);
    EXPECT_EQ(predictChromaMode(s.maps, 8, 0), 2);
    cb[1].kind = KindFlat8;
    EXPECT_EQ(predictChromaMode(s.maps, 8, 8), 2);
}

// With 3 predicted, eight of the nine modes remain and fit in three bits: modes below 3 are coded
// as they are, modes above it less one. The test reads the model counts after coding instead of
// decoding the bytes.
TEST(ModeElement, RemainderSkipsThePrediction) {
    TestFrame s(48, 48);
    // Make the predicted mode of macroblock (16, 16) 3.
    s.maps.macroblocks[1].mode16 = 3;
    s.maps.macroblocks[3].mode16 = 6;
    ASSERT_EQ(predictLumaMode(s.maps, 16, 16), 3);
    struct Case {
        int mode, remainder;
    };
    for (Case c : {Case{4, 3}, Case{2, 2}, Case{8, 7}, Case{0, 0}}) {
        // A new pass per case puts the model counts back to their start, without which the totals
        // below would add up over the cases.
        const auto pass = std::make_unique<CodingPass>();
        pass->models.resetAllModels();
        resetEncoder(pass->encoder);
        codeMb16Mode(s.maps, writing(*pass), 16, 16, c.mode);
        const auto& m = pass->models.mb16ModeModels;
        // A model starts with ones = 1 and total = 2; each decision adds one to total, and a
        // decision of 1 also adds one to ones.
        EXPECT_EQ(m[0].total, 3u);  // one flag decision 0
        EXPECT_EQ(m[0].ones, 1u);
        // The remainder goes out in three decisions, each on its own model, checked here from the
        // lowest bit. Mode 4 has remainder 3, binary 011, so ones - 1 is 1, 1 and 0.
        EXPECT_EQ(m[4].ones - 1, uint32_t(c.remainder & 1));
        EXPECT_EQ(m[13].ones - 1, uint32_t((c.remainder >> 1) & 1));
        EXPECT_EQ(m[22].ones - 1, uint32_t((c.remainder >> 2) & 1));
        EXPECT_EQ(m[4].total + m[13].total + m[22].total, 9u);
        EXPECT_EQ(s.maps.macroblocks[4].mpm16, 0);
    }
    const auto pass = std::make_unique<CodingPass>();
    pass->models.resetAllModels();
    resetEncoder(pass->encoder);
    // The mode equals the prediction, so the flag is 1 and no remainder follows: the first
    // remainder model keeps its starting total of 2.
    codeMb16Mode(s.maps, writing(*pass), 16, 16, 3);
    EXPECT_EQ(pass->models.mb16ModeModels[0].ones, 2u);
    EXPECT_EQ(pass->models.mb16ModeModels[4].total, 2u);  // nothing else coded
    EXPECT_EQ(s.maps.macroblocks[4].mpm16, 1);
    EXPECT_EQ(s.maps.macroblocks[4].mode16, 3);
}

// A random walk through the block layer syntax over a small picture, in the
// order of the macroblock and chroma layers. Encoding picks random values;
// decoding reads them back. Both log every value.
class Walker {
public:
    // Frame, parameters and pass are held by reference and must outlive the walker.
    Walker(TestFrame& frame, const CodingParams& params, CodingPass& pass, std::mt19937* rng)
        : s_(frame), params_(params), c_(pass), rng_(rng) {}
    // Holds flags, modes, offsets and whole level arrays in coding order, so the first difference
    // between two logs shows where the runs parted.
    std::vector<int64_t> log;

    // All luma macroblocks come before the first chroma block. A 64x48 picture in 4:2:0 gives 4 x
    // 3 macroblocks, then 4 x 3 chroma positions.
    void run() {
        for (int y = 0; y < s_.geometry.paddedHeight; y += 16)
            for (int x = 0; x < s_.geometry.paddedWidth; x += 16) macroblock(x, y);
        for (int y = 0; y < s_.geometry.chromaHeight; y += 8)
            for (int x = 0; x < s_.geometry.chromaWidth; x += 8) chroma(x, y);
    }

private:
    TestFrame& s_;
    const CodingParams& params_;
    CodingPass& c_;
    std::mt19937* rng_;  // null: decoding
    bool encoding() const { return rng_ != nullptr; }
    // Both bounds are included: pick(0, 2) gives 0, 1 or 2. It uses the generator, so it may be
    // called only while encoding. The remainder of a raw mt19937 draw does not depend on the
    // library, as the result of uniform_int_distribution would.
    int pick(int lo, int hi) { return lo + int((*rng_)() % uint32_t(hi - lo + 1)); }

    // Codes a value with the encode operation or reads it with the decode one.
    template <class Enc, class Dec>
    int element(int lo, int hi, Enc enc, Dec dec) {
        int v;
        if (encoding()) {
            v = pick(lo, hi);
            enc(v);
        } else {
            v = dec();
        }
        // One log call serves both directions, so the two runs cannot differ in what they record.
        log.push_back(v);
        return v;
    }

    template <size_t N, class Enc, class Dec>
    void levels(Enc enc, Dec dec) {
        // Starts at zero, so positions the density test passes over stay zero.
        std::array<int32_t, N> l{};
        if (encoding()) {
            // The density in percent is drawn once per block, which gives nearly empty as well as
            // well filled blocks. Levels lie in -3..3, and about one in 21 is scaled by 200, up to
            // 600, to reach the coding of large magnitudes.
            const int density = pick(1, 60);
            for (auto& v : l)
                if (pick(0, 99) < density) v = pick(-3, 3) * (pick(0, 20) == 0 ? 200 : 1);
            bool any = false;
            for (int32_t v : l) any |= v != 0;
            // This function is called only for blocks flagged as coded, so a block that came out
            // all zero gets one level of -1.
            if (!any) l[pick(0, int(N) - 1)] = -1;
            enc(l);
        } else {
            dec(l);
        }
        log.insert(log.end(), l.begin(), l.end());
    }

    void macroblock(int x, int y) {
        TestFrame& s = s_;
        CodingPass& c = c_;
        MacroblockInfo& mb = macroblockAt(s.maps, x, y);
        int split = 1;
        // Only variant 0 carries a split flag. Otherwise the record is set by hand, because
        // isFlatLumaBlock and predictLumaMode look at split in the neighbours.
        if (params_.streamVariant == 0)
            split = element(
                0, 1, [&](int v) { codeSplitFlag(s.maps, writing(c), x, y, v); },
                [&] { return codeSplitFlag(s.maps, reading(c), x, y); });
        else
            mb.split = 1;
        if (!split) {
            element(
                0, 8, [&](int v) { codeMb16Mode(s.maps, writing(c), x, y, v); },
                [&] { return codeMb16Mode(s.maps, reading(c), x, y); });
            const int coded = element(
                0, 1, [&](int v) { codeMb16Coded(s.maps, writing(c), x, y, v); },
                [&] { return codeMb16Coded(s.maps, reading(c), x, y); });
            if (coded)
                levels<256>([&](auto& l) { codeCoef16(writing(c), l); }, [&](auto& l) { codeCoef16(reading(c), l); });
            return;
        }
        // The masks hold one bit per block and are cleared before the first of the four blocks,
        // since later blocks consult the records of earlier ones.
        mb.lsMask4 = mb.mpmMask4 = mb.codedMask4 = 0;
        mb.mpmMask8 = mb.codedMask8 = mb.lsMask8 = 0;
        for (int i = 0; i < 4; ++i) {
            // Raster order: i = 2 gives (x, y + 8).
            const int bx = x + 8 * (i & 1), by = y + 8 * (i >> 1);
            auto coded8 = [&] {
                const int coded = element(
                    0, 1, [&](int v) { codeBlock8Coded(s.maps, writing(c), bx, by, v); },
                    [&] { return codeBlock8Coded(s.maps, reading(c), bx, by); });
                // Levels follow only after a coded flag of 1; otherwise nothing more is read for
                // the block. The level coder also takes lumaQp, which must match on both sides.
                if (coded)
                    levels<64>([&](auto& l) { codeCoef8(writing(c), l, params_.lumaQp); },
                               [&](auto& l) { codeCoef8(reading(c), l, params_.lumaQp); });
            };
            auto mode8 = [&] {
                element(
                    0, 8, [&](int v) { codeBlock8Mode(s.maps, writing(c), bx, by, v); },
                    [&] { return codeBlock8Mode(s.maps, reading(c), bx, by); });
            };
            // Flatness is worked out from records already coded, not read from the stream, so both
            // runs must ask at this same point. No type element follows, hence the kind is stored
            // here, and neither is there a mode.
            if (isFlatLumaBlock(s.maps, bx, by)) {
                mb.blockKind[i] = KindFlat8;
                element(
                    0, 2, [&](int v) { codeDcOffset(s.maps, writing(c), bx, by, v); },
                    [&] { return codeDcOffset(s.maps, reading(c), bx, by); });
                coded8();
                continue;
            }
            // Kinds run from 2 to 4, and variant 4 adds 5, the low contrast kind.
            const int kind = element(
                2, params_.streamVariant == 4 ? 5 : 4,
                [&](int v) { codeBlock8Type(s.maps, writing(c), bx, by, params_.streamVariant, v); },
                [&] { return codeBlock8Type(s.maps, reading(c), bx, by, params_.streamVariant); });
            if (kind == KindLs8) {
                coded8();
            } else if (kind == KindIntra8) {
                mode8();
                coded8();
            } else if (kind == KindLowContrast8) {
                const int ls = element(
                    0, 1, [&](int v) { codeBlock8LsFlag(s.maps, writing(c), bx, by, v); },
                    [&] { return codeBlock8LsFlag(s.maps, reading(c), bx, by); });
                // The flag replaces the mode: when it is set, no mode element is in the stream.
                if (!ls) mode8();
                coded8();
            } else {
                for (int j = 0; j < 4; ++j) {
                    const int px = bx + 4 * (j & 1), py = by + 4 * (j >> 1);
                    const int ls = element(
                        0, 1, [&](int v) { codeBlock4LsFlag(s.maps, writing(c), px, py, v); },
                        [&] { return codeBlock4LsFlag(s.maps, reading(c), px, py); });
                    // 9 lies outside the coded range 0..8 and stays only when ls is set. Such a
                    // block takes the codeCoef4Ls branch below, so 9 is never passed to codeCoef4.
                    int mode = 9;
                    if (!ls)
                        mode = element(
                            0, 8, [&](int v) { codeBlock4Mode(s.maps, writing(c), px, py, v); },
                            [&] { return codeBlock4Mode(s.maps, reading(c), px, py); });
                    const int coded = element(
                        0, 1, [&](int v) { codeBlock4Coded(s.maps, writing(c), px, py, v); },
                        [&] { return codeBlock4Coded(s.maps, reading(c), px, py); });
                    if (coded && ls)
                        levels<16>([&](auto& l) { codeCoef4Ls(writing(c), l); }, [&](auto& l) { codeCoef4Ls(reading(c), l); });
                    else if (coded)
                        levels<16>([&](auto& l) { codeCoef4(writing(c), mode, l); },
                                   [&](auto& l) { codeCoef4(reading(c), mode, l); });
                }
            }
        }
    }

    void chroma(int x, int y) {
        TestFrame& s = s_;
        CodingPass& c = c_;
        ChromaBlockInfo& b = chromaBlockAt(s.maps, x, y);
        // As for luma, this is inferred from earlier positions and decides whether DC offsets or a
        // mode come next.
        const bool flat = isFlatChromaBlock(s.maps, params_, x, y);
        if (flat) {
            b.kind = KindFlat8;
            if (encoding()) {
                // Cr and Cb are coded together in one call, so this bypasses element(); both
                // branches must log Cr before Cb.
                const int cr = pick(0, 2), cb = pick(0, 2);
                codeChromaDcOffsets(s.maps, writing(c), x, y, ChromaPair{cr, cb});
                log.push_back(cr);
                log.push_back(cb);
            } else {
                const ChromaPair v = codeChromaDcOffsets(s.maps, reading(c), x, y);
                log.push_back(v.cr);
                log.push_back(v.cb);
            }
        } else {
            b.kind = KindIntra8;
            element(
                0, 8, [&](int v) { codeChromaMode(s.maps, writing(c), x, y, v); },
                [&] { return codeChromaMode(s.maps, reading(c), x, y); });
        }
        ChromaPair coded;
        if (encoding()) {
            // Mostly uncoded, so that flat positions occur.
            coded = {pick(0, 3) == 0, pick(0, 3) == 0};
            codeChromaCoded(s.maps, writing(c), x, y, ChromaPair{coded.cr, coded.cb});
        } else {
            coded = codeChromaCoded(s.maps, reading(c), x, y);
        }
        log.push_back(coded.cr);
        log.push_back(coded.cb);
        // The loop variable is the coded flag itself; the levels of Cr precede those of Cb.
        for (int plane : {coded.cr, coded.cb})
            if (plane)
                levels<64>([&](auto& l) { codeCoefChroma(writing(c), l); }, [&](auto& l) { codeCoefChroma(reading(c), l); });
    }
};

void expectRoundTrip(int width, int height, int variant, int fullChroma, int lumaQp, uint32_t seed) {
    ByteSink sink;
    const CodingParams params = paramsOf(variant, fullChroma, lumaQp);
    // Each side has its own frame, so the decoder's contexts and predictions rest only on records
    // it has rebuilt from the stream.
    TestFrame encState(width, height, fullChroma != 0);
    auto coder = std::make_unique<CodingPass>();
    coder->models.resetAllModels();
    resetEncoder(coder->encoder);
    std::mt19937 rng(seed);
    Walker enc(encState, params, *coder, &rng);
    enc.run();
    // Must come before the source is made: it writes the coder's closing bits to the sink.
    finishEncoder(coder->encoder, &sink);
    ByteSource source(sink.bytes);

    TestFrame decState(width, height, fullChroma != 0);
    auto decoder = std::make_unique<CodingPass>();
    // The models must start as the encoder's did, since each decision is decoded with counts
    // adapted by the ones before it.
    decoder->models.resetAllModels();
    startDecoder(decoder->decoder, &source);
    Walker dec(decState, params, *decoder, nullptr);
    dec.run();

    // Different lengths mean that the runs took different branches; the test stops here before
    // comparing contents.
    ASSERT_EQ(enc.log.size(), dec.log.size());
    EXPECT_EQ(enc.log, dec.log);
    // Encoder and decoder records agree byte for byte.
    EXPECT_EQ(0, std::memcmp(encState.maps.macroblocks.data(), decState.maps.macroblocks.data(),
                             encState.geometry.macroblockCount() * sizeof(MacroblockInfo)));
    EXPECT_EQ(0, std::memcmp(encState.maps.chromaBlocks.data(), decState.maps.chromaBlocks.data(),
                             encState.geometry.chromaBlockCount() * sizeof(ChromaBlockInfo)));
    // Every model ends in the same state.
    EXPECT_EQ(0, std::memcmp(coder->models.coef8Models.significance.data(),
                             decoder->models.coef8Models.significance.data(), 63 * sizeof(BitModel)));
}

TEST(SyntaxWalk, Variant0RoundTrip) {
    // 4:2:0 throughout, with luma QP 30 for odd seeds and 64 for even ones.
    for (uint32_t seed = 1; seed <= 6; ++seed) expectRoundTrip(64, 48, 0, 0, seed & 1 ? 30 : 64, seed);
}

TEST(SyntaxWalk, Variant4RoundTrip) {
    // Odd seeds pair full chroma with QP 30, even ones 4:2:0 with QP 64. Adding 100 gives draws
    // other than those of the variant 0 test.
    for (uint32_t seed = 1; seed <= 6; ++seed) expectRoundTrip(48, 64, 4, seed & 1, seed & 1 ? 30 : 64, 100 + seed);
}

}  // namespace
}  // namespace zavro
