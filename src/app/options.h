// The command line: command word, options and the settings they make.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <zavro/zavro.h>

namespace zavro {

// A rate target: at most `bytes` bytes (-size) or `bitsPerPixel` bits per
// pixel (-bpp); the last one given counts.
struct RateTarget {
    enum class Kind { None, Bytes, BitsPerPixel };
    Kind kind = Kind::None;
    int64_t bytes = 0;
    double bitsPerPixel = 0;

    bool active() const { return kind != Kind::None; }
};

// The library's encode settings with their defaults (zavro_encode_settings_init).
zavro_encode_settings defaultEncodeSettings();

// Settings of a compression, as the options leave them. The options fill the
// library's settings in their order; what -ov and -or imply (the
// low-contrast weight, the chroma QP table) is the library's to resolve.
struct CompressSettings {
    // -q, -qc, -ac, -plc, -peq, -ov, -or and -j.
    zavro_encode_settings encode = defaultEncodeSettings();
    bool rawInput = false;             // -y / -yuv
    bool grayscale = false;            // -y (raw input only)
    int32_t rawWidth = 0;
    int32_t rawHeight = 0;
    // -size N / -bpp X: search -q for the best quality whose stream fits.
    RateTarget rateTarget;
};

// Settings of a decompression.
struct DecompressSettings {
    bool rawOutput = false;        // -yuv
    bool alternateFilter = false;  // -ad
    int32_t threads = 0;           // -j: 0 for every processor
    uint64_t maxPixels = 0;        // -max-pixels: 0 for no limit
};

enum class Command { Compress, Decompress, Info };

// The file name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

struct CommandLine {
    Command command = Command::Compress;
    CompressSettings compress;
    DecompressSettings decompress;
    bool verbose = false;  // -v: a summary line on standard error
    std::string inputPath;   // "-": standard input
    std::string outputPath;  // "-": standard output
    // The info command: its files ("-": standard input) and --json.
    std::vector<std::string> infoPaths;
    bool json = false;
};

// What the arguments ask for: a run, the usage (-h, --help), the version
// (--version), or nothing because they are wrong; `problem` then says why
// in one line ("unknown option -x", "-q needs a value from 0 to 100",
// "missing output file name").
struct ParsedArguments {
    enum class Kind { Run, Help, Version, Wrong };
    Kind kind = Kind::Wrong;
    CommandLine line;
    std::string problem;
};

// Parses the arguments (element 0 is the program). The command is the first
// letter of the first argument; options follow; the first argument that does
// not start with "-", or is "-" alone, is the input file and the one after it
// the output file, and nothing may follow them. The info command takes
// --json and then one or more files.
ParsedArguments parseArguments(std::span<const char* const> args);

// The command line of a run, or nothing when parseArguments does not give a
// run (the usage, the version or a wrong command line).
std::optional<CommandLine> parseCommandLine(std::span<const char* const> args);

// A whole decimal number: an optional sign and at least one digit, nothing
// else (no spaces, no trailing characters). Nothing for any other text, nor
// for a value beyond the 32-bit (parseWholeNumber) or 64-bit range.
std::optional<int32_t> parseWholeNumber(const char* text);
std::optional<int64_t> parseWholeNumber64(const char* text);

// Most bits per pixel -bpp takes.
inline constexpr double kMaxBitsPerPixel = 1e9;

// A positive decimal number of bits per pixel: digits with an optional
// fraction ("0.75", "2", ".5"); nothing for any other text, for 0 and for
// values above kMaxBitsPerPixel.
std::optional<double> parseBitsPerPixel(const char* text);

// The usage text, line for line. Its banner names the stream format's version
// and the program's, as --version does.
std::string usageText();

// "zavro MAJOR.MINOR.PATCH" (zavro_version() of the library), the stream
// format's version in brackets, and a line feed.
std::string versionText();

}  // namespace zavro
