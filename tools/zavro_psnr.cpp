// zavro_psnr: compares a decoded image with its original, each a PNG, PGM or
// PPM file read as the zavro program reads it, and prints the peak
// signal-to-noise ratio over all samples; given the stream as well, it also
// prints the stream size and the bits per pixel.
//
//   zavro_psnr original.png decoded.png [stream.zavro]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/errors.h"
#include "app/image_files.h"
#include "app/png_files.h"

namespace {

zavro::PnmImage readImage(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) throw zavro::ProgramError{std::string("cannot open ") + path};
    try {
        zavro::PnmImage image = zavro::readImageFile(file);
        std::fclose(file);
        return image;
    } catch (zavro::ProgramError& error) {
        // Which of the two files it is.
        std::fclose(file);
        error.message = std::string(path) + ": " + error.message;
        throw;
    }
}

int compare(int argc, char** argv) {
    const zavro::PnmImage original = readImage(argv[1]);
    const zavro::PnmImage decoded = readImage(argv[2]);
    if (original.width != decoded.width || original.height != decoded.height ||
        original.colour != decoded.colour)
        throw zavro::ProgramError{"the two images differ in size or type"};

    double squaredError = 0;
    for (size_t i = 0; i < original.samples.size(); ++i) {
        const double d = double(original.samples[i]) - double(decoded.samples[i]);
        squaredError += d * d;
    }
    const double samples = double(original.samples.size());
    const double pixels = double(original.width) * double(original.height);

    std::printf("%dx%d %s", original.width, original.height, original.colour ? "colour" : "grey");
    if (argc > 3) {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(argv[3], error);
        if (error) throw zavro::ProgramError{std::string("cannot read the size of ") + argv[3]};
        std::printf(", %ju bytes, %.4f bits per pixel", uintmax_t(bytes),
                    pixels > 0 ? 8.0 * double(bytes) / pixels : 0.0);
    }
    if (squaredError == 0)
        std::printf(", PSNR inf (identical)\n");
    else
        std::printf(", PSNR %.3f dB\n", 10.0 * std::log10(255.0 * 255.0 * samples / squaredError));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::printf("Usage: zavro_psnr <original> <decoded> [stream]\n");
        return 1;
    }
    try {
        return compare(argc, argv);
    } catch (const zavro::ProgramError& e) {
        std::printf("Error: %s\n", e.message.c_str());
        return 1;
    }
}
