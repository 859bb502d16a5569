/*
 * Checks the rules that infer flat luma and chroma blocks, and the step that turns a prediction
 * plus levels into pixels. The inference tests fill the block records of a 32x32 TestFrame by
 * hand, change one record at a time and ask again, so the order of the lines within a test
 * matters. The reconstruction tests put known samples into the pass's prediction buffers, call the
 * reconstruct functions with chosen levels and read the picture planes back, with a stride of 32
 * for luma and 16 for chroma.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "syntax/chroma_layer.h"
#include "image/test_frame.h"
#include "syntax/luma_layer.h"

namespace zavro {
namespace {

using testing::TestFrame;

// The parameters of a plain pass at quality index 60.
CodingParams plainParams() {
    // Fields not set here keep the defaults of CodingParams. The result is returned by value, so a
    // test can change a field such as mseMode without affecting the others.
    CodingParams params;
    params.lumaQp = 64;
    params.chromaQp = 54;
    return params;
}

// The four macroblocks start split and low contrast, a state in which (8, 8) and (16, 16) count as
// flat. One neighbour of (16, 16) is then spoiled at a time and restored, so that each false
// result has a single cause.
TEST(FlatInference, Luma) {
    TestFrame s(32, 32);
    MacroblockInfo* mb = s.maps.macroblocks.data();  // 2 x 2 macroblocks
    for (int i = 0; i < 4; ++i) {
        mb[i].split = 1;
        for (int b = 0; b < 4; ++b) mb[i].blockKind[b] = KindLowContrast8;
    }
    // Never in the top row or left column.
    EXPECT_FALSE(isFlatLumaBlock(s.maps, 8, 0));
    EXPECT_FALSE(isFlatLumaBlock(s.maps, 0, 8));
    EXPECT_TRUE(isFlatLumaBlock(s.maps, 8, 8));
    EXPECT_TRUE(isFlatLumaBlock(s.maps, 16, 16));  // neighbours in other macroblocks
    mb[1].blockKind[2] = KindFlat8;          // above (16, 8): kind 6 is fine too
    EXPECT_TRUE(isFlatLumaBlock(s.maps, 16, 16));
    // The mask has one bit per 8x8 block in raster order: bit 2 is the lower left block of
    // macroblock 1, at (16 + 0, 0 + 8) = (16, 8).
    mb[1].codedMask8 = 1 << 2;  // coded above neighbour
    EXPECT_FALSE(isFlatLumaBlock(s.maps, 16, 16));
    mb[1].codedMask8 = 0;
    mb[2].blockKind[1] = KindIntra8;  // left neighbour (8, 16) of another kind
    EXPECT_FALSE(isFlatLumaBlock(s.maps, 16, 16));
    mb[2].blockKind[1] = KindLowContrast8;
    // The kind was put back first, so only the cleared split flag can cause the next result.
    mb[2].split = 0;  // unsplit left macroblock
    EXPECT_FALSE(isFlatLumaBlock(s.maps, 16, 16));
}

TEST(FlatInference, Chroma) {
    TestFrame s(32, 32);
    CodingParams params = plainParams();  // 2 x 2 chroma positions of 4:2:0
    EXPECT_FALSE(isFlatChromaBlock(s.maps, params, 0, 8));
    EXPECT_FALSE(isFlatChromaBlock(s.maps, params, 8, 0));
    EXPECT_TRUE(isFlatChromaBlock(s.maps, params, 8, 8));  // kinds do not matter
    // Positions are numbered in raster order, two per row: (8, 8) is entry 3, with entry 0 to its
    // upper left and entry 2 to its left.
    s.maps.chromaBlocks[0].codedCb = 1;       // upper-left neighbour coded
    EXPECT_FALSE(isFlatChromaBlock(s.maps, params, 8, 8));
    s.maps.chromaBlocks[0].codedCb = 0;
    s.maps.chromaBlocks[2].codedCr = 1;  // left neighbour
    EXPECT_FALSE(isFlatChromaBlock(s.maps, params, 8, 8));
    s.maps.chromaBlocks[2].codedCr = 0;
    // All coded flags are clear again, so mseMode alone turns off an inference that held before.
    params.mseMode = 1;
    EXPECT_FALSE(isFlatChromaBlock(s.maps, params, 8, 8));
}

TEST(Reconstruct, MarkReconstructed) {
    TestFrame s(32, 32);
    // The arguments are x, y and size: columns 8 to 11 of rows 4 to 7 get marked, the first at
    // offset 32 * 4 + 8 = 136.
    markReconstructed(s.maps.reconMap, 8, 4, 4);
    int marked = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 8 && x < 12 && y >= 4 && y < 8;
            EXPECT_EQ(s.maps.reconMap.flags()[32 * y + x], inside ? 1 : 0);
            marked += s.maps.reconMap.flags()[32 * y + x];
        }
    EXPECT_EQ(marked, 16);
}

// Without levels every path yields the clipped prediction.
TEST(Reconstruct, ZeroLevelsGiveThePrediction) {
    for (int optimized = 0; optimized <= 1; ++optimized) {
        TestFrame s(32, 32);
        CodingParams params = plainParams();
        params.optimized = optimized;
        auto pass = std::make_unique<CodingPass>();
        initQuantMatrix(pass->quant, 60);
        // Each buffer gets its own pattern under the mode number passed to the matching call
        // below, so a mixed-up mode, plane or stride shows as a wrong sample. The 16x16 pattern
        // wraps: i = 37 gives 259 & 255 = 3.
        for (int i = 0; i < 256; ++i) pass->pred.pred16[4][i] = (i * 7) & 255;
        for (int i = 0; i < 64; ++i) pass->pred.pred8[9][i] = 255 - i;
        for (int i = 0; i < 16; ++i) pass->pred.pred4[1][i] = 3 * i;
        for (int i = 0; i < 64; ++i) pass->pred.predCr[2][i] = i + 100;
        for (int i = 0; i < 64; ++i) pass->pred.predCb[0][i] = 2 * i;
        const std::array<int32_t, 256> zero16{};
        const std::array<int32_t, 64> zero8{};
        const std::array<int32_t, 16> zero4{};
        // The three luma blocks cover separate areas, so no call overwrites the result of another
        // and the checks can wait until all have run.
        reconstruct16(s.picture.luma, params, *pass, 16, 0, 4, zero16);
        reconstruct8(s.picture.luma, params, *pass, 0, 8, 9, zero8, optimized == 1);
        reconstruct4(s.picture.luma, params, *pass, 12, 20, 1, zero4);
        // The mode arguments go Cr first, then Cb: 2 selects predCr[2] and 0 selects predCb[0].
        reconstructChroma(s.picture, params, *pass, 8, 0, 2, 0, zero8, zero8);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) EXPECT_EQ(s.picture.luma.data[32 * r + 16 + c], (16 * r + c) * 7 & 255);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                EXPECT_EQ(s.picture.luma.data[32 * (8 + r) + c], 255 - (8 * r + c));
                EXPECT_EQ(s.picture.cr.data[16 * r + 8 + c], 100 + 8 * r + c);
                EXPECT_EQ(s.picture.cb.data[16 * r + 8 + c], 2 * (8 * r + c));
            }
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(s.picture.luma.data[32 * (20 + r) + 12 + c], 3 * (4 * r + c));
    }
}

// A DC level moves a flat prediction by the step of the block's quantiser.
TEST(Reconstruct, DcLevels) {
    TestFrame s(32, 32);
    CodingParams params = plainParams();
    params.lumaQp = 24;  // 16x16 step 4 * 0.63 = 2.52
    auto pass = std::make_unique<CodingPass>();
    for (auto& v : pass->pred.pred16[2]) v = 100;
    std::array<int32_t, 256> l16{};
    l16[0] = 10;  // orthonormal DC 25.2 over 16 x 16: +1.575 per pixel
    // 100 + 1.575 = 101.575 is stored as 102, and with the level -10 below, 98.425 is stored as
    // 98: both signs round to the nearest.
    reconstruct16(s.picture.luma, params, *pass, 0, 0, 2, l16);
    EXPECT_EQ(s.picture.luma.data[0], 102);
    EXPECT_EQ(s.picture.luma.data[32 * 15 + 15], 102);
    l16[0] = -10;
    // The prediction in the pass is still 100, and the block is rebuilt from it, not from the 102
    // written before.
    reconstruct16(s.picture.luma, params, *pass, 0, 0, 2, l16);
    EXPECT_EQ(s.picture.luma.data[0], 98);
}

// Levels far beyond anything an encoder produces (as a damaged stream may
// carry) reconstruct without overflow: every path clips.
TEST(Reconstruct, HugeLevelsStayDefined) {
    for (int optimized = 0; optimized <= 1; ++optimized) {
        TestFrame s(32, 32);
        CodingParams params = plainParams();
        params.optimized = optimized;
        params.lumaQp = 100;
        params.chromaQp = 80;
        auto pass = std::make_unique<CodingPass>();
        initQuantMatrix(pass->quant, 100);
        std::array<int32_t, 256> l16;
        std::array<int32_t, 64> l8;
        std::array<int32_t, 16> l4;
        for (int sign : {1, -1}) {
            l16.fill(sign * 16384);
            l8.fill(sign * 16384);
            l4.fill(sign * 16384);
            // One level of the opposite sign keeps each block from being uniform; the rest still
            // outweigh it.
            l16[5] = l8[3] = l4[2] = -sign * 16384;
            reconstruct16(s.picture.luma, params, *pass, 0, 0, 0, l16);
            reconstruct8(s.picture.luma, params, *pass, 16, 0, 0, l8, false);
            // The two 8x8 calls differ in the last argument and write to separate places, so the
            // sample read at offset 16 comes from the call with false.
            reconstruct8(s.picture.luma, params, *pass, 24, 0, 0, l8, true);
            reconstruct4(s.picture.luma, params, *pass, 16, 8, 0, l4);
            reconstructChroma(s.picture, params, *pass, 0, 0, 0, 0, l8, l8);
            const uint8_t expected = sign > 0 ? 255 : 0;
            EXPECT_EQ(s.picture.luma.data[0], expected);
            EXPECT_EQ(s.picture.luma.data[16], expected);
        }
    }
}

}  // namespace
}  // namespace zavro
