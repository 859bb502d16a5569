#include "app/png_files.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "app/errors.h"

namespace zavro {
namespace {

// libpng reports errors through these: nothing is printed, an error jumps
// back to the setjmp of the call that is running.
void onPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onPngWarning(png_structp, png_const_charp) {}

// Runs calls into libpng; false when one of them failed. The setjmp lives
// here, in a frame of its own, so no local of the callers can be clobbered.
template <class Calls>
bool guarded(png_structp png, Calls&& calls) {
    if (setjmp(png_jmpbuf(png))) return false;
    calls();
    return true;
}

// Ancillary chunks the reader has no use for: libpng skips them without
// holding their data (text, profiles, palettes of suggestions, metadata).
constexpr png_byte kIgnoredChunks[] = "iCCP\0iTXt\0pCAL\0sCAL\0sPLT\0tEXt\0zTXt\0eXIf\0hIST\0";

// The most one ancillary chunk may allocate in libpng, whatever the budget.
constexpr uint64_t kChunkBytesMax = uint64_t{8} << 20;

}  // namespace

// Follows the chunks of the bytes libpng reads (after the signature) and
// counts the compressed image data: more of it than the rows can take is a
// deflate stream that would go on inflating past the image (a zlib bomb).
struct ChunkCounter {
    uint8_t header[8] = {};
    size_t headerBytes = 0;  // of the length and type being read
    uint64_t left = 0;       // of the data and CRC of the chunk being read
    bool idat = false;
    uint64_t idatBytes = 0;
    uint64_t idatLimit = 0;  // 0: not known yet

    // False once the image data is past its limit.
    bool take(const uint8_t* bytes, size_t size) {
        while (size > 0) {
            if (left == 0) {
                const size_t n = std::min(size, sizeof header - headerBytes);
                std::memcpy(header + headerBytes, bytes, n);
                headerBytes += n;
                bytes += n;
                size -= n;
                if (headerBytes < sizeof header) break;
                headerBytes = 0;
                const uint64_t length = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 |
                                        uint64_t(header[2]) << 8 | header[3];
                idat = std::memcmp(header + 4, "IDAT", 4) == 0;
                left = length + 4;  // the data, then the CRC
                continue;
            }
            const uint64_t n = std::min<uint64_t>(size, left);
            if (idat) idatBytes += std::min<uint64_t>(n, left > 4 ? left - 4 : 0);
            left -= n;
            bytes += n;
            size -= size_t(n);
        }
        return idatLimit == 0 || idatBytes <= idatLimit;
    }
};

struct PngReader::State {
    std::FILE* in = nullptr;
    int signatureBytesRead = 0;
    uint64_t memoryLimit = 0;
    ChunkCounter chunks;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PnmHeader header;
    int channels = 0;     // after expansion: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    int sampleBytes = 1;  // 2 for 16-bit samples
    size_t rowBytes = 0;

    ~State() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

namespace {

// libpng's reads, counted by the chunks.
void readCounted(png_structp png, png_bytep data, size_t size) {
    auto* s = static_cast<PngReader::State*>(png_get_io_ptr(png));
    if (std::fread(data, 1, size, s->in) != size) png_error(png, "read error");
    if (!s->chunks.take(data, size)) png_error(png, "more image data than the image holds");
}

}  // namespace

PngReader::PngReader(std::FILE* in, int signatureBytesRead, uint64_t memoryLimit)
    : state_(std::make_unique<State>()) {
    state_->in = in;
    state_->memoryLimit = memoryLimit;
    state_->signatureBytesRead = std::clamp(signatureBytesRead, 0, 8);
    state_->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!state_->png) fail(ZAVRO_OUT_OF_MEMORY);
    state_->info = png_create_info_struct(state_->png);
    if (!state_->info) fail(ZAVRO_OUT_OF_MEMORY);
}

PngReader::~PngReader() = default;

PnmHeader PngReader::readHeader() {
    State& s = *state_;
    // The rest of the signature, checked here: a file that only starts like
    // a PNG is not an image of ours.
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t rest[8] = {};
    const size_t want = size_t(8 - s.signatureBytesRead);
    if (std::fread(rest, 1, want, s.in) != want ||
        std::memcmp(rest, kSignature + s.signatureBytesRead, want) != 0)
        fail(messages::kNotPnm);

    const bool read = guarded(s.png, [&s] {
        png_set_read_fn(s.png, &s, readCounted);
        png_set_sig_bytes(s.png, 8);
        // The sizes a stream can hold, not libpng's default of a million.
        png_set_user_limits(s.png, 65535, 65535);
        // No chunk claims more than the budget, nor more than an ancillary
        // chunk ever needs; those of no use are skipped without their data.
        const uint64_t chunkMax = s.memoryLimit == 0 ? kChunkBytesMax
                                                     : std::min(kChunkBytesMax, s.memoryLimit);
        png_set_chunk_malloc_max(s.png, png_alloc_size_t(chunkMax));
        png_set_chunk_cache_max(s.png, 128);
        png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                    int(sizeof kIgnoredChunks / 5));
        png_read_info(s.png, s.info);
    });
    if (!read) fail(messages::kCorruptInput);

    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    const int colourType = png_get_color_type(s.png, s.info);
    const int bitDepth = png_get_bit_depth(s.png, s.info);
    if (!zavro_size_supported(int64_t(width), int64_t(height))) fail(ZAVRO_IMAGE_TOO_LARGE);

    // Palette to RGB, 1, 2 and 4-bit grey to 8 bits (v x 255 / max exactly),
    // a transparency chunk to an alpha channel; 16-bit samples stay 16-bit
    // (big-endian) and are scaled below.
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 ||
        png_get_valid(s.png, s.info, PNG_INFO_tRNS))
        png_set_expand(s.png);
    const bool updated = guarded(s.png, [&s] {
        (void)png_set_interlace_handling(s.png);
        png_read_update_info(s.png, s.info);
    });
    if (!updated) fail(messages::kCorruptInput);

    s.channels = png_get_channels(s.png, s.info);
    s.sampleBytes = png_get_bit_depth(s.png, s.info) == 16 ? 2 : 1;
    s.rowBytes = png_get_rowbytes(s.png, s.info);
    if (s.channels < 1 || s.channels > 4 || s.rowBytes < size_t(width) * size_t(s.channels * s.sampleBytes))
        fail(messages::kCorruptInput);
    // Deflate's stored blocks add 5 bytes to every 65535, a flush 5 or 6:
    // twice the rows' bytes (a filter byte each, the passes of an interlaced
    // image) and 16 bytes a row bound what an honest file's image data holds.
    s.chunks.idatLimit = (2 * (uint64_t(s.rowBytes) + 1) + 16) * uint64_t(height) + 4096;
    s.header.width = int32_t(width);
    s.header.height = int32_t(height);
    s.header.colour = s.channels >= 3;
    s.header.maxValue = s.sampleBytes == 2 ? 65535 : 255;
    return s.header;
}

uint64_t PngReader::bodyWorkBytes() const {
    const State& s = *state_;
    return uint64_t(s.rowBytes) * uint64_t(s.header.height) +
           uint64_t(s.header.height) * sizeof(png_bytep);
}

PnmImage PngReader::readBody() {
    State& s = *state_;
    const size_t width = size_t(s.header.width), height = size_t(s.header.height);
    std::vector<uint8_t> stored(s.rowBytes * height, 0);
    std::vector<png_bytep> rows(height);
    for (size_t r = 0; r < height; ++r) rows[r] = stored.data() + r * s.rowBytes;
    PnmImage image;
    image.width = s.header.width;
    image.height = s.header.height;
    image.colour = s.header.colour;
    const size_t outChannels = image.colour ? 3 : 1;
    image.samples.assign(width * height * outChannels, 0);

    if (height > 0 && !guarded(s.png, [&] { png_read_image(s.png, rows.data()); }))
        fail(messages::kCorruptInput);

    const size_t channels = size_t(s.channels), bytes = size_t(s.sampleBytes);
    const bool alpha = channels == 2 || channels == 4;
    const uint32_t opaque = bytes == 2 ? 65535 : 255;
    auto sample = [bytes](const uint8_t* p) {
        return bytes == 2 ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[0]);
    };
    for (size_t r = 0; r < height; ++r) {
        const uint8_t* in = rows[r];
        uint8_t* out = image.samples.data() + r * width * outChannels;
        for (size_t x = 0; x < width; ++x, in += channels * bytes, out += outChannels) {
            if (alpha && sample(in + (channels - 1) * bytes) != opaque) fail(ZAVRO_NOT_OPAQUE);
            for (size_t c = 0; c < outChannels; ++c)
                out[c] = bytes == 2 ? scaleSample(sample(in + c * bytes), 65535) : in[c];
        }
    }
    return image;
}

void writePng(std::FILE* out, int32_t width, int32_t height, bool colour, const uint8_t* samples,
              size_t stride) {
    if (width <= 0 || height <= 0) fail(messages::kWriteFailed);
    struct Writer {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~Writer() {
            if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        }
    } w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!w.png) fail(ZAVRO_OUT_OF_MEMORY);
    w.info = png_create_info_struct(w.png);
    if (!w.info) fail(ZAVRO_OUT_OF_MEMORY);
    const bool written = guarded(w.png, [&] {
        png_init_io(w.png, out);
        png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), 8,
                     colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w.png, w.info);
        for (size_t r = 0; r < size_t(height); ++r)
            png_write_row(w.png, const_cast<png_bytep>(samples + r * stride));
        png_write_end(w.png, nullptr);
    });
    if (!written) fail(messages::kWriteFailed);
}

PnmImage readImageFile(std::FILE* in) {
    const int first = std::fgetc(in);
    if (first == kPngFirstByte) {
        PngReader png(in, 1);
        (void)png.readHeader();
        return png.readBody();
    }
    if (first != EOF) std::ungetc(first, in);
    return readPnm(in);
}

}  // namespace zavro
