// api_bench: times the library's public API in one process, the native
// counterpart of bench/wasm_bench.mjs: `count` encodes of a PGM/PPM image or
// decodes of a stream after one untimed run, and prints the time of one and
// the megapixels per second.
//
//   ./build/api_bench c image.pgm|ppm [count] [-j N] [-q N] [-ov|-or] [-ac]
//   ./build/api_bench d stream.zavro [count] [-j N] [-ad]
//
// -j is the thread count (default 1, as the WebAssembly module runs).
#include <zavro/zavro.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/image_files.h"
#include "app/errors.h"

namespace {

// The steady clock never runs backwards, so a change of the system time during a run cannot
// distort the result.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Relies on main having checked that argv[1] is "c" or "d" and that argv[2] exists. Options are
// read from argv[4] on, so a count must be given before the first of them.
int run(int argc, char** argv) {
    const bool encode = std::strcmp(argv[1], "c") == 0;
    const int count = argc > 3 ? std::atoi(argv[3]) : 1;
    zavro_encode_settings es;
    zavro_encode_settings_init(&es);
    zavro_decode_settings ds;
    zavro_decode_settings_init(&ds);
    es.threads = ds.threads = 1;
    for (int i = 4; i < argc; ++i) {
        const std::string o = argv[i];
        const bool hasValue = i + 1 < argc;
        // A -j or -q that is the last argument has no value to take, so it falls through to the
        // unknown option message.
        if (o == "-j" && hasValue) es.threads = ds.threads = std::atoi(argv[++i]);
        else if (o == "-q" && hasValue) es.quality = std::atoi(argv[++i]);
        else if (o == "-ov") es.optimise = ZAVRO_OPTIMISE_VISUAL;
        else if (o == "-or") es.optimise = ZAVRO_OPTIMISE_MSE;
        else if (o == "-ac") es.full_chroma = 1;
        else if (o == "-ad") ds.alternate_filter = 1;
        else {
            std::printf("unknown option %s\n", o.c_str());
            return 1;
        }
    }

    std::FILE* file = std::fopen(argv[2], "rb");
    if (!file) {
        std::printf("cannot open %s\n", argv[2]);
        return 1;
    }
    // Only one of these is filled: pnm when encoding, stream when decoding.
    std::vector<uint8_t> stream;
    zavro::PnmImage pnm;
    if (encode) {
        pnm = zavro::readPnm(file);
    } else {
        // An int, so that a byte of 255 stays distinct from EOF.
        int c;
        while ((c = std::fgetc(file)) != EOF) stream.push_back(uint8_t(c));
    }
    std::fclose(file);

    zavro_image image{};
    image.width = pnm.width;
    image.height = pnm.height;
    image.format = pnm.colour ? ZAVRO_RGB : ZAVRO_GREY;
    image.planes[0] = pnm.samples.data();
    // Bytes per row without padding: a colour image 640 pixels wide has a stride of 1920, a grey
    // one 640.
    image.strides[0] = size_t(pnm.width) * (pnm.colour ? 3 : 1);
    double pixels = double(pnm.width) * double(pnm.height);
    // When decoding, pnm is empty and gives no pixel count, so the size comes from the stream's
    // header.
    if (!encode) {
        zavro_info info;
        if (zavro_get_info(stream.data(), stream.size(), &info) != ZAVRO_OK) {
            std::printf("%s\n", zavro_status_message(ZAVRO_CORRUPT_STREAM));
            return 1;
        }
        pixels = double(info.width) * double(info.height);
    }

    // Each call releases its own output, so the time of one includes allocating and freeing the
    // result.
    auto once = [&]() {
        zavro_status status;
        if (encode) {
            uint8_t* out = nullptr;
            size_t size = 0;
            status = zavro_encode(&image, &es, &out, &size);
            zavro_free(out);
        } else {
            zavro_image out{};
            status = zavro_decode(stream.data(), stream.size(), &ds, &out);
            zavro_image_free(&out);
        }
        return status;
    };
    // This run also checks the input and settings, since the timed loop below ignores the status.
    if (const zavro_status status = once(); status != ZAVRO_OK) {
        std::printf("%s\n", zavro_status_message(status));
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) once();
    // A count of zero or less, which atoi also gives for text that is no number, skips the loop;
    // dividing by 1 then avoids a division by zero.
    const double each = secondsSince(start) / (count > 0 ? count : 1);
    // With 12 million pixels and 0.5 s each, this prints 500.0 ms and 24.00 MP/s.
    std::printf("%s %s x%d: %.1f ms each, %.2f MP/s\n", argv[1], argv[2], count, 1000 * each,
                pixels / 1e6 / each);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "c") != 0 && std::strcmp(argv[1], "d") != 0)) {
        std::printf("Usage: api_bench c|d <file> [count] [options]\n");
        return 1;
    }
    try {
        return run(argc, argv);
    } catch (const zavro::ProgramError& e) {
        std::printf("Error: %s\n", e.message.c_str());
        return 1;
    }
}
