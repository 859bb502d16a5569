// mirror_tile: makes a larger test photograph out of a PGM/PPM image by
// tiling it with mirrored copies (left-right and top-bottom), so no seam has
// a step: output pixel (x, y) is input pixel (m(x, width), m(y, height)),
// where m folds a coordinate back into 0 .. n - 1 like a mirror.
//
//   mirror_tile input.ppm width height output.ppm
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/errors.h"
#include "app/image_files.h"
#include "image/planar_image.h"

namespace {

// 0 1 .. n-1 n-1 .. 1 0 0 1 ..
size_t fold(size_t i, size_t n) {
    const size_t k = i % (2 * n);
    return k < n ? k : 2 * n - 1 - k;
}

int tile(char** argv) {
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) throw zavro::ProgramError{std::string("cannot open ") + argv[1]};
    const zavro::PnmImage image = zavro::readPnm(in);
    std::fclose(in);
    const long w = std::strtol(argv[2], nullptr, 10), h = std::strtol(argv[3], nullptr, 10);
    if (w <= 0 || h <= 0 || !zavro::imageSizeFits(w, h)) throw zavro::ProgramError{"bad output size"};
    const size_t channels = image.colour ? 3 : 1;
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out) throw zavro::ProgramError{std::string("cannot open ") + argv[4]};
    zavro::writePnmHeader(out, !image.colour, int32_t(w), int32_t(h));
    std::string row(size_t(w) * channels, '\0');
    for (size_t y = 0; y < size_t(h); ++y) {
        const size_t sy = fold(y, size_t(image.height));
        for (size_t x = 0; x < size_t(w); ++x) {
            const size_t sx = fold(x, size_t(image.width));
            const size_t from = (sy * size_t(image.width) + sx) * channels;
            for (size_t c = 0; c < channels; ++c) row[x * channels + c] = char(image.samples[from + c]);
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    if (std::fclose(out) != 0) throw zavro::ProgramError{std::string("cannot write ") + argv[4]};
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::printf("Usage: mirror_tile <input> <width> <height> <output>\n");
        return 1;
    }
    try {
        return tile(argv);
    } catch (const zavro::ProgramError& e) {
        std::printf("Error: %s\n", e.message.c_str());
        return 1;
    }
}
