// The whole-picture choices of the effort levels: the layout and the chroma
// QP the trials choose are those of least cost among the candidates tried.
#include "api/picture_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/settings.h"
#include "app/pnm_planar.h"
#include "image/test_files.h"

namespace zavro {
namespace {

// An RGB test picture of w x h: `fine` gives chroma detail at every pixel
// (columns of alternating colour at about one luma), else a grey picture
// with a gentle texture.
PnmImage testPicture(int w, int h, bool fine) {
    PnmImage image;
    image.width = w;
    image.height = h;
    image.colour = true;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // base runs from 96 to 135, so the offsets below keep samples between 36 (96 - 60) and
            // 245 (135 + 110) and none wraps in the cast to uint8_t.
            const int base = 96 + (x * 5 + y * 3) % 40;
            if (fine && x % 2 == 0) {
                image.samples.insert(image.samples.end(), {uint8_t(base + 90), uint8_t(base - 20), uint8_t(base - 40)});
            } else if (fine) {
                image.samples.insert(image.samples.end(), {uint8_t(base - 60), uint8_t(base + 10), uint8_t(base + 110)});
            } else {
                // Equal red, green and blue leave no chroma detail for the full layout to
                // preserve.
                image.samples.insert(image.samples.end(), 3, uint8_t(base));
            }
        }
    return image;
}

EncoderSettings levelSettings(int effort, zavro_tuning tuning, int quality) {
    zavro_encode_settings s;
    zavro_encode_settings_init(&s);
    s.effort = effort;
    s.tuning = tuning;
    s.quality = quality;
    EncoderSettings resolved;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(resolveEncoderSettings(s, ZAVRO_RGB, resolved), ZAVRO_OK);
    return resolved;
}

TEST(PictureChoice, LayoutOfLeastCost) {
    struct Case {
        bool fine;
        bool fullChroma;  // the layout that must win
    };
    // One case must end in each layout, so a choice that ignored the picture would fail one of
    // them.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.fine ? "chroma detail" : "grey picture");
        const PnmImage pnm = testPicture(41, 27, c.fine);
        const PlanarOf planarOf = [&](bool full) { return testing::pnmToPlanar(pnm, full); };
        // The source points into pnm.samples, so pnm must stay alive and unresized while rgb is
        // used. A row here is 3 * 41 = 123 bytes.
        const RgbSource rgb{pnm.samples.data(), 3 * size_t(pnm.width), 3, pnm.width, pnm.height};
        EncoderSettings settings = levelSettings(3, ZAVRO_TUNING_VISUAL, 60);
        ASSERT_TRUE(settings.chooseLayout);
        ASSERT_FALSE(settings.chooseChromaQp);  // visual tuning keeps the tables' QP
        RunControl control;
        choosePicture(rgb, planarOf, settings, control);
        EXPECT_EQ(settings.fullChroma, c.fullChroma);
        // The table QP depends on the layout, so choosing the layout must also leave the QP that
        // belongs to it.
        EXPECT_EQ(settings.chromaQp, tableChromaQp(false, c.fullChroma, settings.qualityIndex));
        EncoderSettings trial = pictureTrialSettings(settings);
        const double chosen = pictureCost(rgb, planarOf, trial, control);
        // Flipping the layout alone would pair it with the other layout's QP, so the QP is looked
        // up again before the costs are compared. Equal costs pass.
        trial.fullChroma = !trial.fullChroma;
        trial.chromaQp = tableChromaQp(false, trial.fullChroma, trial.qualityIndex);
        EXPECT_LE(chosen, pictureCost(rgb, planarOf, trial, control));
    }
}

TEST(PictureChoice, ChromaQpAtALocalLeastCost) {
    PnmImage pnm;
    {
        std::FILE* in = std::fopen(testing::sourcePath("samples/coffee.ppm").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        const PnmImage whole = readPnm(in);
        std::fclose(in);
        // The copy keeps the remaining fields, such as colour. It has to be a separate object,
        // since the loop reads rows from whole while pnm.samples is rebuilt.
        pnm = whole;
        pnm.width = 67;
        pnm.height = 45;
        pnm.samples.clear();
        for (int r = 0; r < pnm.height; ++r) {
            // Row r of the crop starts at column 250 of row 150 + r, so the sample must be at
            // least 317 wide and 195 high. In a picture 600 wide, row 0 would start at sample 3 *
            // (150 * 600 + 250) = 270750.
            const auto row = whole.samples.begin() + ptrdiff_t(3 * (size_t(150 + r) * size_t(whole.width) + 250));
            pnm.samples.insert(pnm.samples.end(), row, row + 3 * pnm.width);
        }
    }
    const PlanarOf planarOf = [&](bool full) { return testing::pnmToPlanar(pnm, full); };
    const RgbSource rgb{pnm.samples.data(), 3 * size_t(pnm.width), 3, pnm.width, pnm.height};
    for (const int quality : {30, 70}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        EncoderSettings settings = levelSettings(8, ZAVRO_TUNING_PSNR, quality);
        ASSERT_TRUE(settings.chooseLayout && settings.chooseChromaQp);
        RunControl control;
        control.threads = 2;
        choosePicture(rgb, planarOf, settings, control);
        // Looked up after the choice, because the starting QP follows the layout that won.
        const int32_t start = tableChromaQp(true, settings.fullChroma, settings.qualityIndex);
        EXPECT_LE(std::abs(settings.chromaQp - start), 16);
        EncoderSettings trial = pictureTrialSettings(settings);
        const double chosen = pictureCost(rgb, planarOf, trial, control);
        for (const int32_t qp : {start, settings.chromaQp - 2, settings.chromaQp + 2}) {
            // Neighbours outside 0 to 80, or more than 16 from the start, are no candidates and
            // may cost less. With start 40 and a chosen 56, 58 is skipped and 54 is compared.
            if (qp < 0 || qp > 80 || std::abs(qp - start) > 16) continue;
            trial.chromaQp = qp;
            EXPECT_LE(chosen, pictureCost(rgb, planarOf, trial, control)) << "QP " << qp;
        }
    }
}

TEST(PictureChoice, WhatTheCallerFixedStays) {
    // -ac fixes the layout, -qc the chroma QP, and visual tuning keeps the
    // tables' QP; a grey or planar input has nothing to choose. Level 8
    // chooses the chroma QP by trial encodes, level 9 by chroma-only passes.
    zavro_encode_settings s;
    zavro_encode_settings_init(&s);
    s.tuning = ZAVRO_TUNING_PSNR;
    for (const int effort : {8, 9}) {
        SCOPED_TRACE("-e " + std::to_string(effort));
        const bool passes = effort == 9;
        s.effort = effort;
        EncoderSettings resolved;
        s.full_chroma = 1;
        ASSERT_EQ(resolveEncoderSettings(s, ZAVRO_RGB, resolved), ZAVRO_OK);
        EXPECT_FALSE(resolved.chooseLayout);
        // Exactly one of the two flags is set, depending on the level.
        EXPECT_EQ(resolved.chooseChromaQp, !passes);
        EXPECT_EQ(resolved.chromaQpPasses, passes);
        s.full_chroma = 0;
        s.chroma_override = 20;
        ASSERT_EQ(resolveEncoderSettings(s, ZAVRO_RGB, resolved), ZAVRO_OK);
        EXPECT_TRUE(resolved.chooseLayout);
        EXPECT_FALSE(resolved.chooseChromaQp || resolved.chromaQpPasses);
        EXPECT_EQ(resolved.chromaQp, 60);
        // Lifts the override again, otherwise it and not the format could be what keeps the chroma
        // QP fixed below.
        s.chroma_override = -1;
        for (const zavro_pixel_format format : {ZAVRO_GREY, ZAVRO_YUV420, ZAVRO_YUV444}) {
            ASSERT_EQ(resolveEncoderSettings(s, format, resolved), ZAVRO_OK);
            EXPECT_FALSE(resolved.chooseLayout || resolved.chooseChromaQp || resolved.chromaQpPasses) << int(format);
        }
        s.tuning = ZAVRO_TUNING_VISUAL;
        ASSERT_EQ(resolveEncoderSettings(s, ZAVRO_RGB, resolved), ZAVRO_OK);
        EXPECT_TRUE(resolved.chooseLayout);
        EXPECT_FALSE(resolved.chooseChromaQp || resolved.chromaQpPasses);
        // s is shared by both rounds, so level 9 needs PSNR tuning back for its chroma QP checks.
        s.tuning = ZAVRO_TUNING_PSNR;
    }
    // Nothing is fixed by the caller at this point and tuning is PSNR, so the low level alone must
    // switch off the choices.
    s.effort = 2;
    EncoderSettings resolved;
    ASSERT_EQ(resolveEncoderSettings(s, ZAVRO_RGB, resolved), ZAVRO_OK);
    EXPECT_FALSE(resolved.chooseLayout || resolved.chooseChromaQp || resolved.chromaQpPasses);
}

}  // namespace
}  // namespace zavro
