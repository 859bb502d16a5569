// Encoder equals decoder: every pass form of the luma encoder codes a
// greyscale crop, the decoder reads the bytes back, and both luma
// reconstructions must agree byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>

#include "encoder/luma_fixture.h"

namespace zavro::testing {
namespace {

struct RoundTripCase {
    const char* name;
    int x0, y0, width, height;  // crop of samples/camera.pgm
    LumaSettings settings;
    // Kinds (and least-squares 4x4 blocks) the pass form allows.
    std::set<int> allowedKinds;
    bool lsAllowed;
    bool unsplitAllowed;
};

// The passes through the library's stages. Plain: the defaults (-plc 500,
// -peq 57) at a quality index, optionally with another low-contrast weight
// and edge priority.
LumaSettings plain(int qualityIndex, int lowContrastWeight = 32000, int edgePriority = 43) {
    EncoderSettings e;
    e.qualityIndex = qualityIndex;
    e.lowContrastWeight = lowContrastWeight;
    e.edgePriority = edgePriority;
    return lumaPassOf(e);
}
// An orientation trial of a run whose final stream is of this variant (ZE
// with the default weight, ZA in MSE mode).
LumaSettings trial(int qualityIndex, int streamVariant) {
    EncoderSettings e;
    e.qualityIndex = qualityIndex;
    e.lowContrastWeight = streamVariant == kVariantZE ? 32000 : 0;
    e.mseMode = streamVariant == kVariantZA;
    e.orientationSearch = true;
    return lumaPassOf(e, true);
}
// The final pass of -ov and of -or (MSE mode, no low-contrast weight).
LumaSettings finalVisual(int qualityIndex) {
    EncoderSettings e;
    e.qualityIndex = qualityIndex;
    e.orientationSearch = e.optimisedStream = true;
    return lumaPassOf(e);
}
LumaSettings finalMse(int qualityIndex) {
    EncoderSettings e;
    e.qualityIndex = qualityIndex;
    e.lowContrastWeight = 0;
    e.mseMode = true;
    e.orientationSearch = e.optimisedStream = true;
    return lumaPassOf(e);
}

const std::set<int> kPlainKinds = {2, 3, 5, 6};
const std::set<int> kTrialKinds = {2, 3};
const std::set<int> kVisualKinds = {2, 3, 4, 5, 6};
const std::set<int> kMseKinds = {2, 3, 4};

// Crops: the face and camera (200, 110), grass and tripod (260, 300),
// buildings (400, 150), sky over the head (150, 40).
// A case prints as its name, so that the test's name in ctest reads
// ".../plain  # GetParam() = plain", not the bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

const RoundTripCase kCases[] = {
    {"plain_q40", 200, 110, 61, 45, plain(60), kPlainKinds, false, false},
    {"plain_q95", 260, 300, 37, 29, plain(5), kPlainKinds, false, false},
    {"plain_q5", 400, 150, 45, 33, plain(95), kPlainKinds, false, false},
    {"plain_q40_sky", 150, 40, 64, 48, plain(60), kPlainKinds, false, false},
    {"plc0", 200, 110, 37, 29, plain(60, 1, 43), kPlainKinds, false, false},
    {"peq0", 150, 40, 61, 35, plain(60, 32000, 256), kPlainKinds, false, false},
    {"peq100", 150, 40, 61, 35, plain(60, 32000, 0), kPlainKinds, false, false},
    {"plc2000_q20", 380, 180, 48, 40, plain(80, 128000, 43), kPlainKinds, false, false},
    {"trial_variant4", 200, 110, 45, 37, trial(60, 4), kTrialKinds, false, true},
    {"trial_variant0_q90", 260, 300, 37, 29, trial(10, 0), kTrialKinds, false, true},
    {"trial_sky_q20", 150, 40, 64, 32, trial(80, 4), kTrialKinds, false, true},
    {"final_ov", 200, 130, 21, 19, finalVisual(60), kVisualKinds, true, false},
    {"final_ov_sky", 150, 60, 32, 16, finalVisual(60), kVisualKinds, true, false},
    {"final_or", 250, 140, 21, 19, finalMse(70), kMseKinds, true, true},
    {"final_or_sky", 150, 40, 32, 32, finalMse(80), kMseKinds, true, true},
};

class LumaRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LumaRoundTrip, DecoderReconstructsTheEncodersPlane) {
    const RoundTripCase& c = GetParam();
    const GreyImage camera = loadPgm("samples/camera.pgm");
    ASSERT_GT(camera.width, 0);
    const GreyImage image = crop(camera, c.x0, c.y0, c.width, c.height);

    const LumaCoding encoded = encodeLuma(image, c.settings);
    // The decoder reads the variant from the header: the detail variant
    // exactly when the encoder coded low-contrast detail.
    LumaSettings decoder = c.settings;
    decoder.streamVariant = c.settings.lowContrastWeight != 0 ? 4 : 0;
    const LumaCoding decoded = decodeLuma(encoded.payload, image.width, image.height, decoder);

    ASSERT_EQ(encoded.recon.size(), decoded.recon.size());
    EXPECT_TRUE(encoded.recon == decoded.recon) << c.name;

    std::set<int> kinds;
    bool lsSeen = false;
    for (size_t i = 0; i < encoded.records.size(); ++i) {
        const MacroblockInfo& e = encoded.records[i];
        const MacroblockInfo& d = decoded.records[i];
        ASSERT_EQ(e.split, d.split) << c.name << " macroblock " << i;
        if (!e.split) {
            EXPECT_TRUE(c.unsplitAllowed) << c.name;
            EXPECT_EQ(e.mode16, d.mode16);
            continue;
        }
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(e.blockKind[q], d.blockKind[q]) << c.name << " macroblock " << i << " block " << q;
            kinds.insert(e.blockKind[q]);
            if (e.blockKind[q] != Kind4x4) continue;
            for (int j = 0; j < 4; ++j) lsSeen |= ((e.lsMask4 >> block4InBlock8(q, j)) & 1) != 0;
        }
    }
    if (std::getenv("ZAVRO_SHOW_KINDS")) {
        std::printf("%s: %zu bytes, kinds", c.name, encoded.payload.size());
        for (int k : kinds) std::printf(" %d", k);
        int unsplit = 0;
        for (const MacroblockInfo& mb : encoded.records) unsplit += mb.split ? 0 : 1;
        std::printf(" ls4 %d unsplit %d\n", int(lsSeen), unsplit);
    }
    for (int kind : kinds) {
        EXPECT_TRUE(c.allowedKinds.count(kind)) << c.name << " kind " << kind;
    }
    if (!c.lsAllowed) {
        EXPECT_FALSE(lsSeen) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(PassForms, LumaRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LumaRoundTripCases, PrintAsTheirNames) {
    for (const RoundTripCase& c : kCases) EXPECT_EQ(::testing::PrintToString(c), c.name);
}

}  // namespace
}  // namespace zavro::testing
