#include "app/driver.h"

#include <limits>
#include <memory>

#include "app/progress.h"
#include "image/codec_error.h"

namespace zavro {
namespace {

void openBoth(const InputFile& input, const OutputFile& output) {
    // Both files are opened before either is checked.
    if (!input.isOpen() || !output.isOpen()) fatalError(messages::kFailedToOpen);
}

// Progress of the library's run on standard error when it is a terminal.
struct TerminalProgress {
    ProgressReport report = ProgressReport::forStandardError();
    std::string step;

    static int callback(void* user, const char* step, int done, int total) {
        auto* self = static_cast<TerminalProgress*>(user);
        if (done == 1 || self->step != step) {
            self->step = step;
            self->report.step(step);
        }
        self->report.update(done, total);
        return 0;
    }
};

// The -plc value that gives this weight (the weight is 64 times the value,
// at least 1 and at most INT32_MAX).
int lowContrastValueOf(int32_t weight) {
    if (weight <= 1) return 0;
    if (weight == std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return weight / 64;
}

void writeRows(const uint8_t* plane, size_t stride, size_t row, size_t rows, std::FILE* out) {
    if (row == 0) return;
    for (size_t r = 0; r < rows; ++r) std::fwrite(plane + r * stride, 1, row, out);
}

}  // namespace

void requireOk(zavro_status status) {
    if (status != ZAVRO_OK) fatalError(zavro_status_message(status));
}

zavro_encode_settings encodeSettingsFor(const CompressSettings& s) {
    zavro_encode_settings e;
    zavro_encode_settings_init(&e);
    e.quality = 100 - s.qualityIndex;
    e.chroma_override = s.chromaQpOverride ? 80 - s.chromaQp : -1;
    e.full_chroma = s.fullChroma ? 1 : 0;
    if (!s.mseMode) e.low_contrast = lowContrastValueOf(s.lowContrastWeight);
    e.edge_priority = s.edgePriority == 256 ? 0 : 100 - s.edgePriority;
    e.optimise = !s.optimise ? ZAVRO_OPTIMISE_NONE
                 : s.mseMode ? ZAVRO_OPTIMISE_MSE
                             : ZAVRO_OPTIMISE_VISUAL;
    return e;
}

CompressInput readCompressInput(const CompressSettings& settings, std::FILE* in,
                                uint64_t memoryLimit) {
    zavro_encode_settings encode = encodeSettingsFor(settings);
    encode.memory_limit = memoryLimit;
    CompressInput input;
    zavro_image& view = input.view;
    if (settings.rawInput) {
        const int64_t w = settings.rawWidth, h = settings.rawHeight;
        const zavro_pixel_format format = settings.grayscale ? ZAVRO_GREY : ZAVRO_YUV420;
        // readRawImage refuses the sizes it cannot take itself.
        if (w > 0 && h > 0 && imageSizeFits(w, h))
            requireOk(zavro_encode_check(int(w), int(h), format, &encode));
        input.planar = readRawImage(in, w, h, settings.grayscale);
        const PlanarImage& p = input.planar;
        view.width = p.width;
        view.height = p.height;
        view.format = format;
        uint8_t* samples = input.planar.samples.data();
        const size_t cw = visibleChromaWidth(size_t(p.width), false);
        view.planes[0] = samples;
        view.strides[0] = size_t(p.width);
        view.planes[1] = samples + p.lumaSize();
        view.planes[2] = samples + p.lumaSize() + p.chromaSize();
        view.strides[1] = view.strides[2] = cw;
    } else {
        const PnmHeader header = readPnmHeader(in);
        const zavro_pixel_format format = header.colour ? ZAVRO_RGB : ZAVRO_GREY;
        requireOk(zavro_encode_check(header.width, header.height, format, &encode));
        input.pnm = readPnmBody(in, header);
        view.width = header.width;
        view.height = header.height;
        view.format = format;
        view.planes[0] = input.pnm.samples.data();
        view.strides[0] = size_t(header.width) * (header.colour ? 3 : 1);
    }
    return input;
}

void compressStream(const CompressSettings& settings, std::FILE* in, std::FILE* out,
                    uint64_t memoryLimit) {
    const CompressInput input = readCompressInput(settings, in, memoryLimit);
    zavro_encode_settings encode = encodeSettingsFor(settings);
    encode.memory_limit = memoryLimit;
    encode.threads = settings.threads;
    TerminalProgress progress;
    encode.progress = &TerminalProgress::callback;
    encode.progress_user = &progress;
    uint8_t* stream = nullptr;
    size_t size = 0;
    requireOk(zavro_encode(&input.view, &encode, &stream, &size));
    progress.report.finish();
    const std::unique_ptr<uint8_t, void (*)(void*)> owned(stream, zavro_free);
    if (size > 0 && std::fwrite(stream, 1, size, out) != size) fatalError(messages::kWriteFailed);
}

void compressImage(const CompressSettings& settings, const std::string& inputPath,
                   const std::string& outputPath) {
    refuseSameFile(inputPath, outputPath);
    InputFile input(inputPath);
    OutputFile output(outputPath);
    openBoth(input, output);
    compressStream(settings, input.get(), output.get());
    output.finish();
}

std::vector<uint8_t> readAll(std::FILE* in) {
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, in);
        bytes.insert(bytes.end(), block, block + got);
        if (got < sizeof block) break;
    }
    return bytes;
}

void writeDecodedImage(const zavro_image& image, bool rawOutput, std::FILE* out) {
    const size_t w = size_t(image.width), h = size_t(image.height);
    if (rawOutput) {
        writeRows(image.planes[0], image.strides[0], w, h, out);
        if (image.format == ZAVRO_YUV420) {
            for (int p = 1; p <= 2; ++p)
                writeRows(image.planes[p], image.strides[p], (w + 1) / 2, (h + 1) / 2, out);
        }
        return;
    }
    const bool grey = image.format == ZAVRO_GREY;
    writePnmHeader(out, grey, image.width, image.height);
    writeRows(image.planes[0], image.strides[0], grey ? w : 3 * w, h, out);
}

void decodeStream(const DecompressSettings& settings, std::FILE* in, std::FILE* out,
                  uint64_t memoryLimit) {
    const std::vector<uint8_t> stream = readAll(in);
    zavro_decode_settings decode;
    zavro_decode_settings_init(&decode);
    decode.alternate_filter = settings.alternateFilter ? 1 : 0;
    decode.output_format = settings.rawOutput ? ZAVRO_YUV420 : ZAVRO_FORMAT_NATURAL;
    decode.memory_limit = memoryLimit;
    decode.threads = settings.threads;
    zavro_image image{};
    requireOk(zavro_decode(stream.data(), stream.size(), &decode, &image));
    const std::unique_ptr<zavro_image, void (*)(zavro_image*)> owned(&image, zavro_image_free);
    writeDecodedImage(image, settings.rawOutput, out);
}

void decompressImage(const DecompressSettings& settings, const std::string& inputPath,
                     const std::string& outputPath) {
    refuseSameFile(inputPath, outputPath);
    InputFile input(inputPath);
    OutputFile output(outputPath);
    openBoth(input, output);
    decodeStream(settings, input.get(), output.get());
    output.finish();
}

}  // namespace zavro
