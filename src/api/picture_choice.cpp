/*
 * Chooses chroma layout and chroma QP by really coding the picture and pricing each result as
 * squared RGB error plus weighted bits. choosePicture runs one descending search per layout; each
 * step codes a reduced trial, takes the encoder's own reconstruction through the decoder's last
 * stages and compares it with the source pixels. The winners are written back into the caller's
 * settings, which stay unchanged until the searches have finished.
 */
#include "api/picture_choice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "api/settings.h"
#include "image/codec_error.h"
#include "image/colour.h"
#include "image/planes.h"
#include "image/thread_pool.h"

namespace zavro {

double pictureRateWeight(int32_t qualityIndex) { return 1.75 * std::exp2(double(qualityIndex - 20) / 7.0); }

// Works in place: the frame leaves here filtered and with its flips undone, so it can't be
// measured twice.
uint64_t rgbDistortion(const RgbSource& source, Frame& frame, const std::vector<uint8_t>& stream,
                       const RunControl& control) {
    // The stream's parameters as its decoder takes them from the header.
    ByteSource in(stream.data(), stream.size());
    CodingParams params;
    FrameGeometry geometry;
    if (!readStreamHeader(in, params, geometry)) fatalError(ErrorCode::CorruptStream, messages::kCorruptStream);
    ThreadPool pool(resolveThreadCount(control.threads));
    // The filter runs on the planes as they were coded, so it must come before the flips are
    // undone.
    runPostFilter(frame.picture, frame.maps, params, false, &pool);
    undoLumaFlips(frame.picture, geometry, params);
    undoChromaFlips(frame.picture, geometry, params);
    const size_t pw = size_t(geometry.paddedWidth), ph = size_t(geometry.paddedHeight);
    const size_t w = size_t(source.width), h = size_t(source.height);
    // Sized for the padded planes, though the visible rows are read back packed, 3 * w bytes
    // apart.
    std::vector<uint8_t> rgb(3 * geometry.planeSize());
    if (params.fullChroma)
        yccToRgb444(frame.picture.luma.data, rgb.data(), pw, ph, w, h, &pool);
    else
        yccToRgb420(frame.picture.luma.data, rgb.data(), pw, ph, w, h, &pool);
    uint64_t sum = 0;
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* original = source.pixels + r * source.stride;
        const uint8_t* decoded = rgb.data() + 3 * w * r;
        for (size_t c = 0; c < w; ++c)
            for (size_t k = 0; k < 3; ++k) {
                // The source advances by its own step, so a fourth byte per pixel is never
                // compared.
                const int64_t d = int64_t(original[source.step * c + k]) - int64_t(decoded[3 * c + k]);
                sum += uint64_t(d * d);
            }
    }
    return sum;
}

EncoderSettings pictureTrialSettings(const EncoderSettings& settings) {
    EncoderSettings trial = settings;
    trial.orientationSearch = false;
    trial.optimisedStream = false;
    trial.search = kNoSearch;
    trial.search.modes16 = !settings.quickChoices;
    trial.chooseLayout = trial.chooseChromaQp = false;
    return trial;
}

double pictureCost(const RgbSource& source, const PlanarOf& planarOf, const EncoderSettings& trial,
                   const RunControl& control) {
    RunControl quiet = control;
    quiet.progress = {};
    ByteSink sink;
    Frame frame = compressPicture(planarOf(trial.fullChroma), trial, quiet, sink);
    // Bytes become bits here: at quality index 20 a 1000-byte stream adds 1.75 * 8000 = 14000.
    return double(rgbDistortion(source, frame, sink.bytes, quiet)) +
           pictureRateWeight(trial.qualityIndex) * 8.0 * double(sink.bytes.size());
}

namespace {

// A layout's chroma QP of least cost and that cost.
struct LayoutChoice {
    int32_t chromaQp = 0;
    double cost = 0;
};

// The chroma QP search of one layout (see choosePicture).
LayoutChoice chooseChromaQp(const RgbSource& source, const PlanarOf& planarOf, const EncoderSettings& settings,
                            bool layout, const RunControl& control) {
    EncoderSettings trial = pictureTrialSettings(settings);
    trial.fullChroma = layout;
    // Each call overwrites the one shared trial, so the calls within a search must run one after
    // the other.
    const auto cost = [&](int32_t chromaQp) {
        trial.chromaQp = chromaQp;
        return pictureCost(source, planarOf, trial, control);
    };
    const int32_t start =
        settings.chromaQpGiven ? settings.chromaQp : tableChromaQp(settings.mseMode, layout, settings.qualityIndex);
    LayoutChoice choice{start, cost(start)};
    if (!settings.chooseChromaQp) return choice;
    for (const int32_t step : {4, 2}) {
        for (const int32_t direction : {-1, 1}) {
            bool moved = false;
            for (;;) {
                const int32_t next = choice.chromaQp + direction * step;
                // The limit of 16 counts from the start, not from the best so far: a start of 30
                // can reach 14 to 46 over both step sizes.
                if (next < 0 || next > 80 || std::abs(next - start) > 16) break;
                const double c = cost(next);
                // An equal cost also stops the walk, so a tie keeps the value found earlier.
                if (!(c < choice.cost)) break;
                choice = {next, c};
                moved = true;
            }
            // After a move the opposite direction would begin at a value already found worse: from
            // 30 to 26, a step back is 30 again.
            if (moved) break;
        }
    }
    return choice;
}

}  // namespace

void choosePicture(const RgbSource& source, const PlanarOf& planarOf, EncoderSettings& settings,
                   const RunControl& control) {
    if (!settings.chooseLayout) {
        settings.chromaQp = chooseChromaQp(source, planarOf, settings, settings.fullChroma, control).chromaQp;
        return;
    }
    // The two layouts' searches side by side (each trial then on one
    // thread); the results are the same as one after the other.
    std::array<LayoutChoice, 2> choices{};
    RunControl one = control;
    one.threads = 1;
    ThreadPool pool(std::min(resolveThreadCount(control.threads), 2));
    // With two threads planarOf is called from both tasks at once and must allow that. Each task
    // writes only its own slot of choices.
    pool.parallelFor(2, [&](size_t k) {
        choices[k] = chooseChromaQp(source, planarOf, settings, k == 1, pool.threadCount() > 1 ? one : control);
    });
    // Equal costs keep layout 0, the one without full chroma.
    const size_t chosen = choices[1].cost < choices[0].cost ? 1 : 0;
    settings.fullChroma = chosen == 1;
    settings.chromaQp = choices[chosen].chromaQp;
}

}  // namespace zavro
