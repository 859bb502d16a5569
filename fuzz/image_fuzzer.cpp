// Reads an image file as "zavro c" does (PGM/PPM, or raw planar with -y and
// -yuv) and, when it is small, codes it.
//
// Input: byte 0 chooses the options,
//   bit 0     raw input: the size comes from bytes 1 and 2 (1..64 each) and
//             the file is the rest; else the rest is a PGM/PPM file
//   bit 1     -y (greyscale raw) rather than -yuv
//   bit 2     -ac
//   bit 3     code the image (plain pass) when its padded area is small
//   bit 4     with bit 3: the optimising encoder, -ov (or -or with bit 5), for
//             one-macroblock images only
//   bits 6-7  quality 40, 0, 100 or 75
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/png_files.h"
#include "fuzz_common.h"
#include "image/picture.h"

namespace {

constexpr uint64_t kMaxReadArea = 256 * 256;     // reading only
constexpr uint64_t kMaxCodedArea = 32 * 32;      // the plain pass
constexpr uint64_t kMaxOptimisedArea = 16 * 16;  // orientation search and final pass
constexpr uint64_t kMemoryAvailable = uint64_t{256} << 20;
constexpr int kQualities[4] = {40, 0, 100, 75};

// The settings the options byte stands for, made by the program's own parser.
zavro::CompressSettings settingsFor(uint8_t options, int rawWidth, int rawHeight) {
    const std::string quality = std::to_string(kQualities[options >> 6]);
    const std::string width = std::to_string(rawWidth), height = std::to_string(rawHeight);
    std::vector<const char*> args = {"zavro", "c", "-q", quality.c_str()};
    if (options & 4) args.push_back("-ac");
    if ((options & 8) && (options & 16)) args.push_back(options & 32 ? "-or" : "-ov");
    if (options & 1) {
        args.push_back(options & 2 ? "-y" : "-yuv");
        args.push_back(width.c_str());
        args.push_back(height.c_str());
    }
    args.push_back("in");
    args.push_back("out");
    const auto line = zavro::parseCommandLine(args);
    if (!line) __builtin_trap();
    return line->compress;
}

// The padded area the input announces, or false when the header is refused
// (the program's run then fails the same way).
bool announcedArea(const zavro::CompressSettings& settings, const uint8_t* file, size_t size,
                   uint64_t& paddedArea) {
    int32_t width = settings.rawWidth, height = settings.rawHeight;
    if (!settings.rawInput) {
        zavro::fuzz::InputStream in(file, size);
        try {
            // PNG or PGM/PPM, told apart by the first byte as the program does.
            const zavro::PnmHeader header =
                size > 0 && file[0] == zavro::kPngFirstByte
                    ? zavro::PngReader(in.get(), 0).readHeader()
                    : zavro::readPnmHeader(in.get());
            width = header.width;
            height = header.height;
        } catch (const zavro::ProgramError&) {
            return false;
        }
    }
    paddedArea = uint64_t(zavro::padTo16(width)) * uint64_t(zavro::padTo16(height));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zavro;
    if (size < 3) return 0;
    const uint8_t options = data[0];
    const bool raw = (options & 1) != 0;
    const CompressSettings settings = settingsFor(options, 1 + data[1] % 64, 1 + data[2] % 64);
    const uint8_t* file = data + (raw ? 3 : 1);
    const size_t fileSize = size - (raw ? 3 : 1);

    uint64_t paddedArea = 0;
    if (!announcedArea(settings, file, fileSize, paddedArea)) return 0;
    if (paddedArea > kMaxReadArea) return 0;
    const bool code = (options & 8) != 0 &&
                      paddedArea <= (settings.encode.optimise != ZAVRO_OPTIMISE_NONE ? kMaxOptimisedArea : kMaxCodedArea);

    fuzz::InputStream in(file, fileSize);
    try {
        if (code) {
            compressStream(settings, in.get(), fuzz::nullOutput(), kMemoryAvailable);
        } else {
            (void)readCompressInput(settings, in.get(), kMemoryAvailable);
        }
    } catch (const ProgramError&) {
        // A refused image: the program prints the message and exits with 1.
    }
    return 0;
}
