// The WebAssembly side of the JavaScript API (web/wasm/api.js): flat
// functions over the public C API that take and return plain numbers, so
// that JavaScript never has to know the layout of the library's structs.
// Results go to a small int32 array the caller provides; nothing here keeps
// state between calls.
#include <emscripten.h>
#include <malloc.h>
#include <zavro/zavro.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The progress callback of a run: asks the module's JavaScript handler
// (api.js) whether to go on. Returns non-zero to cancel.
EM_JS(int, zavroWasmProgress, (const char* step, int done, int total), {
    const handler = Module["_zavroProgress"];
    return handler ? handler(UTF8ToString(step), done, total) : 0;
});

int reportProgress(void*, const char* step, int done, int total) {
    return zavroWasmProgress(step, done, total);
}

// The module is single-threaded: every run uses one thread.
constexpr int kThreads = 1;

}  // namespace

extern "C" {

// The defaults of zavro_encode_settings_init, in the order of
// zavro_wasm_encode's options: quality, chroma override, full chroma,
// low-contrast weight, edge priority, optimise mode, effort level, tuning.
EMSCRIPTEN_KEEPALIVE void zavro_wasm_encode_defaults(int32_t* out) {
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    out[0] = settings.quality;
    out[1] = settings.chroma_override;
    out[2] = settings.full_chroma;
    out[3] = settings.low_contrast;
    out[4] = settings.edge_priority;
    out[5] = int32_t(settings.optimise);
    out[6] = settings.effort;
    out[7] = int32_t(settings.tuning);
}

// Encodes width x height pixels of 1 (grey), 3 (interleaved RGB) or 4 (RGBA)
// channels, rows without padding. options: as zavro_wasm_encode_defaults
// gives them; target_size (bytes) and target_bpp: the rate target, 0 for
// none. On success out[0] is the stream (release with zavro_free), out[1] its
// size, out[2] its quality and out[3] whether even quality 0 missed the
// target; on failure all are 0.
EMSCRIPTEN_KEEPALIVE int zavro_wasm_encode(const uint8_t* pixels, int width, int height,
                                           int channels, const int32_t* options, double target_size,
                                           double target_bpp, int progress, uint32_t* out) {
    std::memset(out, 0, 4 * sizeof *out);
    if (channels != 1 && channels != 3 && channels != 4) return ZAVRO_INVALID_ARGUMENT;
    zavro_image image;
    std::memset(&image, 0, sizeof image);
    image.width = width;
    image.height = height;
    image.format = channels == 1 ? ZAVRO_GREY : channels == 3 ? ZAVRO_RGB : ZAVRO_RGBA;
    image.planes[0] = const_cast<uint8_t*>(pixels);
    image.strides[0] = width > 0 ? size_t(width) * size_t(channels) : 0;

    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    settings.quality = options[0];
    settings.chroma_override = options[1];
    settings.full_chroma = options[2];
    settings.low_contrast = options[3];
    settings.edge_priority = options[4];
    settings.optimise = zavro_optimise(options[5]);
    settings.effort = options[6];
    settings.tuning = zavro_tuning(options[7]);
    settings.threads = kThreads;
    settings.target_size = uint64_t(target_size);
    settings.target_bpp = target_bpp;
    if (progress) settings.progress = reportProgress;

    uint8_t* stream = nullptr;
    size_t size = 0;
    zavro_encode_outcome outcome;
    const zavro_status status = zavro_encode_with_outcome(&image, &settings, &stream, &size, &outcome);
    if (status != ZAVRO_OK) return status;
    out[0] = uint32_t(reinterpret_cast<uintptr_t>(stream));
    out[1] = uint32_t(size);
    out[2] = uint32_t(outcome.quality);
    out[3] = uint32_t(outcome.target_missed);
    return ZAVRO_OK;
}

// Decodes a stream into its natural format (grey or RGB). On success out[0]
// is the image handle (release with zavro_wasm_image_release), out[1] the
// pixels, rows without padding, out[2] width, out[3] height, out[4]
// channels, out[5] the image flags.
EMSCRIPTEN_KEEPALIVE int zavro_wasm_decode(const uint8_t* stream, size_t size, int alternate_filter,
                                           int progress, uint32_t* out) {
    std::memset(out, 0, 6 * sizeof *out);
    auto* image = new (std::nothrow) zavro_image;
    if (!image) return ZAVRO_OUT_OF_MEMORY;
    std::memset(image, 0, sizeof *image);

    zavro_decode_settings settings;
    zavro_decode_settings_init(&settings);
    settings.alternate_filter = alternate_filter;
    settings.threads = kThreads;
    if (progress) settings.progress = reportProgress;
    const zavro_status status = zavro_decode(stream, size, &settings, image);
    if (status != ZAVRO_OK) {
        zavro_image_free(image);
        delete image;
        return status;
    }
    const size_t channels = image->format == ZAVRO_GREY ? 1 : 3;
    const size_t row = size_t(image->width) * channels;
    // Close up padded rows in place: each row moves down, never over one
    // still to be moved.
    if (image->strides[0] != row) {
        for (size_t y = 1; y < size_t(image->height); ++y)
            std::memmove(image->planes[0] + y * row, image->planes[0] + y * image->strides[0], row);
    }
    out[0] = uint32_t(reinterpret_cast<uintptr_t>(image));
    out[1] = uint32_t(reinterpret_cast<uintptr_t>(image->planes[0]));
    out[2] = uint32_t(image->width);
    out[3] = uint32_t(image->height);
    out[4] = uint32_t(channels);
    out[5] = image->flags;
    return ZAVRO_OK;
}

EMSCRIPTEN_KEEPALIVE void zavro_wasm_image_release(zavro_image* image) {
    if (!image) return;
    zavro_image_free(image);
    delete image;
}

// The stream header: out[0..7] width, height, chroma, optimised, mse,
// quality, chroma QP, orientation.
EMSCRIPTEN_KEEPALIVE int zavro_wasm_info(const uint8_t* stream, size_t size, int32_t* out) {
    std::memset(out, 0, 8 * sizeof *out);
    zavro_info info;
    std::memset(&info, 0, sizeof info);
    const zavro_status status = zavro_get_info(stream, size, &info);
    if (status != ZAVRO_OK) return status;
    out[0] = info.width;
    out[1] = info.height;
    out[2] = int32_t(info.chroma);
    out[3] = info.optimised;
    out[4] = info.mse;
    out[5] = info.quality;
    out[6] = info.chroma_qp;
    out[7] = info.orientation;
    return ZAVRO_OK;
}

// Bytes the allocator has handed out and not yet taken back: what the tests
// watch to see that every path frees what it allocated.
EMSCRIPTEN_KEEPALIVE uint32_t zavro_wasm_heap_in_use() {
    return uint32_t(mallinfo().uordblks);
}

}  // extern "C"
