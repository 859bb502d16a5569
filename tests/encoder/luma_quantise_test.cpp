// The luma quantisers: level trials leave the coder and the models as they
// were, the 16x16 trials stop at scan position 165, and the weighted 8x8
// quantiser ignores qp.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "encoder/luma_fixture.h"
#include "encoder/luma_quantise.h"
#include "predict/intra.h"
#include "predict/least_squares.h"
#include "syntax/coef_coding.h"
#include "syntax/scan_tables.h"

namespace zavro::testing {
namespace {

// A 32x32 textured image whose top-left macroblock is already reconstructed
// from the source, so the bottom-right macroblock has every neighbour.
class LumaQuantiseTest : public ::testing::Test {
protected:
    // Leaves the bottom-right macroblock as the one still to code: the parameters and the
    // quantiser matrix come from one quality index, and the models and the encoder are reset
    // before any level is written.
    void SetUp() override {
        // The crop does no bounds check, so the sample picture must cover columns 200 to 231 and
        // rows 110 to 141.
        image = crop(loadPgm("samples/camera.pgm"), 200, 110, 32, 32);
        LumaSettings s;
        s.qualityIndex = 40;
        s.lumaQp = 40;
        s.optimized = 1;
        params = paramsOf(s);
        pass = std::make_unique<CodingPass>();
        initQuantMatrix(pass->quant, s.qualityIndex);
        pass->models.resetAllModels();
        resetEncoder(pass->encoder);
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) {
                // False only where both r and c are at least 16, so three of the four macroblocks
                // count as done: (16, 15) is done, (16, 16) is not.
                const bool done = r < 16 || c < 16;
                frame.picture.luma.data[32 * r + c] = done ? image.samples[size_t(32 * r + c)] : 0;
                // The flags must agree with the samples set above, since the predictors take both.
                frame.maps.reconMap.flags()[32 * r + c] = done ? 1 : 0;
            }
        // Some earlier coding, so that the models are not at their reset state.
        int32_t levels[64] = {3, -1, 0, 2, 1};
        // Elements the initialiser does not name are zero, so only the first few levels are
        // nonzero.
        codeCoef8(writing(*pass), std::span<const int32_t, 64>(levels, 64), 40);
        int32_t levels4[16] = {1, 0, -2};
        codeCoef4(writing(*pass), 2, std::span<const int32_t, 16>(levels4, 16));
        codeCoef4Ls(writing(*pass), std::span<const int32_t, 16>(levels4, 16));
    }

    // Source samples of the block at (x, y), raster order.
    void source(int x, int y, int size, int32_t* out) const {
        // Reads the source image, not the picture, whose bottom-right macroblock is zero. With x =
        // y = 16, out[0] is sample 32 * 16 + 16 = 528. The block must end within the 32 columns
        // and rows.
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) out[size * r + c] = image.samples[size_t(32 * (y + r) + x + c)];
    }

    // The encoder registers and the models of the pass at some point.
    struct CoderCopy {
        ArithEncoder encoder;
        ModelSet models;
    };
    std::unique_ptr<CoderCopy> copyCoder() const {
        return std::make_unique<CoderCopy>(CoderCopy{pass->encoder, pass->models});
    }

    // Compares the registers one by one and the four sets of coefficient models as raw bytes. The
    // other models are not compared, so this covers level trials and not mode decisions.
    void expectCoderUnchanged(const CoderCopy& before) const {
        const ArithEncoder& after = pass->encoder;
        EXPECT_EQ(bitsWritten(after), bitsWritten(before.encoder));
        EXPECT_EQ(after.low, before.encoder.low);
        EXPECT_EQ(after.high, before.encoder.high);
        EXPECT_EQ(after.pending, before.encoder.pending);
        EXPECT_EQ(after.bitBuffer, before.encoder.bitBuffer);
        const ModelSet& models = pass->models;
        EXPECT_EQ(std::memcmp(&models.coef16Models, &before.models.coef16Models, sizeof(Coef16Models)), 0);
        EXPECT_EQ(std::memcmp(&models.coef8Models, &before.models.coef8Models, sizeof(Coef8Models)), 0);
        EXPECT_EQ(std::memcmp(&models.coef4Models, &before.models.coef4Models, sizeof(Coef4Models)), 0);
        EXPECT_EQ(std::memcmp(&models.coef4LsModels, &before.models.coef4LsModels, sizeof(Coef4Models)), 0);
    }

    GreyImage image;
    TestFrame frame{32, 32};
    CodingParams params;
    std::unique_ptr<CodingPass> pass;
    LumaEncoderContext work;
    // Stays the full search even when a test clears params.optimized, so the two are set
    // independently here.
    const EncoderSearch search = kFullSearch;
};

TEST_F(LumaQuantiseTest, Trials16StopAtScanPosition165AndLeaveNoTrace) {
    LumaEncoder enc{frame.picture.luma, frame.maps, params, search, *pass, work};
    int32_t src[256];
    source(16, 16, 16, src);
    predictIntra16(frame.picture.luma, frame.maps.reconMap, pass->pred, 16, 16, AllModes);
    // This mode predicts from the left, upper and corner neighbours, all marked as reconstructed
    // in SetUp. Without a valid prediction the levels below would mean nothing, so the test stops
    // here.
    ASSERT_TRUE(pass->pred.valid16[DiagonalDownRight]);

    quantise16(enc, src, 40, DiagonalDownRight, 16, 16, false);
    int32_t plain[256];
    // The second call writes its levels to the same array, so the baseline has to be copied out
    // first.
    std::memcpy(plain, pass->levels.levels16, sizeof plain);

    // Taken after the plain call, so that only the call with trials is judged.
    const auto before = copyCoder();
    quantise16(enc, src, 40, DiagonalDownRight, 16, 16, true);
    expectCoderUnchanged(*before);
    int changed = 0;
    for (int i = 0; i < 256; ++i) {
        // Levels are stored in raster order while the limit counts scan positions, hence the
        // lookup.
        const int raster = kZigzag16[size_t(i)];
        if (i >= 165) {
            EXPECT_EQ(pass->levels.levels16[raster], plain[raster]) << "scan position " << i;
        } else {
            // Positions 0 to 164 may differ from the baseline, and the differences are only
            // counted.
            changed += pass->levels.levels16[raster] != plain[raster];
        }
    }
    // Without at least one changed level, the equality checks above would also hold if no trial
    // had run.
    EXPECT_GT(changed, 0);
}

TEST_F(LumaQuantiseTest, Trials8And4LeaveNoTrace) {
    LumaEncoder enc{frame.picture.luma, frame.maps, params, search, *pass, work};
    int32_t src8[64], src4[16];
    source(16, 16, 8, src8);
    source(16, 16, 4, src4);
    // One snapshot serves both block sizes, because the 8x8 trials have to return the coder to
    // this very state before the 4x4 ones start.
    const auto before = copyCoder();

    predictIntra8(frame.picture.luma, frame.maps.reconMap, pass->pred, 16, 16, AllModes);
    quantise8(enc, src8, 40, Horizontal, 16, 16, 0, {.refine = true});
    // The least-squares prediction has its own predictor, which must run before the quantiser is
    // asked for that mode.
    predictLs8(frame.picture.luma, frame.maps.reconMap, pass->pred, 16, 16);
    quantise8(enc, src8, 40, LeastSquares, 16, 16, 0, {.lsCandidate = true, .refine = true});
    expectCoderUnchanged(*before);

    predictIntra4(frame.picture.luma, frame.maps.reconMap, pass->pred, 16, 16, AllModes);
    quantise4(enc, src4, 40, Vertical, 16, 16, 0, {.refine = true});
    predictLs4(frame.picture.luma, frame.maps.reconMap, pass->pred, 16, 16);
    quantise4(enc, src4, 40, LeastSquares, 16, 16, 0, {.refine = true, .leastSquares = true});
    expectCoderUnchanged(*before);
}

TEST_F(LumaQuantiseTest, WeightedQuantisationIgnoresQp) {
    // Both values of the flag are tried, and the encoder is built anew in each turn after the flag
    // is set.
    for (int optimized = 0; optimized <= 1; ++optimized) {
        params.optimized = optimized;
        LumaEncoder enc{frame.picture.luma, frame.maps, params, search, *pass, work};
        int32_t src[64];
        source(16, 16, 8, src);
        predictIntra8(frame.picture.luma, frame.maps.reconMap, pass->pred, 16, 16, Dc);
        quantise8(enc, src, 10, Dc, 16, 16, 1, {.weighted = true});
        // Same source, position and prediction as the call above. Only qp (10 against 90) and the
        // block index differ, and the index keeps the two results in separate slots, levels8[1]
        // and levels8[2].
        quantise8(enc, src, 90, Dc, 16, 16, 2, {.weighted = true});
        EXPECT_EQ(std::memcmp(pass->levels.levels8[1], pass->levels.levels8[2], 64 * sizeof(int32_t)), 0);
        // Two all-zero blocks would compare equal whatever qp did, so some level must be nonzero.
        EXPECT_TRUE(anyNonzero(pass->levels.levels8[1], 64));
    }
}

}  // namespace
}  // namespace zavro::testing
