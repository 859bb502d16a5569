// pnm_crop <in.pgm|in.ppm> <x> <y> <width> <height> <out>: writes the
// rectangle of a PGM/PPM file, clipped to the image, as a file of the same
// kind. Used to make the seed corpora.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "image/codec_error.h"
#include "image/image_files.h"

int main(int argc, char** argv) {
    using namespace zavro;
    if (argc != 7) {
        std::fputs("usage: pnm_crop <in> <x> <y> <width> <height> <out>\n", stderr);
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    PnmImage image;
    try {
        image = readPnm(in);
    } catch (const CodecError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.message.c_str());
        return 1;
    }
    std::fclose(in);
    const int x = std::clamp(std::atoi(argv[2]), 0, image.width);
    const int y = std::clamp(std::atoi(argv[3]), 0, image.height);
    const int w = std::clamp(std::atoi(argv[4]), 0, image.width - x);
    const int h = std::clamp(std::atoi(argv[5]), 0, image.height - y);
    const size_t channels = image.colour ? 3 : 1;

    std::FILE* out = std::fopen(argv[6], "wb");
    if (!out) {
        std::perror(argv[6]);
        return 1;
    }
    writePnmHeader(out, !image.colour, w, h);
    for (int r = 0; r < h; ++r) {
        const size_t start = (size_t(y + r) * size_t(image.width) + size_t(x)) * channels;
        std::fwrite(image.samples.data() + start, 1, size_t(w) * channels, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
