/*
 * Carries out the compress and decompress commands around the zavro library. Compressing reads the
 * image into a CompressInput, has the library encode its view, then writes the finished stream;
 * decompressing reads the whole stream, then either writes PNM rows as they are decoded or decodes
 * a full image and writes that. The commands open the output only after the input has been read,
 * and commit it after the last write. Library results pass through requireOk, and failures travel
 * as exceptions to which concerning adds the file's name. The stream variants share the same
 * helpers but work on files the caller has opened.
 */
#include "app/driver.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "app/errors.h"
#include "app/png_files.h"
#include "app/memory_limit.h"
#include "app/progress.h"

namespace zavro {
namespace {

using Clock = std::chrono::steady_clock;

// Progress of the library's run on standard error when it is a terminal
// (the library names the probe of a rate search in the step).
struct TerminalProgress {
    ProgressReport report = ProgressReport::forStandardError();
    std::string step;

    // A new step line starts when the name changes and also when done is 1, so that a step which
    // runs twice in a row under the same name still gets a line for each run.
    static int callback(void* user, const char* step, int done, int total) {
        auto* self = static_cast<TerminalProgress*>(user);
        if (done == 1 || self->step != step) {
            self->step = step;
            self->report.step(step);
        }
        self->report.update(done, total);
        return 0;
    }
    // Attached only where lines are shown: a run whose standard error is
    // not a terminal does not pay for the library's progress reports.
    void attach(zavro_progress_callback& callback, void*& user) {
        // The library keeps a pointer to this object as its user data, so the object must stay in
        // place until the library call returns. The callers hold it as a local declared before
        // that call.
        if (!report.shown()) return;
        callback = &TerminalProgress::callback;
        user = this;
    }
};

// Runs `body`; a failure it throws gets the detail line of the file `name`.
template <class Body>
auto concerning(const std::string& name, Body&& body) {
    // Cleared first, so that an errno value found after a failure comes from the body and not from
    // some earlier call.
    errno = 0;
    try {
        return body();
    } catch (ProgramError& error) {
        // The exception is caught by reference and rethrown with a bare throw, so the caller
        // receives the same object with its detail filled in. Other exceptions, such as
        // std::bad_alloc, pass through without a file name.
        error.detail = detailLine(error, name);
        throw;
    }
}

void requireOpen(const InputFile& input, const std::string& path) {
    if (!input.isOpen()) fileError(messages::kFailedToOpen, inputName(path), input.errorNumber());
}

void writeOrFail(const void* data, size_t size, SafeOutput& output, const std::string& path) {
    if (size > 0 && std::fwrite(data, 1, size, output.get()) != size)
        fileError(messages::kWriteFailed, outputName(path), errno);
}

// Elapsed time comes from the steady clock, so a change of the system's time during a run cannot
// make it negative.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One encoded stream, owned.
struct Stream {
    // The library allocated these bytes, so zavro_free must release them, not delete. A unique_ptr
    // skips its deleter on null, so a Stream that never received any bytes needs no special case.
    std::unique_ptr<uint8_t, void (*)(void*)> data{nullptr, zavro_free};
    size_t size = 0;
};

std::string modeName(const zavro_encode_settings& s) {
    // A nonzero effort decides the name alone and optimise is then not looked at: effort 3 with
    // PSNR tuning gives "-e 3 -t psnr". A tuning other than the two named adds nothing.
    if (s.effort != 0) {
        const char* tuning = s.tuning == ZAVRO_TUNING_PSNR ? " -t psnr" : s.tuning == ZAVRO_TUNING_VISUAL ? " -t visual" : "";
        return "-e " + std::to_string(s.effort) + tuning;
    }
    switch (s.optimise) {
        case ZAVRO_OPTIMISE_VISUAL: return "-ov";
        case ZAVRO_OPTIMISE_MSE: return "-or";
        default: return "plain";
    }
}

std::string describeTarget(const RateTarget& target) {
    char text[64];
    // Each kind other than Bytes is printed as bits per pixel, so this is meant for an active
    // target. The buffer has ample room: "-size " and a 64-bit number take at most 26 characters
    // and the final null.
    if (target.kind == RateTarget::Kind::Bytes)
        std::snprintf(text, sizeof text, "-size %lld", static_cast<long long>(target.bytes));
    else
        std::snprintf(text, sizeof text, "-bpp %g", target.bitsPerPixel);
    return text;
}

// Copies `row` bytes from each line and steps by `stride`, so padding at the end of a line never
// reaches the file. With an empty row there is nothing to write, however many rows there are.
void writeRows(const uint8_t* plane, size_t stride, size_t row, size_t rows, std::FILE* out) {
    if (row == 0) return;
    for (size_t r = 0; r < rows; ++r) std::fwrite(plane + r * stride, 1, row, out);
}

}  // namespace

zavro_encode_settings encodeSettingsFor(const CompressSettings& s, MemoryLimits memoryLimit) {
    // Works on a copy, so the caller's settings keep the thread count as requested. At most one of
    // the two target fields is overwritten; without a rate target both keep what the copied
    // settings hold.
    zavro_encode_settings e = s.encode;
    e.threads = threadsOfRequest(e.threads);
    e.memory_limit = memoryLimit.bytes;
    e.address_space_limit = memoryLimit.addressSpace;
    if (s.rateTarget.kind == RateTarget::Kind::Bytes) e.target_size = uint64_t(s.rateTarget.bytes);
    if (s.rateTarget.kind == RateTarget::Kind::BitsPerPixel) e.target_bpp = s.rateTarget.bitsPerPixel;
    return e;
}

CompressInput readCompressInput(const CompressSettings& settings, std::FILE* in,
                                MemoryLimits memoryLimit) {
    // Built by the same function as the settings of the later encode, so the check made before the
    // samples are read judges the same threads, limits and target.
    const zavro_encode_settings encode = encodeSettingsFor(settings, memoryLimit);
    CompressInput input;
    zavro_image& view = input.view;
    // Raw planes by the options; else PNG or PGM/PPM, told apart by the first byte.
    const int first = settings.rawInput ? EOF : std::fgetc(in);
    // Raw input has no signature: no byte is taken from it, since its first byte is already a
    // sample. An empty file that is not raw counts as PNM, and readPnmHeader has to deal with it.
    const ImageFormat form = settings.rawInput       ? ImageFormat::Raw
                             : first == kPngFirstByte ? ImageFormat::Png
                                                      : ImageFormat::Pnm;
    if (form == ImageFormat::Raw) {
        const int64_t w = settings.rawWidth, h = settings.rawHeight;
        const zavro_pixel_format format = settings.grayscale ? ZAVRO_GREY : ZAVRO_YUV420;
        // readRawImage refuses the sizes it cannot take itself.
        if (w > 0 && h > 0 && zavro_size_supported(w, h))
            requireOk(zavro_encode_check(int(w), int(h), format, &encode));
        input.raw = readRawImage(in, w, h, settings.grayscale, &input.samplesRead);
        input.samplesExpected = input.raw.fileSize();
        view = input.raw.view();
    } else {
        // Declared outside the branch because the PNG reader must last from the header to the
        // body, with the memory check between the two.
        std::unique_ptr<PngReader> png;
        PnmHeader header;
        if (form == ImageFormat::Png) {
            png = std::make_unique<PngReader>(in, 1, memoryLimit.bytes);
            header = png->readHeader();
        } else {
            // One byte of pushback is guaranteed even on a pipe, so the header reader sees the
            // file from its start. The PNG branch does not put its byte back. EOF is not a byte
            // and cannot be pushed back.
            if (first != EOF) std::ungetc(first, in);
            header = readPnmHeader(in);
        }
        const zavro_pixel_format format = header.colour ? ZAVRO_RGB : ZAVRO_GREY;
        // The library's need covers the reader's too: a PNG's rows (at most 8
        // bytes a pixel) are gone before the encoder's buffers exist.
        requireOk(zavro_encode_check(header.width, header.height, format, &encode));
        input.pnm = png ? png->readBody() : readPnmBody(in, header);
        input.samplesExpected = input.pnm.samples.size();
        // A PNG counts as complete once readBody has returned, so the "input ends early" message
        // can appear only for raw and PNM input.
        input.samplesRead = png ? input.samplesExpected : input.pnm.samplesRead;
        view.width = header.width;
        view.height = header.height;
        view.format = format;
        // The view borrows the samples that input.pnm holds, so the CompressInput must outlive
        // each use of its view. Rows follow each other without padding: a colour image 5 pixels
        // wide has a stride of 15 bytes.
        view.planes[0] = input.pnm.samples.data();
        view.strides[0] = size_t(header.width) * (header.colour ? 3 : 1);
    }
    return input;
}

EncodeResult encodeImage(const CompressSettings& settings, const zavro_image& image,
                         MemoryLimits memoryLimit) {
    zavro_encode_settings encode = encodeSettingsFor(settings, memoryLimit);
    TerminalProgress progress;
    progress.attach(encode.progress, encode.progress_user);
    // The library runs the rate target's search.
    Stream stream;
    uint8_t* bytes = nullptr;
    zavro_encode_outcome outcome;
    requireOk(zavro_encode_with_outcome(&image, &encode, &bytes, &stream.size, &outcome));
    // Ownership is taken before the copy below, so the library's buffer is freed even if the
    // vector cannot get its memory. For a moment both copies of the stream exist.
    stream.data.reset(bytes);
    EncodeResult result;
    result.stream.assign(stream.data.get(), stream.data.get() + stream.size);
    result.quality = outcome.quality;
    result.probes = outcome.encodes;
    result.targetMissed = outcome.target_missed != 0;
    return result;
}

// The same read and encode as compressImage, but without file names, messages or a commit.
// Flushing and closing `out` stay with the caller.
void compressStream(const CompressSettings& settings, std::FILE* in, std::FILE* out,
                    MemoryLimits memoryLimit) {
    const CompressInput input = readCompressInput(settings, in, memoryLimit);
    const EncodeResult result = encodeImage(settings, input.view, memoryLimit);
    if (!result.stream.empty() &&
        std::fwrite(result.stream.data(), 1, result.stream.size(), out) != result.stream.size())
        fail(messages::kWriteFailed);
}

void compressImage(const CommandLine& line) {
    const auto start = Clock::now();
    const CompressSettings& settings = line.compress;
    // Comes before either file is opened, so that writing the output cannot destroy the input it
    // is made from.
    refuseSameFile(line.inputPath, line.outputPath);
    InputFile input(line.inputPath);
    requireOpen(input, line.inputPath);
    const MemoryLimits memoryLimit = memoryLimitsOfProcess();
    const CompressInput image = concerning(inputName(line.inputPath), [&] {
        return readCompressInput(settings, input.get(), memoryLimit);
    });
    // Only a notice: a short input is still encoded and the run can still succeed.
    if (image.samplesRead < image.samplesExpected)
        std::fprintf(stderr, "input ends early: %zu of %zu samples read\n", image.samplesRead,
                     image.samplesExpected);
    SafeOutput output(line.outputPath);
    const EncodeResult result =
        concerning(inputName(line.inputPath), [&] { return encodeImage(settings, image.view, memoryLimit); });
    writeOrFail(result.stream.data(), result.stream.size(), output, line.outputPath);
    // Reached only when the whole stream has been written; a failure above leaves by an exception
    // and skips the commit.
    output.commit();

    // Both factors are widened first, because a product such as 70000 x 70000 does not fit in 32
    // bits. As an example of the rate, 1000 bytes for 100 x 80 pixels make 8000 / 8000 = 1 bit per
    // pixel. An image without pixels reports 0 and avoids the division.
    const uint64_t pixels = uint64_t(image.view.width) * uint64_t(image.view.height);
    const double bitsPerPixel = pixels > 0 ? 8.0 * double(result.stream.size()) / double(pixels) : 0.0;
    // The stream has been committed by now, so a missed target is reported without failing the
    // run.
    if (result.targetMissed) {
        std::fprintf(stderr, "%s is below the smallest stream: quality 0 gives %zu bytes, %.3f bits per pixel\n",
                     describeTarget(settings.rateTarget).c_str(), result.stream.size(), bitsPerPixel);
    }
    if (line.verbose) {
        std::string quality = "quality " + std::to_string(result.quality);
        if (settings.rateTarget.active())
            quality += " (for " + describeTarget(settings.rateTarget) + ", " +
                       std::to_string(result.probes) + " probes)";
        std::fprintf(stderr, "%zu bytes, %.3f bits per pixel, %s, %s, %.2f s\n", result.stream.size(),
                     bitsPerPixel, modeName(settings.encode).c_str(), quality.c_str(), secondsSince(start));
    }
}

std::vector<uint8_t> readAll(std::FILE* in) {
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    for (;;) {
        const size_t got = std::fread(block, 1, sizeof block, in);
        bytes.insert(bytes.end(), block, block + got);
        // A short read means the end of the file or an error, and the loop does not tell which;
        // decompressImage asks ferror afterwards. A file of 70000 bytes takes two reads, 65536 and
        // 4464. One of exactly 65536 needs a second read that returns 0.
        if (got < sizeof block) break;
    }
    return bytes;
}

void writeDecodedImage(const zavro_image& image, ImageFormat format, std::FILE* out) {
    const size_t w = size_t(image.width), h = size_t(image.height);
    const bool grey = image.format == ZAVRO_GREY;
    switch (format) {
        case ImageFormat::Raw:
            writeRows(image.planes[0], image.strides[0], w, h, out);
            if (image.format == ZAVRO_YUV420) {
                // Chroma planes are halved with rounding up, so odd sizes keep their last column
                // and row: a 5 x 3 image has two chroma planes of 3 x 2. They follow the luma
                // plane in the order of their index.
                for (int p = 1; p <= 2; ++p)
                    writeRows(image.planes[p], image.strides[p], (w + 1) / 2, (h + 1) / 2, out);
            }
            return;
        case ImageFormat::Png:
            writePng(out, image.width, image.height, !grey, image.planes[0], image.strides[0]);
            return;
        case ImageFormat::Pnm:
            writePnmHeader(out, grey, image.width, image.height);
            writeRows(image.planes[0], image.strides[0], grey ? w : 3 * w, h, out);
            return;
    }
}

namespace {

zavro_decode_settings decodeSettingsOf(const DecompressSettings& settings, MemoryLimits memoryLimit) {
    zavro_decode_settings decode;
    // Must come before the assignments, which replace some of the defaults it sets.
    zavro_decode_settings_init(&decode);
    decode.alternate_filter = settings.alternateFilter ? 1 : 0;
    decode.output_format = settings.rawOutput ? ZAVRO_YUV420 : ZAVRO_FORMAT_NATURAL;
    decode.memory_limit = memoryLimit.bytes;
    decode.address_space_limit = memoryLimit.addressSpace;
    decode.max_pixels = settings.maxPixels;
    decode.threads = threadsOfRequest(settings.threads);
    return decode;
}

// A PGM or PPM written as the library hands its rows out: the header before
// the first row (or alone, for an image of no rows).
struct PnmRows {
    std::FILE* out;
    zavro_info info{};
    bool headerWritten = false;

    void header() {
        // Called for every batch of rows and once more after the decode, so the flag keeps the
        // header from being written twice.
        if (headerWritten) return;
        writePnmHeader(out, info.chroma == ZAVRO_CHROMA_GREY, info.width, info.height);
        headerWritten = true;
    }
    static int callback(void* user, const zavro_image* rows, int) {
        auto* self = static_cast<PnmRows*>(user);
        self->header();
        const size_t w = size_t(rows->width);
        // The height here is that of the batch handed over, while the header takes the full height
        // from info. Colour rows hold three bytes a pixel.
        writeRows(rows->planes[0], rows->strides[0], rows->format == ZAVRO_GREY ? w : 3 * w, size_t(rows->height),
                  self->out);
        return 0;
    }
};

}  // namespace

void decodeImage(const DecompressSettings& settings, const std::vector<uint8_t>& stream,
                 MemoryLimits memoryLimit, zavro_image& image) {
    zavro_decode_settings decode = decodeSettingsOf(settings, memoryLimit);
    TerminalProgress progress;
    progress.attach(decode.progress, decode.progress_user);
    // On failure this throws before the caller has taken ownership. After success the caller must
    // release the image with zavro_image_free, as both callers do through a unique_ptr.
    requireOk(zavro_decode(stream.data(), stream.size(), &decode, &image));
}

zavro_info decodeToPnm(const DecompressSettings& settings, const std::vector<uint8_t>& stream,
                       MemoryLimits memoryLimit, std::FILE* out, uint32_t& flags) {
    PnmRows rows{out};
    // The size must be known before the decode starts, because the callback writes the header
    // ahead of the first rows.
    requireOk(zavro_get_info(stream.data(), stream.size(), &rows.info));
    zavro_decode_settings decode = decodeSettingsOf(settings, memoryLimit);
    TerminalProgress progress;
    progress.attach(decode.progress, decode.progress_user);
    requireOk(zavro_decode_rows(stream.data(), stream.size(), &decode, &PnmRows::callback, &rows, &flags));
    rows.header();
    return rows.info;
}

void decodeStream(const DecompressSettings& settings, std::FILE* in, std::FILE* out,
                  MemoryLimits memoryLimit) {
    const std::vector<uint8_t> stream = readAll(in);
    if (!settings.rawOutput) {
        uint32_t flags = 0;
        decodeToPnm(settings, stream, memoryLimit, out, flags);
        return;
    }
    zavro_image image{};
    decodeImage(settings, stream, memoryLimit, image);
    // The pointer owns what the image holds, not the struct itself, which lives on the stack.
    // Declared after the image, it is destroyed first, also when writing throws.
    const std::unique_ptr<zavro_image, void (*)(zavro_image*)> owned(&image, zavro_image_free);
    writeDecodedImage(image, ImageFormat::Raw, out);
}

void decompressImage(const CommandLine& line) {
    const auto start = Clock::now();
    const DecompressSettings& settings = line.decompress;
    refuseSameFile(line.inputPath, line.outputPath);
    // The output's form before the input is read: a name the program cannot
    // write costs no decode.
    const std::optional<ImageFormat> format = outputFormatOf(line.outputPath, settings.rawOutput);
    if (!format)
        throw ProgramError{messages::kUnknownOutputFormat.text,
                           outputName(line.outputPath) +
                               ": a decoded image goes to a .png, .ppm or .pgm file (-yuv: raw planes)"};
    InputFile input(line.inputPath);
    requireOpen(input, line.inputPath);
    const std::vector<uint8_t> stream = readAll(input.get());
    // Without this a read error would look like a stream that simply ends early.
    if (std::ferror(input.get())) fileError(messages::kFailedToOpen, inputName(line.inputPath), errno);
    const MemoryLimits memoryLimit = memoryLimitsOfProcess();
    int width = 0, height = 0;
    uint32_t flags = 0;
    if (*format == ImageFormat::Pnm) {
        // The rows are written as the library hands them out: no image of
        // the output's size is held. A stream whose header is refused makes
        // no output file.
        zavro_info info{};
        concerning(inputName(line.inputPath), [&] { requireOk(zavro_get_info(stream.data(), stream.size(), &info)); });
        SafeOutput output(line.outputPath);
        info = concerning(inputName(line.inputPath),
                          [&] { return decodeToPnm(settings, stream, memoryLimit, output.get(), flags); });
        width = info.width;
        height = info.height;
        output.commit();
    } else {
        zavro_image image{};
        concerning(inputName(line.inputPath), [&] { decodeImage(settings, stream, memoryLimit, image); });
        const std::unique_ptr<zavro_image, void (*)(zavro_image*)> owned(&image, zavro_image_free);
        // Tested before the output is opened, so an image with no pixels leaves no PNG behind. The
        // other formats accept such sizes.
        if (*format == ImageFormat::Png && (image.width == 0 || image.height == 0))
            throw ProgramError{messages::kWriteFailed.text,
                               outputName(line.outputPath) + ": a PNG cannot hold an image of " +
                                   std::to_string(image.width) + " x " + std::to_string(image.height) +
                                   " pixels"};
        SafeOutput output(line.outputPath);
        // The decode is over, so a failure from here on concerns the output and carries its name.
        concerning(outputName(line.outputPath), [&] { writeDecodedImage(image, *format, output.get()); });
        output.commit();
        width = image.width;
        height = image.height;
        // Copied out with the size because the image is freed at the end of this block, while the
        // messages below still need these values.
        flags = image.flags;
    }

    // A truncated stream still gives a committed output and a normal return; the notice is the
    // only sign of it.
    if (flags & ZAVRO_IMAGE_TRUNCATED)
        std::fputs("stream is truncated: the image is incomplete\n", stderr);
    if (line.verbose) {
        zavro_info info{};
        const char* chroma = "grey";
        // Asks the stream's header and not the decoded image, so the line names the coded chroma
        // even when raw output requested 4:2:0.
        if (zavro_get_info(stream.data(), stream.size(), &info) == ZAVRO_OK)
            chroma = info.chroma == ZAVRO_CHROMA_GREY  ? "grey"
                     : info.chroma == ZAVRO_CHROMA_420 ? "4:2:0"
                                                       : "4:4:4";
        std::fprintf(stderr, "%d x %d, %s, %.2f s\n", width, height, chroma,
                     secondsSince(start));
    }
}

}  // namespace zavro
