// The effort levels: every level's stream decodes to exactly the encoder's
// own reconstruction, on crops of both samples at odd sizes, in both tunings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/codec_run.h"
#include "api/coding_stages.h"
#include "api/picture_choice.h"
#include "api/settings.h"
#include "app/pnm_planar.h"
#include "image/planes.h"
#include "image/test_files.h"

namespace zavro {
namespace {

// The w x h crop at (x0, y0) of a sample.
PnmImage sampleCrop(const std::string& sample, int x0, int y0, int w, int h) {
    std::FILE* in = std::fopen(testing::sourcePath("samples/" + sample).c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (!in) return {};
    PnmImage image = readPnm(in);
    std::fclose(in);
    const size_t channels = image.colour ? 3 : 1;
    PnmImage crop = image;
    crop.width = w;
    crop.height = h;
    crop.samples.clear();
    for (int r = 0; r < h; ++r) {
        const auto row = image.samples.begin() + ptrdiff_t((size_t(y0 + r) * size_t(image.width) + size_t(x0)) * channels);
        crop.samples.insert(crop.samples.end(), row, row + ptrdiff_t(size_t(w) * channels));
    }
    return crop;
}

std::vector<uint8_t> planeBytes(const Plane& p) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < p.height; ++y) bytes.insert(bytes.end(), p.row(y), p.row(y) + p.width);
    return bytes;
}

TEST(EffortLevels, DecodeEqualsTheEncodersReconstruction) {
    struct Crop {
        const char* sample;
        int x, y, w, h;
    };
    const Crop crops[] = {{"camera.pgm", 171, 377, 37, 29}, {"coffee.ppm", 231, 141, 35, 23}};
    for (const Crop& crop : crops) {
        const PnmImage pnm = sampleCrop(crop.sample, crop.x, crop.y, crop.w, crop.h);
        const PlanarOf planarOf = [&](bool fullChroma) { return testing::pnmToPlanar(pnm, fullChroma); };
        const RgbSource rgb{pnm.samples.data(), 3 * size_t(pnm.width), 3, pnm.width, pnm.height};
        const bool grey = !pnm.colour;
        std::vector<uint8_t> pixels = pnm.samples;  // the library's image points at writable rows
        for (int effort = 1; effort <= 9; ++effort) {
            for (const zavro_tuning tuning : {ZAVRO_TUNING_VISUAL, ZAVRO_TUNING_PSNR}) {
                SCOPED_TRACE(std::string(crop.sample) + " -e " + std::to_string(effort) +
                             (tuning == ZAVRO_TUNING_PSNR ? " -t psnr" : " -t visual"));
                zavro_encode_settings settings;
                zavro_encode_settings_init(&settings);
                settings.quality = 50;
                settings.effort = effort;
                settings.tuning = tuning;
                EncoderSettings resolved;
                ASSERT_EQ(resolveEncoderSettings(settings, grey ? ZAVRO_GREY : ZAVRO_RGB, resolved), ZAVRO_OK);
                RunControl control;
                control.threads = 3;  // the mode trials side by side
                if (resolved.chooseLayout || resolved.chooseChromaQp) choosePicture(rgb, planarOf, resolved, control);
                const PlanarImage image = planarOf(resolved.fullChroma);
                ByteSink sink;
                Frame encoder = compressPicture(image, resolved, control, sink);

                ByteSource in(sink.bytes.data(), sink.bytes.size());
                BlockMaps maps;
                const DecodedPicture decoded = decompressPicture(in, DecodeRequest{}, control, maps);
                EXPECT_EQ(decoded.params.optimized, resolved.optimisedStream ? 1 : 0);
                EXPECT_EQ(decoded.params.mseMode, tuning == ZAVRO_TUNING_PSNR ? 1 : 0);
                // The encoder's reconstruction post-filtered with the stream's
                // parameters, with its own block maps.
                runPostFilter(encoder.picture, encoder.maps, decoded.params, false);
                undoLumaFlips(encoder.picture, decoded.geometry, decoded.params);
                undoChromaFlips(encoder.picture, decoded.geometry, decoded.params);
                EXPECT_EQ(planeBytes(decoded.picture.luma), planeBytes(encoder.picture.luma));
                if (!grey) {
                    EXPECT_EQ(planeBytes(decoded.picture.cb), planeBytes(encoder.picture.cb));
                    EXPECT_EQ(planeBytes(decoded.picture.cr), planeBytes(encoder.picture.cr));
                }
                // The library's encode makes the same choices and bytes.
                zavro_image input{};
                input.width = pnm.width;
                input.height = pnm.height;
                input.format = grey ? ZAVRO_GREY : ZAVRO_RGB;
                input.planes[0] = pixels.data();
                input.strides[0] = size_t(pnm.width) * (grey ? 1 : 3);
                settings.threads = 2;
                uint8_t* stream = nullptr;
                size_t size = 0;
                ASSERT_EQ(zavro_encode(&input, &settings, &stream, &size), ZAVRO_OK);
                EXPECT_EQ(std::vector<uint8_t>(stream, stream + size), sink.bytes);
                zavro_free(stream);
            }
        }
    }
}

// The top level's chroma QP by chroma-only passes: the chosen QP costs no
// more than its neighbours 2 away (within the search's reach), on a coffee
// crop in both layouts at two qualities, and the luma plane is left alone.
TEST(EffortLevels, ChromaQpByPassesAtALocalLeastCost) {
    const PnmImage pnm = sampleCrop("coffee.ppm", 250, 150, 67, 45);
    for (const bool full : {false, true})
        for (const int quality : {30, 70}) {
            SCOPED_TRACE(std::string(full ? "4:4:4" : "4:2:0") + " quality " + std::to_string(quality));
            zavro_encode_settings settings;
            zavro_encode_settings_init(&settings);
            settings.quality = quality;
            settings.effort = 9;
            settings.tuning = ZAVRO_TUNING_PSNR;
            settings.full_chroma = full;
            EncoderSettings resolved;
            ASSERT_EQ(resolveEncoderSettings(settings, ZAVRO_RGB, resolved), ZAVRO_OK);
            ASSERT_TRUE(resolved.chromaQpPasses);
            const PlanarImage image = testing::pnmToPlanar(pnm, full);
            const CodingParams params = codingParamsOf(resolved, false, full);
            const FrameGeometry geometry = FrameGeometry::of(image.width, image.height, full);
            Frame frame;
            allocateFrame(geometry, frame.picture, frame.maps);
            const auto sources = prepareSources(geometry, image, false);
            const std::vector<uint8_t> luma = planeBytes(frame.picture.luma);
            const double weight = pictureRateWeight(params.qualityIndex);
            const int32_t chosen =
                chooseChromaQpByPasses(frame.picture, frame.maps, params, resolved.search, sources[0].data(), weight);
            EXPECT_LE(std::abs(chosen - params.chromaQp), 16);
            // Candidates coded side by side ahead of the search: the same choice.
            ThreadPool pool(3);
            EXPECT_EQ(chooseChromaQpByPasses(frame.picture, frame.maps, params, resolved.search, sources[0].data(),
                                             weight, &pool),
                      chosen);
            EXPECT_EQ(planeBytes(frame.picture.luma), luma);
            CodingParams trial = params;
            const auto cost = [&](int32_t qp) {
                trial.chromaQp = qp;
                return chromaQpPassCost(frame.picture, frame.maps, trial, resolved.search, sources[0].data(), weight);
            };
            const double best = cost(chosen);
            for (const int32_t qp : {params.chromaQp, chosen - 2, chosen + 2}) {
                if (qp < 0 || qp > 80 || std::abs(qp - params.chromaQp) > 16) continue;
                EXPECT_LE(best, cost(qp)) << "QP " << qp;
            }
        }
}

// Encoder settings without a low-contrast weight outside MSE mode (which the
// library's settings never make, but its stages take): the stream is of the
// base variant and infers flat chroma positions, and the encoder codes them
// by the same rule, so the decode is the encoder's reconstruction. (The
// encoder once allowed flat chroma only with a weight, and its flat-free
// positions were read as flat ones.)
TEST(EncoderStages, NoLowContrastWeightOutsideMseModeDecodesAsEncoded) {
    const PlanarImage image = testing::pnmToPlanar(sampleCrop("coffee.ppm", 231, 141, 64, 48), false);
    for (const zavro_optimise optimise : {ZAVRO_OPTIMISE_NONE, ZAVRO_OPTIMISE_VISUAL}) {
        SCOPED_TRACE(optimise == ZAVRO_OPTIMISE_NONE ? "plain" : "-ov");
        zavro_encode_settings settings;
        zavro_encode_settings_init(&settings);
        settings.quality = 20;
        settings.optimise = optimise;
        EncoderSettings resolved;
        ASSERT_EQ(resolveEncoderSettings(settings, ZAVRO_RGB, resolved), ZAVRO_OK);
        resolved.lowContrastWeight = 0;
        ByteSink sink;
        Frame encoder = compressPicture(image, resolved, RunControl{}, sink);
        size_t flat = 0;
        for (const ChromaBlockInfo& b : encoder.maps.chromaBlocks) flat += b.kind == KindFlat8;
        EXPECT_GT(flat, 0u);

        ByteSource in(sink.bytes.data(), sink.bytes.size());
        BlockMaps maps;
        const DecodedPicture decoded = decompressPicture(in, DecodeRequest{}, RunControl{}, maps);
        EXPECT_EQ(decoded.params.streamVariant, kVariantZA);
        runPostFilter(encoder.picture, encoder.maps, decoded.params, false);
        undoLumaFlips(encoder.picture, decoded.geometry, decoded.params);
        undoChromaFlips(encoder.picture, decoded.geometry, decoded.params);
        EXPECT_EQ(planeBytes(decoded.picture.luma), planeBytes(encoder.picture.luma));
        EXPECT_EQ(planeBytes(decoded.picture.cb), planeBytes(encoder.picture.cb));
        EXPECT_EQ(planeBytes(decoded.picture.cr), planeBytes(encoder.picture.cr));
    }
}

TEST(EffortLevels, SettingsOutOfRangeAreRefused) {
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    EncoderSettings resolved;
    for (const int effort : {-1, 10}) {
        settings.effort = effort;
        EXPECT_EQ(resolveEncoderSettings(settings, ZAVRO_RGB, resolved), ZAVRO_INVALID_ARGUMENT) << effort;
    }
    settings.effort = 0;
    settings.tuning = ZAVRO_TUNING_PSNR;  // a tuning needs a level
    EXPECT_EQ(resolveEncoderSettings(settings, ZAVRO_RGB, resolved), ZAVRO_INVALID_ARGUMENT);
    settings.effort = 4;
    settings.tuning = zavro_tuning(3);
    EXPECT_EQ(resolveEncoderSettings(settings, ZAVRO_RGB, resolved), ZAVRO_INVALID_ARGUMENT);
    // -or's tuning is the default one of a level after -or.
    settings.tuning = ZAVRO_TUNING_DEFAULT;
    settings.optimise = ZAVRO_OPTIMISE_MSE;
    ASSERT_EQ(resolveEncoderSettings(settings, ZAVRO_RGB, resolved), ZAVRO_OK);
    EXPECT_TRUE(resolved.mseMode);
    EXPECT_EQ(resolved.lowContrastWeight, 0);
    EXPECT_FALSE(resolved.optimisedStream);
}

}  // namespace
}  // namespace zavro
