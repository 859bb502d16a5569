// zavro_crop: cuts a rectangle out of a PGM/PPM image, for benchmarks and
// test images.
//
//   zavro_crop input.ppm x y width height output.ppm
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/errors.h"
#include "app/image_files.h"

namespace {

// Reads the whole input image, checks the rectangle against it and copies the rectangle row by row
// behind a new header of the same colour type. It indexes argv up to 6, so main must have checked
// the argument count first. Failures leave as ProgramError, which main prints and turns into exit
// status 1.
int crop(char** argv) {
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) throw zavro::ProgramError{std::string("cannot open ") + argv[1]};
    const zavro::PnmImage image = zavro::readPnm(in);
    std::fclose(in);
    const long x = std::strtol(argv[2], nullptr, 10), y = std::strtol(argv[3], nullptr, 10);
    const long w = std::strtol(argv[4], nullptr, 10), h = std::strtol(argv[5], nullptr, 10);
    // The rectangle may touch the far edge: at width 100, x 90 with w 10 passes and w 11 is
    // refused.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > image.width || y + h > image.height)
        throw zavro::ProgramError{"the rectangle does not lie inside the image"};
    const size_t channels = image.colour ? 3 : 1;
    // Opening with "wb" empties an existing file, so this comes after the rectangle check.
    std::FILE* out = std::fopen(argv[6], "wb");
    if (!out) throw zavro::ProgramError{std::string("cannot open ") + argv[6]};
    zavro::writePnmHeader(out, !image.colour, int32_t(w), int32_t(h));
    for (long r = 0; r < h; ++r) {
        // Byte offset of the row's first sample: in a colour image 100 wide, x 10 and row 2 give
        // (2 * 100 + 10) * 3 = 630.
        const size_t start = (size_t(y + r) * size_t(image.width) + size_t(x)) * channels;
        std::fwrite(image.samples.data() + start, 1, size_t(w) * channels, out);
    }
    if (std::fclose(out) != 0) throw zavro::ProgramError{std::string("cannot write ") + argv[6]};
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::printf("Usage: zavro_crop <input> <x> <y> <width> <height> <output>\n");
        return 1;
    }
    try {
        return crop(argv);
    } catch (const zavro::ProgramError& e) {
        std::printf("Error: %s\n", e.message.c_str());
        return 1;
    }
}
