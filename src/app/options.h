// The command line: command word, options and the settings they make.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zavro {

// A rate target: at most `bytes` bytes (-size) or `bitsPerPixel` bits per
// pixel (-bpp); the last one given counts.
struct RateTarget {
    enum class Kind { None, Bytes, BitsPerPixel };
    Kind kind = Kind::None;
    int64_t bytes = 0;
    double bitsPerPixel = 0;

    bool active() const { return kind != Kind::None; }
    // Whether a stream of `size` bytes for `pixels` pixels meets the target.
    bool admits(uint64_t size, uint64_t pixels) const;
};

// Settings of a compression, as the options leave them.
struct CompressSettings {
    int32_t qualityIndex = 60;         // 100 minus the quality
    int32_t chromaQp = 54;             // chromaQpTable at 60
    bool chromaQpOverride = false;     // -qc given: only -qc changes chromaQp
    int32_t lowContrastWeight = 32000; // 500 x 64; 0 exactly when -or is in force
    int32_t edgePriority = 43;         // 100 - 57
    bool optimise = false;             // -ov / -or: run the orientation search
    bool mseMode = false;              // -or in force
    bool fullChroma = false;           // -ac
    bool rawInput = false;             // -y / -yuv
    bool grayscale = false;            // -y (raw input only)
    int32_t rawWidth = 0;
    int32_t rawHeight = 0;
    // -size N / -bpp X: search -q for the best quality whose stream fits.
    RateTarget rateTarget;
    int32_t threads = 0;               // -j: 0 for every processor
};

// Settings of a decompression.
struct DecompressSettings {
    bool rawOutput = false;        // -yuv
    bool alternateFilter = false;  // -ad
    int32_t threads = 0;           // -j: 0 for every processor
};

enum class Command { Compress, Decompress };

// The file name that stands for standard input or output.
inline constexpr const char* kStandardStream = "-";

struct CommandLine {
    Command command = Command::Compress;
    CompressSettings compress;
    DecompressSettings decompress;
    bool verbose = false;  // -v: a summary line on standard error
    std::string inputPath;   // "-": standard input
    std::string outputPath;  // "-": standard output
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
// the output file, and nothing may follow them.
ParsedArguments parseArguments(std::span<const char* const> args);

// The command line of a run, or nothing when parseArguments does not give a
// run (the usage, the version or a wrong command line).
std::optional<CommandLine> parseCommandLine(std::span<const char* const> args);

// A whole decimal number: an optional sign and at least one digit, nothing
// else (no spaces, no trailing characters). Values beyond the 32-bit range
// saturate. Nothing for any other text.
std::optional<int32_t> parseWholeNumber(const char* text);

// A positive decimal number of bits per pixel: digits with an optional
// fraction ("0.75", "2", ".5"); nothing for any other text or for 0.
std::optional<double> parseBitsPerPixel(const char* text);

// The usage text, line for line.
const char* usageText();

// "zavro MAJOR.MINOR.PATCH" (zavro_version() of the library) and a line feed.
std::string versionText();

}  // namespace zavro
