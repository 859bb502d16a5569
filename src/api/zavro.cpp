// The public C interface over the library's sequences. Every entry point
// catches what the sequences throw and returns it as a status; nothing
// crosses the C boundary but values.
#include "zavro/zavro.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "api/codec_run.h"
#include "api/picture_choice.h"
#include "api/settings.h"
#include "api/status.h"
#include "bitstream/qp_tables.h"
#include "image/codec_error.h"
#include "image/colour.h"
#include "image/thread_pool.h"

namespace zavro {
namespace {

#define ZAVRO_STRINGIFY2(x) #x
#define ZAVRO_STRINGIFY(x) ZAVRO_STRINGIFY2(x)
constexpr const char* kVersion = ZAVRO_STRINGIFY(ZAVRO_VERSION_MAJOR) "." ZAVRO_STRINGIFY(
    ZAVRO_VERSION_MINOR) "." ZAVRO_STRINGIFY(ZAVRO_VERSION_PATCH);

// One table names every status and the library's error behind it; the
// program prints these texts.
struct StatusText {
    zavro_status status;
    const char* message;
    std::optional<ErrorCode> code;  // the CodecError it reports (none for OK and INTERNAL)
};
constexpr StatusText kStatusTexts[] = {
    {ZAVRO_OK, "Success.", std::nullopt},
    {ZAVRO_INVALID_ARGUMENT, messages::kInvalidArgument, ErrorCode::InvalidArgument},
    {ZAVRO_CORRUPT_STREAM, messages::kCorruptStream, ErrorCode::CorruptStream},
    {ZAVRO_FULL_CHROMA_OUTPUT, messages::kFullChromaOutput, ErrorCode::FullChromaOutput},
    {ZAVRO_FULL_CHROMA_NEEDS_COLOUR, messages::kFullChromaNeedsPpm, ErrorCode::FullChromaNeedsColour},
    {ZAVRO_IMAGE_TOO_LARGE, messages::kImageTooLarge, ErrorCode::ImageTooLarge},
    {ZAVRO_INVALID_SIZE, messages::kInvalidSize, ErrorCode::InvalidSize},
    {ZAVRO_OUT_OF_MEMORY, messages::kOutOfMemory, ErrorCode::OutOfMemory},
    {ZAVRO_CANCELLED, messages::kCancelled, ErrorCode::Cancelled},
    {ZAVRO_INTERNAL_ERROR, "Internal error.", std::nullopt},
    {ZAVRO_TOO_MANY_PIXELS, messages::kTooManyPixels, ErrorCode::TooManyPixels},
    {ZAVRO_NOT_OPAQUE, messages::kNotOpaque, std::nullopt},
};

// Runs `body`, turning whatever it throws into a status.
template <typename Body>
zavro_status guarded(Body&& body) {
    try {
        return body();
    } catch (const CodecError& error) {
        return statusOf(error.code);
    } catch (const std::bad_alloc&) {
        return ZAVRO_OUT_OF_MEMORY;
    } catch (const std::length_error&) {
        return ZAVRO_OUT_OF_MEMORY;
    } catch (...) {
        return ZAVRO_INTERNAL_ERROR;
    }
}

// --- encoding ------------------------------------------------------------

// The value a caller stored in an enumeration field: C lets any int stand
// there, so it is read as an int and checked before the field is used.
template <typename Enum>
int storedValue(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

bool validFormat(int format) { return format >= ZAVRO_GREY && format <= ZAVRO_RGBA; }

bool interleavedColour(zavro_pixel_format format) { return format == ZAVRO_RGB || format == ZAVRO_RGBA; }

int32_t lowContrastWeightOf(int value) {
    const int64_t weight = int64_t{value} * 64;
    if (weight <= 0) return 1;
    return int32_t(std::min<int64_t>(weight, std::numeric_limits<int32_t>::max()));
}

InputLayout layoutOf(zavro_pixel_format format) {
    switch (format) {
    case ZAVRO_GREY: return InputLayout::Grey;
    case ZAVRO_RGB: return InputLayout::Rgb;
    case ZAVRO_RGBA: return InputLayout::Rgba;
    case ZAVRO_YUV420: return InputLayout::Planar420;
    case ZAVRO_YUV444: return InputLayout::Planar444;
    }
    return InputLayout::Grey;
}

// Bytes of one row of each plane of a width x height image.
void rowBytes(zavro_pixel_format format, size_t width, size_t rows[3], size_t& planes) {
    rows[0] = format == ZAVRO_RGB ? 3 * width : format == ZAVRO_RGBA ? 4 * width : width;
    rows[1] = rows[2] = format == ZAVRO_YUV420 ? (width + 1) / 2 : width;
    planes = format == ZAVRO_GREY || interleavedColour(format) ? 1 : 3;
}

zavro_status checkImage(const zavro_image& image) {
    if (!validFormat(storedValue(image.format))) return ZAVRO_INVALID_ARGUMENT;
    if (image.width < 0 || image.height < 0) return ZAVRO_INVALID_SIZE;
    if (!imageSizeFits(image.width, image.height)) return ZAVRO_IMAGE_TOO_LARGE;
    if (image.width == 0 || image.height == 0) return ZAVRO_OK;
    size_t rows[3], planes = 0;
    rowBytes(image.format, size_t(image.width), rows, planes);
    for (size_t p = 0; p < planes; ++p) {
        if (image.planes[p] == nullptr || image.strides[p] < rows[p]) return ZAVRO_INVALID_ARGUMENT;
    }
    return ZAVRO_OK;
}

// Whether every alpha sample of an RGBA image (checked) is 255.
bool opaque(const zavro_image& image) {
    for (size_t r = 0; r < size_t(image.height); ++r) {
        const uint8_t* row = image.planes[0] + r * image.strides[0];
        for (size_t c = 0; c < size_t(image.width); ++c)
            if (row[4 * c + 3] != 255) return false;
    }
    return true;
}

// Copies `rows` rows of `row` bytes from a strided plane to packed storage.
void copyRows(const uint8_t* from, size_t stride, size_t row, size_t rows, uint8_t* to) {
    for (size_t r = 0; r < rows; ++r) std::memcpy(to + r * row, from + r * stride, row);
}

// The image as the encoder's planar image (the caller's image was checked).
PlanarImage planarOf(const zavro_image& image, bool fullChroma) {
    if (image.format == ZAVRO_RGBA) {
        // The alpha (all 255) dropped: packed RGB rows.
        const size_t w = size_t(image.width), h = size_t(image.height);
        std::vector<uint8_t> rgb(3 * w * h);
        for (size_t r = 0; r < h; ++r) {
            const uint8_t* from = image.planes[0] + r * image.strides[0];
            uint8_t* to = rgb.data() + 3 * w * r;
            for (size_t c = 0; c < w; ++c) std::memcpy(to + 3 * c, from + 4 * c, 3);
        }
        return planarFromInterleaved(rgb.data(), 3 * w, image.width, image.height, true, fullChroma);
    }
    if (image.format == ZAVRO_GREY || image.format == ZAVRO_RGB)
        return planarFromInterleaved(image.planes[0], image.strides[0], image.width, image.height,
                                     image.format == ZAVRO_RGB, fullChroma);
    PlanarImage planar;
    planar.width = image.width;
    planar.height = image.height;
    planar.fullChroma = fullChroma;
    planar.samples.assign(planar.lumaSize() + 2 * planar.chromaSize(), 0);
    const size_t w = size_t(image.width), h = size_t(image.height);
    if (w == 0 || h == 0) return planar;
    // Y, Cb, Cr planes as they are.
    uint8_t* out = planar.samples.data();
    const size_t cw = visibleChromaWidth(w, fullChroma);
    const size_t ch = visibleChromaHeight(h, fullChroma);
    copyRows(image.planes[0], image.strides[0], w, h, out);
    copyRows(image.planes[1], image.strides[1], cw, ch, out + w * h);
    copyRows(image.planes[2], image.strides[2], cw, ch, out + w * h + cw * ch);
    return planar;
}

int threadCount(int requested) { return requested; }

// The units of an encode's steps in the progress the caller sees, in
// proportion to their time: an orientation trial codes a plane as a plain
// pass does, while the final pass of an optimised encode refines its levels
// and takes far longer (measured at -j 1 on photographs of 0.24 and 0.96
// megapixels: the final luma pass 6 to 10 times all eight trials together,
// the final chroma pass about a quarter of the luma's).
struct RunPlan {
    int64_t trial = 100;   // one orientation trial, or one plane of a plain pass
    int64_t luma = 100;    // the luma plane of the pass that is written
    int64_t chroma = 100;  // its chroma planes
    int64_t total = 0;     // the whole run; 0: the stages' reports as they are
};

// A part of a run as the stages report it: one step, or trials coded side
// by side ("orientation trials 1-4 of 8", reported beside "5-8 of 8").
struct RunPart {
    std::string phase;  // what the side-by-side parts share; else the step
    int64_t units = 0;  // of this part
    int64_t phaseUnits = 0;
};

RunPart partOf(const std::string& step, const RunPlan& plan) {
    RunPart part{step};
    int first = 0, last = 0, of = 0;
    const size_t at = step.find("orientation trial");
    if (at != std::string::npos &&
        std::sscanf(step.c_str() + at, "orientation trials %d-%d of %d", &first, &last, &of) == 3 &&
        first >= 1 && last >= first && of >= last) {
        part.phase = step.substr(0, at) + "orientation trials of " + std::to_string(of);
        part.units = (last - first + 1) * plan.trial;
        part.phaseUnits = of * plan.trial;
        return part;
    }
    const bool chroma = step.size() >= 13 && step.compare(step.size() - 13, 13, "coding chroma") == 0;
    part.units = part.phaseUnits = at != std::string::npos ? plan.trial : chroma ? plan.chroma : plan.luma;
    return part;
}

// The caller's progress of a whole run. The stages report each step's own
// done of total; the caller gets the run's, in the plan's units, so that one
// fraction (and one estimate of the time left) covers the run: a phase ends
// when the next begins (counted whole even where a part of it ran on other
// threads and reported nothing), and done never goes back. Without a plan
// the stages' reports go as they are (a decode, whose one long step is its
// run).
StepProgress progressOf(zavro_progress_callback callback, void* user, const RunPlan& plan = {}) {
    if (callback == nullptr) return {};
    if (plan.total <= 0) {
        return [callback, user](const std::string& step, int done, int total) {
            return callback(user, step.c_str(), done, total) != 0;
        };
    }
    struct Run {
        std::string phase;
        int64_t phaseUnits = 0;
        int64_t finished = 0;                   // units of the phases before this one
        std::map<std::string, int64_t> parts;  // units done of each part of this phase
        int64_t reported = 0;
    };
    auto run = std::make_shared<Run>();
    return [callback, user, run, plan](const std::string& step, int done, int total) {
        const RunPart part = partOf(step, plan);
        if (part.phase != run->phase) {
            run->finished += run->phaseUnits;
            run->phase = part.phase;
            run->phaseUnits = part.phaseUnits;
            run->parts.clear();
        }
        if (total > 0) run->parts[step] = part.units * std::clamp(done, 0, total) / total;
        int64_t units = run->finished;
        for (const auto& [name, partUnits] : run->parts) units += partUnits;
        run->reported = std::clamp(units, run->reported, plan.total);
        return callback(user, step.c_str(), int(run->reported), int(plan.total)) != 0;
    };
}


bool hasRateTarget(const zavro_encode_settings& s) { return s.target_size != 0 || s.target_bpp != 0; }

// Streams an encode holds at once: its own, or with a rate target the best
// so far, quality 0's and the probe's.
int streamsHeld(const zavro_encode_settings& s) { return hasRateTarget(s) ? 3 : 1; }

// Encodes of a rate search at most: ceil(log2(102)) (see encodeForTarget).
constexpr int64_t kMaxRateProbes = 7;

// The plan of an encode: each plane coded once; with the orientation search
// its trials (four a plane) first and a final pass that refines its levels;
// a rate target's probes at their most.
RunPlan encodePlan(const EncoderSettings& resolved, zavro_pixel_format format,
                   const zavro_encode_settings& settings) {
    RunPlan plan;
    const bool grey = format == ZAVRO_GREY;
    if (resolved.orientationSearch) {
        plan.luma = 60 * plan.trial;
        plan.chroma = 15 * plan.trial;
    }
    const int64_t probe = (resolved.orientationSearch ? (grey ? 4 : 8) * plan.trial : 0) + plan.luma +
                          (grey ? 0 : plan.chroma);
    plan.total = probe * (hasRateTarget(settings) ? kMaxRateProbes : 1);
    return plan;
}

// Whether a stream of `size` bytes for `pixels` pixels meets the rate target.
bool meetsRateTarget(const zavro_encode_settings& s, uint64_t size, uint64_t pixels) {
    if (s.target_size != 0 && size > s.target_size) return false;
    // 8 x size / pixels <= bpp; both sides exact in a double for any stream
    // and image the library can make.
    if (s.target_bpp != 0 && !(double(size) * 8.0 <= s.target_bpp * double(pixels))) return false;
    return true;
}

// The settings the memory budget is taken for: a layout left to choose as
// 4:4:4, the larger. The choice's trials (one plain pass, then a decode)
// need less than the final pass they come before.
EncoderSettings budgeted(const EncoderSettings& resolved) {
    EncoderSettings b = resolved;
    b.fullChroma = resolved.fullChroma || resolved.chooseLayout;
    return b;
}

// One encode of the image at the settings' quality.
std::vector<uint8_t> encodeAt(const zavro_image& image, const zavro_encode_settings& settings,
                              zavro_pixel_format format, const RunControl& control) {
    EncoderSettings resolved;
    const zavro_status status = resolveEncoderSettings(settings, format, resolved);
    if (status != ZAVRO_OK) fatalError(ErrorCode::InvalidArgument, messages::kInvalidArgument);
    if (resolved.chooseLayout || resolved.chooseChromaQp) {
        const RgbSource source{image.planes[0], image.strides[0], image.format == ZAVRO_RGBA ? 4u : 3u,
                               image.width, image.height};
        choosePicture(source, [&](bool fullChroma) { return planarOf(image, fullChroma); }, resolved, control);
    }
    ByteSink sink;
    const PlanarImage planar = planarOf(image, resolved.fullChroma);
    // Under an address-space limit the stream's room is taken before the
    // work, as the memory check counted it; untouched, it costs no memory.
    if (control.addressSpaceAvailable != 0)
        sink.bytes.reserve(size_t(streamAllowanceBytes(planar.width, planar.height, planar.grayscale,
                                                       planar.fullChroma)));
    compressPicture(planar, resolved, control, sink);
    return std::move(sink.bytes);
}

// The stream of the settings' quality or, with a rate target, of the best
// quality that meets it: bisection over 0..100 between a quality known to
// fit (low) and one known not to (high); the virtual bounds -1 and 101 make
// every quality a candidate, so at most ceil(log2(102)) = 7 real encodes.
// Where the size does not grow with the quality the search still ends on a
// quality that fits with the next one up too large. Each probe's progress
// steps start "quality Q, probe N: ".
std::vector<uint8_t> encodeForTarget(const zavro_image& image, const zavro_encode_settings& settings,
                                     zavro_pixel_format format, const RunControl& control,
                                     zavro_encode_outcome& outcome) {
    outcome.quality = settings.quality;
    outcome.encodes = 1;
    if (!hasRateTarget(settings)) return encodeAt(image, settings, format, control);
    const uint64_t pixels = uint64_t(image.width) * uint64_t(image.height);
    zavro_encode_settings probe = settings;
    RunControl probeControl = control;
    std::vector<uint8_t> best, smallest;  // smallest: quality 0's stream when it does not fit
    int low = -1, high = 101;
    outcome.encodes = 0;
    while (high - low > 1) {
        const int quality = (low + high) / 2;
        ++outcome.encodes;
        probe.quality = quality;
        if (control.progress) {
            const std::string prefix =
                "quality " + std::to_string(quality) + ", probe " + std::to_string(outcome.encodes) + ": ";
            probeControl.progress = [&control, prefix](const std::string& step, int done, int total) {
                return control.progress(prefix + step, done, total);
            };
        }
        std::vector<uint8_t> stream = encodeAt(image, probe, format, probeControl);
        if (meetsRateTarget(settings, stream.size(), pixels)) {
            low = quality;
            best = std::move(stream);
        } else {
            high = quality;
            if (quality == 0) smallest = std::move(stream);
        }
    }
    if (low >= 0) {
        outcome.quality = low;
        return best;
    }
    outcome.quality = 0;
    outcome.target_missed = 1;
    return smallest;
}

// --- decoding ------------------------------------------------------------

// Storage behind the planes of a decoded image.
struct ImageStorage {
    DecodedPicture decoded;
    BlockMaps maps;  // of the decode, freed with the planes
    ZeroedVector<uint8_t> pixels;  // zero pages, written row by row
};

// The interleaved format of an RGB or RGBA output, or of a natural one.
int interleavedFormatOf(const DecodedPicture& s, int format) {
    if (format == ZAVRO_FORMAT_NATURAL) format = s.params.grayscale ? ZAVRO_GREY : ZAVRO_RGB;
    if (format == ZAVRO_YUV420 && s.params.grayscale) format = ZAVRO_GREY;
    return format;
}

// Rows [first, first + rows) of the picture as interleaved RGB (format RGB)
// or RGBA, the first at `out` and each row `stride` bytes after the one
// before (at least 3 or 4 bytes a pixel).
void convertRows(const DecodedPicture& s, int format, size_t first, size_t rows, uint8_t* out, size_t stride,
                 ColourRowScratch& scratch) {
    const size_t pw = size_t(s.geometry.paddedWidth), ph = size_t(s.geometry.paddedHeight);
    const size_t w = size_t(s.geometry.width), h = size_t(s.geometry.height);
    const uint8_t* luma = s.picture.luma.data;
    if (s.params.grayscale) {
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < w; ++c) std::memset(out + r * stride + 3 * c, luma[(first + r) * pw + c], 3);
    } else if (s.params.fullChroma) {
        yccToRgb444Rows(luma, out, stride, pw, ph, w, first, rows);
    } else {
        yccToRgb420Rows(luma, out, stride, pw, ph, w, h, first, rows, scratch);
    }
    if (format != ZAVRO_RGBA) return;
    // Widened in place from the last pixel back: pixel i moves from 3i to
    // 4i, never over a pixel still to move.
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* px = out + r * stride;
        for (size_t i = w; i-- > 0;) {
            const uint8_t red = px[3 * i], green = px[3 * i + 1], blue = px[3 * i + 2];
            px[4 * i] = red;
            px[4 * i + 1] = green;
            px[4 * i + 2] = blue;
            px[4 * i + 3] = 255;
        }
    }
}

// Bands [firstBand, endBand) of kColourBandRows rows converted side by
// side, band b at out + (b - firstBand) x kColourBandRows x stride.
void convertBands(const DecodedPicture& s, int format, size_t firstBand, size_t endBand, uint8_t* out,
                  size_t stride, ThreadPool& pool) {
    const size_t h = size_t(s.geometry.height);
    const size_t bands = endBand - firstBand;
    const size_t tasks = std::min(bands, kMaxColourTasks);
    parallelFor(&pool, tasks, [&](size_t task) {
        ColourRowScratch scratch(size_t(s.geometry.paddedWidth));
        for (size_t b = firstBand + task; b < endBand; b += tasks) {
            const size_t first = b * kColourBandRows;
            convertRows(s, format, first, std::min(kColourBandRows, h - first),
                        out + (b - firstBand) * kColourBandRows * stride, stride, scratch);
        }
    });
}

void fillOutput(ImageStorage& storage, int format, int threads, zavro_image& out) {
    DecodedPicture& s = storage.decoded;
    const size_t pw = size_t(s.geometry.paddedWidth);
    const size_t w = size_t(s.geometry.width), h = size_t(s.geometry.height);
    const size_t p = s.geometry.planeSize();
    out.width = s.geometry.width;
    out.height = s.geometry.height;
    format = interleavedFormatOf(s, format);
    out.format = zavro_pixel_format(format);
    switch (format) {
    case ZAVRO_GREY:
        out.planes[0] = s.picture.luma.data;
        out.strides[0] = pw;
        break;
    case ZAVRO_YUV420:
        out.planes[0] = s.picture.luma.data;
        out.planes[1] = s.picture.cb.data;
        out.planes[2] = s.picture.cr.data;
        out.strides[0] = pw;
        out.strides[1] = out.strides[2] = pw / 2;
        break;
    case ZAVRO_YUV444:
        out.planes[0] = s.picture.luma.data;
        out.planes[1] = s.picture.cb.data;
        out.planes[2] = s.picture.cr.data;
        out.strides[0] = out.strides[1] = out.strides[2] = pw;
        break;
    case ZAVRO_RGB:
    case ZAVRO_RGBA: {
        storage.pixels = ZeroedVector<uint8_t>(format == ZAVRO_RGBA ? std::max(3 * p, 4 * w * h) : 3 * p);
        const size_t stride = (format == ZAVRO_RGBA ? 4 : 3) * w;
        // The rows convert side by side (the pool's threads start with the
        // first bands).
        ThreadPool pool(threads);
        convertBands(s, format, 0, (h + kColourBandRows - 1) / kColourBandRows, storage.pixels.data(), stride, pool);
        // The output no longer points into the planes.
        s.picture.release();
        storage.maps = BlockMaps();
        out.planes[0] = storage.pixels.data();
        out.strides[0] = stride;
        break;
    }
    }
}

// The settings of a decode as the run's request and control.
void decodeRunOf(const zavro_decode_settings& settings, DecodeRequest& request, RunControl& control) {
    request.alternateFilter = settings.alternate_filter != 0;
    switch (settings.output_format) {
    case ZAVRO_RGB: request.form = DecodedForm::Rgb; break;
    case ZAVRO_RGBA: request.form = DecodedForm::Rgba; break;
    case ZAVRO_GREY: request.form = DecodedForm::Luma; break;
    case ZAVRO_YUV420: request.form = DecodedForm::Planar420; break;
    case ZAVRO_YUV444: request.form = DecodedForm::Planar444; break;
    default: request.form = DecodedForm::Natural; break;
    }
    control.memoryAvailable = availableMemory(settings.memory_limit);
    control.addressSpaceAvailable = settings.address_space_limit;
    control.threads = threadCount(settings.threads);
    control.progress = progressOf(settings.progress, settings.progress_user);
    control.maxPixels = settings.max_pixels;
}

// The status of decode settings that no run can take, else ZAVRO_OK.
zavro_status checkDecodeSettings(const zavro_decode_settings& settings) {
    const int format = settings.output_format;
    if (format != ZAVRO_FORMAT_NATURAL && !validFormat(format)) return ZAVRO_INVALID_ARGUMENT;
    if (settings.threads < 0) return ZAVRO_INVALID_ARGUMENT;
    return ZAVRO_OK;
}

// Hands the decoded picture out in bands of rows of the interleaved format:
// a group of bands (one a thread) converted side by side, then handed out in
// order on the caller's thread; a luma plane's rows as they are.
zavro_status handOutRows(DecodedPicture& s, int format, int threads, zavro_rows_callback callback, void* user) {
    const size_t w = size_t(s.geometry.width), h = size_t(s.geometry.height);
    const size_t pw = size_t(s.geometry.paddedWidth);
    const size_t bands = (h + kColourBandRows - 1) / kColourBandRows;
    zavro_image rows{};
    rows.width = s.geometry.width;
    rows.format = zavro_pixel_format(format);
    const auto handOut = [&](size_t band, uint8_t* at, size_t stride) {
        const size_t first = band * kColourBandRows;
        rows.height = int(std::min(kColourBandRows, h - first));
        rows.planes[0] = at;
        rows.strides[0] = stride;
        return callback(user, &rows, int(first)) == 0;
    };
    if (format == ZAVRO_GREY) {
        for (size_t b = 0; b < bands; ++b)
            if (!handOut(b, s.picture.luma.data + b * kColourBandRows * pw, pw)) return ZAVRO_CANCELLED;
        return ZAVRO_OK;
    }
    const size_t stride = (format == ZAVRO_RGBA ? 4 : 3) * w;
    const size_t group = std::min({bands, kMaxColourTasks, size_t(std::max(threads, 1))});
    std::vector<uint8_t> buffer(group * kColourBandRows * stride);
    ThreadPool pool(threads);
    for (size_t firstBand = 0; firstBand < bands; firstBand += group) {
        const size_t endBand = std::min(bands, firstBand + group);
        convertBands(s, format, firstBand, endBand, buffer.data(), stride, pool);
        for (size_t b = firstBand; b < endBand; ++b)
            if (!handOut(b, buffer.data() + (b - firstBand) * kColourBandRows * stride, stride))
                return ZAVRO_CANCELLED;
    }
    return ZAVRO_OK;
}

}  // namespace

zavro_status statusOf(ErrorCode code) {
    for (const StatusText& t : kStatusTexts)
        if (t.code == code) return t.status;
    return ZAVRO_INTERNAL_ERROR;
}

// The settings' fields as the encoder's final values, or a status.
zavro_status resolveEncoderSettings(const zavro_encode_settings& s, zavro_pixel_format format,
                                    EncoderSettings& out) {
    if (s.quality < 0 || s.quality > 100) return ZAVRO_INVALID_ARGUMENT;
    if (s.chroma_override < -1 || s.chroma_override > 80) return ZAVRO_INVALID_ARGUMENT;
    if (s.edge_priority < 0 || s.edge_priority > 100) return ZAVRO_INVALID_ARGUMENT;
    const int optimise = storedValue(s.optimise);
    if (optimise < ZAVRO_OPTIMISE_NONE || optimise > ZAVRO_OPTIMISE_MSE) return ZAVRO_INVALID_ARGUMENT;
    if (s.threads < 0) return ZAVRO_INVALID_ARGUMENT;
    if (s.effort < 0 || s.effort > kMaxEffort) return ZAVRO_INVALID_ARGUMENT;
    const int tuning = storedValue(s.tuning);
    if (tuning < ZAVRO_TUNING_DEFAULT || tuning > ZAVRO_TUNING_PSNR) return ZAVRO_INVALID_ARGUMENT;
    if (s.effort == 0 && tuning != ZAVRO_TUNING_DEFAULT) return ZAVRO_INVALID_ARGUMENT;
    if (!std::isfinite(s.target_bpp) || s.target_bpp < 0) return ZAVRO_INVALID_ARGUMENT;
    if (s.full_chroma && (format == ZAVRO_GREY || format == ZAVRO_YUV420))
        return ZAVRO_FULL_CHROMA_NEEDS_COLOUR;

    out.qualityIndex = 100 - s.quality;
    if (s.effort == 0) {
        out.orientationSearch = out.optimisedStream = s.optimise != ZAVRO_OPTIMISE_NONE;
        out.search = formatSearch(out.optimisedStream);
        out.mseMode = s.optimise == ZAVRO_OPTIMISE_MSE;
    } else {
        const EffortLevel& level = kEffortLevels[size_t(s.effort)];
        out.orientationSearch = level.orientationSearch;
        out.optimisedStream = level.optimisedStream;
        out.search = level.search;
        out.mseMode = tuning == ZAVRO_TUNING_PSNR || (tuning == ZAVRO_TUNING_DEFAULT && s.optimise == ZAVRO_OPTIMISE_MSE);
    }
    out.fullChroma = format == ZAVRO_YUV444 || (interleavedColour(format) && s.full_chroma);
    out.lowContrastWeight = out.mseMode ? 0 : lowContrastWeightOf(s.low_contrast);
    out.edgePriority = s.edge_priority == 0 ? 256 : 100 - s.edge_priority;
    out.chromaQpGiven = s.chroma_override >= 0;
    out.chromaQp = out.chromaQpGiven ? 80 - s.chroma_override
                                     : tableChromaQp(out.mseMode, out.fullChroma, out.qualityIndex);
    // The choices by trial encodes, for RGB input to a level that makes them.
    const EffortLevel& level = kEffortLevels[size_t(s.effort)];
    const bool rgb = s.effort != 0 && interleavedColour(format);
    out.chooseLayout = rgb && level.chooseLayout && !s.full_chroma;
    out.chooseChromaQp = rgb && level.chooseChromaQp && out.mseMode && !out.chromaQpGiven;
    out.quickChoices = level.quickChoices;
    out.chromaQpPasses = rgb && level.chromaQpPasses && out.mseMode && !out.chromaQpGiven;
    return ZAVRO_OK;
}

int32_t tableChromaQp(bool mseMode, bool fullChroma, int32_t qualityIndex) {
    const size_t q = size_t(qualityIndex);
    if (!mseMode) return chromaQpTable[q];
    return fullChroma ? chromaQpTableMseFull[q] : chromaQpTableMse[q];
}

}  // namespace zavro

using namespace zavro;

extern "C" {

const char* zavro_version(void) { return kVersion; }

const char* zavro_status_message(zavro_status status) {
    for (const StatusText& t : kStatusTexts)
        if (t.status == status) return t.message;
    return "Unknown status.";
}

void zavro_free(void* pointer) { std::free(pointer); }

int zavro_size_supported(int64_t width, int64_t height) { return imageSizeFits(width, height) ? 1 : 0; }

void zavro_image_free(zavro_image* image) {
    if (image == nullptr) return;
    delete static_cast<ImageStorage*>(image->internal);
    *image = zavro_image{};
}

void zavro_encode_settings_init(zavro_encode_settings* s) {
    if (s == nullptr) return;
    *s = zavro_encode_settings{};
    s->quality = 40;
    s->chroma_override = -1;
    s->full_chroma = 0;
    s->low_contrast = 500;
    s->edge_priority = 57;
    s->optimise = ZAVRO_OPTIMISE_NONE;
    s->threads = 0;
    s->memory_limit = 0;
    s->effort = 0;
    s->tuning = ZAVRO_TUNING_DEFAULT;
}

void zavro_decode_settings_init(zavro_decode_settings* s) {
    if (s == nullptr) return;
    *s = zavro_decode_settings{};
    s->output_format = ZAVRO_FORMAT_NATURAL;
}

zavro_status zavro_encode(const zavro_image* image, const zavro_encode_settings* settings,
                          uint8_t** stream, size_t* stream_size) {
    return zavro_encode_with_outcome(image, settings, stream, stream_size, nullptr);
}

zavro_status zavro_encode_with_outcome(const zavro_image* image, const zavro_encode_settings* settings,
                                       uint8_t** stream, size_t* stream_size,
                                       zavro_encode_outcome* outcome) {
    if (stream != nullptr) *stream = nullptr;
    if (stream_size != nullptr) *stream_size = 0;
    if (outcome != nullptr) *outcome = zavro_encode_outcome{};
    if (image == nullptr || settings == nullptr || stream == nullptr || stream_size == nullptr)
        return ZAVRO_INVALID_ARGUMENT;
    return guarded([&] {
        zavro_status status = checkImage(*image);
        if (status != ZAVRO_OK) return status;
        if (image->format == ZAVRO_RGBA && !opaque(*image)) return ZAVRO_NOT_OPAQUE;
        EncoderSettings resolved;
        status = resolveEncoderSettings(*settings, image->format, resolved);
        if (status != ZAVRO_OK) return status;
        RunControl control;
        control.memoryAvailable = availableMemory(settings->memory_limit);
        control.addressSpaceAvailable = settings->address_space_limit;
        control.threads = threadCount(settings->threads);
        control.progress = progressOf(settings->progress, settings->progress_user,
                                      encodePlan(resolved, image->format, *settings));
        control.trialsSideBySide = requireCompressMemory(
            budgeted(resolved), image->width, image->height, layoutOf(image->format), control.threads,
            control.memoryAvailable, control.addressSpaceAvailable, streamsHeld(*settings));
        zavro_encode_outcome chosen{};
        const std::vector<uint8_t> encoded = encodeForTarget(*image, *settings, image->format, control, chosen);
        uint8_t* bytes = static_cast<uint8_t*>(std::malloc(std::max<size_t>(encoded.size(), 1)));
        if (bytes == nullptr) return ZAVRO_OUT_OF_MEMORY;
        if (!encoded.empty()) std::memcpy(bytes, encoded.data(), encoded.size());
        *stream = bytes;
        *stream_size = encoded.size();
        if (outcome != nullptr) *outcome = chosen;
        return ZAVRO_OK;
    });
}

zavro_status zavro_encode_check(int width, int height, zavro_pixel_format format,
                                const zavro_encode_settings* settings) {
    if (settings == nullptr || !validFormat(storedValue(format))) return ZAVRO_INVALID_ARGUMENT;
    if (width < 0 || height < 0) return ZAVRO_INVALID_SIZE;
    if (!imageSizeFits(width, height)) return ZAVRO_IMAGE_TOO_LARGE;
    return guarded([&] {
        EncoderSettings resolved;
        const zavro_status status = resolveEncoderSettings(*settings, format, resolved);
        if (status != ZAVRO_OK && status != ZAVRO_FULL_CHROMA_NEEDS_COLOUR) return status;
        requireCompressMemory(budgeted(resolved), width, height, layoutOf(format), threadCount(settings->threads),
                              availableMemory(settings->memory_limit), settings->address_space_limit,
                              streamsHeld(*settings));
        return ZAVRO_OK;
    });
}

zavro_status zavro_get_info(const uint8_t* stream, size_t size, zavro_info* info) {
    if (info == nullptr || (stream == nullptr && size > 0)) return ZAVRO_INVALID_ARGUMENT;
    *info = zavro_info{};
    ByteSource in(stream, size);
    StreamHeader h;
    if (!readStreamHeader(in, h)) return ZAVRO_CORRUPT_STREAM;
    info->width = h.width;
    info->height = h.height;
    info->chroma = h.grayscale ? ZAVRO_CHROMA_GREY : h.fullChroma ? ZAVRO_CHROMA_FULL : ZAVRO_CHROMA_420;
    info->optimised = h.optimized;
    info->mse = h.mseMode;
    info->hundred_minus_quality = h.qualityIndex;
    info->quality = 100 - h.qualityIndex;
    info->chroma_qp = h.chromaQp;
    info->orientation = h.orientation;
    return ZAVRO_OK;
}

zavro_status zavro_decode(const uint8_t* stream, size_t size, const zavro_decode_settings* settings,
                          zavro_image* out) {
    if (out != nullptr) *out = zavro_image{};
    if (settings == nullptr || out == nullptr || (stream == nullptr && size > 0))
        return ZAVRO_INVALID_ARGUMENT;
    if (const zavro_status status = checkDecodeSettings(*settings); status != ZAVRO_OK) return status;
    return guarded([&] {
        ByteSource in(stream, size);
        DecodeRequest request;
        RunControl control;
        decodeRunOf(*settings, request, control);
        auto storage = std::make_unique<ImageStorage>();
        DecodeOutcome outcome;
        storage->decoded = decompressPicture(in, request, control, storage->maps, &outcome);
        zavro_image image{};
        fillOutput(*storage, settings->output_format, resolveThreadCount(control.threads), image);
        if (outcome.truncated) image.flags |= ZAVRO_IMAGE_TRUNCATED;
        image.internal = storage.release();
        *out = image;
        return ZAVRO_OK;
    });
}

zavro_status zavro_decode_rows(const uint8_t* stream, size_t size, const zavro_decode_settings* settings,
                               zavro_rows_callback rows, void* user, uint32_t* flags) {
    if (flags != nullptr) *flags = 0;
    if (settings == nullptr || rows == nullptr || (stream == nullptr && size > 0)) return ZAVRO_INVALID_ARGUMENT;
    if (const zavro_status status = checkDecodeSettings(*settings); status != ZAVRO_OK) return status;
    const int format = settings->output_format;
    if (format == ZAVRO_YUV420 || format == ZAVRO_YUV444) return ZAVRO_INVALID_ARGUMENT;
    return guarded([&] {
        ByteSource in(stream, size);
        DecodeRequest request;
        RunControl control;
        decodeRunOf(*settings, request, control);
        request.rows = true;
        BlockMaps maps;
        DecodeOutcome outcome;
        DecodedPicture decoded = decompressPicture(in, request, control, maps, &outcome);
        maps = BlockMaps();
        const zavro_status status = handOutRows(decoded, interleavedFormatOf(decoded, format),
                                                resolveThreadCount(control.threads), rows, user);
        if (status == ZAVRO_OK && flags != nullptr && outcome.truncated) *flags = ZAVRO_IMAGE_TRUNCATED;
        return status;
    });
}

zavro_status zavro_decode_into(const uint8_t* stream, size_t size, const zavro_decode_settings* settings,
                               zavro_image* image) {
    if (settings == nullptr || image == nullptr) return ZAVRO_INVALID_ARGUMENT;
    zavro_status status = checkImage(*image);
    if (status != ZAVRO_OK) return status;
    zavro_info info;
    status = zavro_get_info(stream, size, &info);
    if (status != ZAVRO_OK) return status;
    if (info.width != image->width || info.height != image->height) return ZAVRO_INVALID_ARGUMENT;
    // The library's own planes in the caller's format, then copied row by row.
    zavro_decode_settings own = *settings;
    own.output_format = image->format;
    zavro_image decoded;
    status = zavro_decode(stream, size, &own, &decoded);
    if (status != ZAVRO_OK) return status;
    // A grey stream asked for YUV420 gives its luma plane only.
    size_t rows[3], planes = 0;
    rowBytes(decoded.format, size_t(decoded.width), rows, planes);
    const size_t h = size_t(decoded.height);
    const size_t chromaRows = decoded.format == ZAVRO_YUV420 ? (h + 1) / 2 : h;
    for (size_t p = 0; p < planes && decoded.width > 0 && h > 0; ++p)
        for (size_t r = 0; r < (p == 0 ? h : chromaRows); ++r)
            std::memcpy(image->planes[p] + r * image->strides[p], decoded.planes[p] + r * decoded.strides[p],
                        rows[p]);
    image->flags = decoded.flags;
    zavro_image_free(&decoded);
    return ZAVRO_OK;
}

}  // extern "C"
