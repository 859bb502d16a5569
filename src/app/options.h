// The command line: command word, options and the settings they make.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zavro {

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
};

// Settings of a decompression.
struct DecompressSettings {
    bool rawOutput = false;        // -yuv
    bool alternateFilter = false;  // -ad
};

enum class Command { Compress, Decompress };

struct CommandLine {
    Command command = Command::Compress;
    CompressSettings compress;
    DecompressSettings decompress;
    std::string inputPath;
    std::string outputPath;
};

// Parses the arguments (element 0 is the program). Returns nothing when the
// usage text is due: too few arguments, an unknown command letter or option,
// a missing or out-of-range value, or other than two arguments left.
std::optional<CommandLine> parseCommandLine(std::span<const char* const> args);

// A decimal option value: leading white space, an optional sign, then the
// digits up to the first other character; text without a number reads as
// 0. Values beyond the 32-bit range saturate.
int32_t parseDecimal(const char* text);

// The usage text, line for line.
const char* usageText();

}  // namespace zavro
