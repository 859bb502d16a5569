#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "api/codec_run.h"
#include "api/memory_budget.h"
#include "api/settings.h"
#include "app/compress_options.h"
#include "app/driver.h"
#include "app/pnm_planar.h"
#include "encoder/luma_mode_choice.h"
#include "image/codec_error.h"
#include "image/intra_modes.h"
#include "image/test_files.h"
#include "syntax/chroma_layer.h"
#include "syntax/luma_layer.h"
#include "vectors/vector_list.h"

namespace zavro {
namespace {

using testing::fileWith;

std::string vectorPath(const std::string& name) {
    return std::string(ZAVRO_SOURCE_DIR) + "/tests/vectors/encode/" + name;
}

// The encoder's final values for the program's options and an input.
EncoderSettings resolvedFor(const CompressSettings& options, zavro_pixel_format format) {
    EncoderSettings resolved;
    EXPECT_EQ(resolveEncoderSettings(encodeSettingsFor(options), format, resolved), ZAVRO_OK);
    return resolved;
}

// The options of every encode vector, through the library's settings, give
// the header its stream starts with.
TEST(CodecRun, EncodeVectorHeadersFollowFromTheOptions) {
    for (const auto& v : vectors::kEncodeVectors) {
        const auto parsed = testing::compressSettingsFor(v.options);
        ASSERT_TRUE(parsed.has_value()) << v.stream;
        const CompressSettings& options = *parsed;

        const std::string stream = testing::readFile(vectorPath(v.stream));
        ASSERT_GE(stream.size(), 9u);
        auto input = fileWith(testing::readFile(vectorPath(v.input)));
        const CompressInput read = readCompressInput(options, input.get());
        const EncoderSettings settings = resolvedFor(options, read.view.format);
        const PlanarImage image =
            options.rawInput ? testing::rawToPlanar(read.raw) : testing::pnmToPlanar(read.pnm, settings.fullChroma);
        const CodingParams params = codingParamsOf(settings, image.grayscale, image.fullChroma);
        const FrameGeometry geometry = FrameGeometry::of(image.width, image.height, image.fullChroma);
        // The choice of the orientation search, when there is one.
        const int orientation = settings.orientationSearch ? stream[2] & 15 : 0;
        const StreamHeaderBytes header = headerBytes(streamHeaderOf(params, geometry, orientation));
        EXPECT_EQ(std::string(header.begin(), header.end()), stream.substr(0, 9)) << v.stream;
    }
}

// The macroblock syntax codes a split flag when the pass is of the base
// variant (hasSplitFlag), and a chroma position is flat where the pass infers
// flat positions (infersFlatChroma: not mseMode, not a trial): the decoder's
// rules, which the encoder's walk follows. The encoder used to decide both
// by the low-contrast weight (the 16x16 candidate and split flag without
// one, flat chroma with one). The two agree in every pass of every encode
// the library accepts (every optimise mode, effort level, tuning and weight,
// grey and colour): in its orientation trials, and in its final pass, whose
// header carries the variant and the MSE flag to the decoder.
TEST(CodecRun, EveryPassFollowsTheDecodersRulesAsTheLowContrastWeightDid) {
    for (const zavro_pixel_format format : {ZAVRO_GREY, ZAVRO_RGB})
        for (const zavro_optimise optimise : {ZAVRO_OPTIMISE_NONE, ZAVRO_OPTIMISE_VISUAL, ZAVRO_OPTIMISE_MSE})
            for (int effort = 0; effort <= 9; ++effort)
                for (const zavro_tuning tuning : {ZAVRO_TUNING_DEFAULT, ZAVRO_TUNING_VISUAL, ZAVRO_TUNING_PSNR})
                    for (const int lowContrast : {-3, 0, 1, 500, 9999}) {
                        zavro_encode_settings options;
                        zavro_encode_settings_init(&options);
                        options.optimise = optimise;
                        options.effort = effort;
                        options.tuning = tuning;
                        options.low_contrast = lowContrast;
                        EncoderSettings settings;
                        const zavro_status status = resolveEncoderSettings(options, format, settings);
                        // A tuning needs an effort level; the format's own encoder takes every weight.
                        if (effort == 0 && tuning == ZAVRO_TUNING_DEFAULT) {
                            ASSERT_EQ(status, ZAVRO_OK);
                        }
                        if (status != ZAVRO_OK) continue;
                        const std::string name = "format " + std::to_string(format) + " optimise " +
                                                 std::to_string(optimise) + " effort " + std::to_string(effort) +
                                                 " tuning " + std::to_string(tuning) + " -plc " +
                                                 std::to_string(lowContrast);
                        const CodingParams final = codingParamsOf(settings, format == ZAVRO_GREY, settings.fullChroma);
                        const CodingParams trial = trialParamsOf(final);
                        EXPECT_TRUE(hasSplitFlag(trial)) << name;
                        EXPECT_FALSE(infersFlatChroma(trial)) << name;
                        EXPECT_EQ(trial.lowContrastWeight, 0) << name;
                        EXPECT_EQ(hasSplitFlag(final), final.lowContrastWeight == 0) << name;
                        EXPECT_EQ(infersFlatChroma(final), final.lowContrastWeight != 0) << name;
                        // What the decoder reads from the stream's header.
                        const StreamHeaderBytes bytes =
                            headerBytes(streamHeaderOf(final, FrameGeometry::of(24, 24, final.fullChroma != 0), 0));
                        ByteSource in(bytes.data(), bytes.size());
                        CodingParams read;
                        FrameGeometry geometry;
                        ASSERT_TRUE(readStreamHeader(in, read, geometry)) << name;
                        EXPECT_EQ(hasSplitFlag(read), final.lowContrastWeight == 0) << name;
                        EXPECT_EQ(infersFlatChroma(read), final.lowContrastWeight != 0) << name;
                    }
}

// A PNM of w x h (grey or RGB) with texture that leans one way (so the
// orientations differ), flat areas, edges and noise.
std::string texturedPnm(int w, int h, bool colour) {
    std::string out = std::string(colour ? "P6 " : "P5 ") + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    uint32_t state = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = int((state >> 16) % 9) - 4;
            const int stripes = ((x + 2 * y) / 5) % 2 ? 40 : 0;
            const int base = x < w / 3 ? 60 : x < 2 * w / 3 ? 90 + stripes : 30 + 3 * y + x;
            const int v = std::clamp(base + noise, 0, 255);
            out += char(v);
            if (colour) {
                out += char(std::clamp(255 - v + (y > h / 2 ? 30 : 0), 0, 255));
                out += char(std::clamp(v / 2 + 4 * (x / 8), 0, 255));
            }
        }
    return out;
}

// Golden streams of whole compressions through the library's sequence (the
// options resolved as the program resolves them, then compressPicture), one
// for each form of pass: plain at two qualities and without the
// low-contrast weight, -ov, -or (MSE mode, variant ZA) at two qualities,
// full chroma, greyscale. Computed once from the encoder that gives every
// encode conformance vector. A pass given another parameter (QP, weight,
// edge priority, mseMode, optimised flag, the trials' parameters when they
// change the search's choice) writes another stream. The headers of two are
// worked out by hand.
TEST(CodecRun, GoldenStreamsOfEachPass) {
    struct Case {
        bool colour;
        std::vector<std::string> options;
        uint64_t stream;
    };
    const Case cases[] = {
        {true, {}, 0x7d9aad5ff13f18d8u},
        {true, {"-q", "80"}, 0xd80db70ff4292e01u},
        {true, {"-q", "20", "-plc", "0"}, 0x1367aaf2c31fba8fu},
        {true, {"-ov"}, 0x64ca344266ebe1c5u},
        {true, {"-or"}, 0x742e1577a9ba2824u},
        {true, {"-or", "-q", "75"}, 0x13e88c51282f63b9u},
        {true, {"-ac"}, 0x4bafffc8d9cedb4eu},
        {true, {"-ov", "-ac"}, 0x0b339438354cf982u},
        {false, {}, 0x34c2b3a18ca3964cu},
        {false, {"-ov"}, 0x6ff474303934c468u},
        {false, {"-or", "-q", "30"}, 0xd0fc9408cf259114u},
    };
    for (const Case& c : cases) {
        std::string label = c.colour ? "colour" : "grey";
        for (const std::string& o : c.options) label += " " + o;
        SCOPED_TRACE(label);
        const auto parsed = testing::compressSettingsFor(c.options);
        ASSERT_TRUE(parsed.has_value());
        const EncoderSettings settings = resolvedFor(*parsed, c.colour ? ZAVRO_RGB : ZAVRO_GREY);
        auto file = fileWith(texturedPnm(72, 40, c.colour));
        const PlanarImage image = testing::readPnmImage(file.get(), settings.fullChroma);
        ByteSink out;
        compressPicture(image, settings, RunControl{}, out);
        ASSERT_GE(out.bytes.size(), 9u);
        EXPECT_EQ(testing::fnv1a(out.bytes), c.stream)
            << std::hex << "0x" << testing::fnv1a(out.bytes) << "u";
        if (c.colour && c.options.empty()) {
            // "ZE", plain, quality index 60, chromaQp 54 (its table entry),
            // 72 x 40.
            const StreamHeaderBytes expected = {0x5A, 0x45, 0x00, 60, 54, 0, 72, 0, 40};
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.bytes.begin()));
        }
        if (!c.colour && c.options.size() == 3) {
            // "ZA", optimised | MSE | the chosen orientation, grey | quality
            // index 70 (quality 30).
            EXPECT_EQ(out.bytes[0], 0x5A);
            EXPECT_EQ(out.bytes[1], 0x41);
            EXPECT_EQ(out.bytes[2] & 0xF0, 0x30);
            EXPECT_EQ(out.bytes[3], 0x80 | 70);
        }
    }
}

TEST(CodecRun, SourcesArePaddedVariants) {
    auto file = fileWith("P5 3 2 255\nabcdef");
    const PlanarImage image = testing::readPnmImage(file.get(), false);
    const FrameGeometry geometry = FrameGeometry::of(image.width, image.height, image.fullChroma);
    const auto one = prepareSources(geometry, image, false);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].size(), 3u * 256);
    EXPECT_EQ(one[0][0], 'a');
    EXPECT_EQ(one[0][15], 'c');
    EXPECT_EQ(one[0][255], 'f');
    const auto four = prepareSources(geometry, image, true);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[3][0], 'f');
    EXPECT_EQ(four[1][0], 'd');
    EXPECT_EQ(four[2][0], 'c');
}

// Fewer orientation trials side by side, as a tight budget asks for, give
// the stream of one thread and of all four at once.
TEST(CodecRun, OrientationTrialsSideBySideGiveTheSameStream) {
    for (const bool colour : {true, false}) {
        PlanarImage image;
        image.width = 40;
        image.height = 16;
        image.grayscale = !colour;
        image.samples.resize(image.lumaSize() + 2 * image.chromaSize());
        for (size_t i = 0; i < image.samples.size(); ++i)
            image.samples[i] = uint8_t((i * 7) ^ (i / 40 * 13) ^ (i % 5 * 40));
        {
            const bool mse = !colour;
            EncoderSettings settings;
            settings.orientationSearch = settings.optimisedStream = true;
            settings.mseMode = mse;
            settings.lowContrastWeight = mse ? 0 : 32000;
            RunControl control;
            control.threads = 1;
            ByteSink one;
            compressPicture(image, settings, control, one);
            for (int side = 1; side <= 4; ++side) {
                control.threads = 4;
                control.trialsSideBySide = side;
                ByteSink sink;
                compressPicture(image, settings, control, sink);
                EXPECT_EQ(sink.bytes, one.bytes) << colour << mse << " " << side;
            }
        }
    }
}

// The need of an optimised compression on several threads counts the copies
// of the picture and maps of the trials run side by side, and the budget runs fewer of them
// rather than refusing the run.
TEST(CodecRun, BudgetSetsTheTrialsSideBySide) {
    EncoderSettings optimised;
    optimised.orientationSearch = optimised.optimisedStream = true;
    optimised.search = kFullSearch;
    const int w = 1024, h = 768;
    const InputLayout rgb = InputLayout::Rgb;
    const uint64_t p = 1024 * 768;
    const uint64_t copy = 4 * p + (p / 256) * sizeof(MacroblockInfo) + (p / 4 / 64) * sizeof(ChromaBlockInfo);
    std::vector<uint64_t> need;
    for (int side = 1; side <= 4; ++side) need.push_back(compressMemoryNeed(optimised, w, h, rgb, 4, side));
    for (int side = 2; side <= 4; ++side)
        EXPECT_EQ(need[size_t(side - 1)] - need[0],
                  uint64_t(side - 1) * copy + uint64_t(side) * kPassWorkBytes -
                      uint64_t(kModeTrialSlots) * kModeTrialBytes);
    // The mode trials' slots, at every thread count.
    EXPECT_EQ(need[0], compressMemoryNeed(optimised, w, h, rgb, 1, 1));
    EncoderSettings estimated = optimised;
    estimated.search.measuredRates = false;
    EXPECT_EQ(need[0] - compressMemoryNeed(estimated, w, h, rgb, 4, 1), uint64_t(kModeTrialSlots) * kModeTrialBytes);
    for (int side = 1; side <= 4; ++side) {
        EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, need[size_t(side - 1)]), side);
        EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, need[size_t(side - 1)] + copy - 1),
                  side);
    }
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, 0), 4);    // no budget known
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 2, 0), 2);    // two threads
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 15, 0), 4);   // four trials
    EXPECT_EQ(orientationTrialsSideBySide(optimised, w, h, rgb, 4, need[0] - 1), 1);
    EXPECT_EQ(requireCompressMemory(optimised, w, h, rgb, 4, need[1]), 2);
    EXPECT_THROW(requireCompressMemory(optimised, w, h, rgb, 4, need[0] - 1), CodecError);
    EncoderSettings plain;
    EXPECT_EQ(compressMemoryNeed(plain, w, h, rgb, 4, 4), compressMemoryNeed(plain, w, h, rgb));
}

}  // namespace
}  // namespace zavro
