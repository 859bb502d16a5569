#include "app/options.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bitstream/qp_tables.h"

namespace zavro {
namespace {

constexpr const char* kUsage =
    "\n"
    "ZAVRO version 2.1 - lossy still-image codec\n"
    "Contact: zavro-maintainers@example.org\n"
    "\n"
    "Usage: zavro <command> [options] <inputfile> <outputfile>\n"
    "\n"
    "Commands:\n"
    "  c    Compress image\n"
    "  d    Decompress image\n"
    "\n"
    "Compress Options:\n"
    "  -q <0-100>    Quality 0(worst) to 100(best) (default 40)\n"
    "  -ov           Optimize for visual quality (default off)\n"
    "  -or           Optimize for minimum MSE (default off)\n"
    "  -qc <0-80>    Override internal chroma quality parameter\n"
    "  -ac           Keep all chroma (default downsample chroma)\n"
    "  -plc <0-9999> Preserve low contrast details (default 500)\n"
    "  -peq <0-100>  Prioritize edge quality (default 57)\n"
    "  -y   <W> <H>  Input Y format (default PGM/PPM input)\n"
    "  -yuv <W> <H>  Input YUV420 format (default PGM/PPM input)\n"
    " Note: -ov or -or requires minutes to hours of processing\n"
    "\n"
    "Decompress Options:\n"
    "  -ad           Alternate decoder (default off)\n"
    "  -yuv          Output Y/YUV420 format (default PGM/PPM output)\n"
    "\n"
    "Examples:\n"
    "  zavro c image.ppm image.zavro\n"
    "  zavro c -q 70 -qc 50 -ac -plc 600 -yuv 640 480 image.yuv image.zavro\n"
    "  zavro d image.zavro image.ppm\n"
    "  zavro d -ad -yuv image.zavro image.yuv\n";

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Walks the option arguments of one command.
class ArgumentCursor {
public:
    ArgumentCursor(std::span<const char* const> args) : args_(args) {}

    bool atOption() const { return next_ < args_.size() && args_[next_][0] == '-'; }
    const char* take() { return args_[next_++]; }
    // The next value of an option, or nothing when the arguments ran out.
    std::optional<int32_t> takeValue() {
        if (next_ >= args_.size()) return std::nullopt;
        return parseDecimal(args_[next_++]);
    }
    size_t remaining() const { return args_.size() - next_; }

private:
    std::span<const char* const> args_;
    size_t next_ = 2;
};

// The default chroma QP for the settings in force.
int32_t tableChromaQp(const CompressSettings& s) {
    if (s.lowContrastWeight != 0) return chromaQpTable[s.qualityIndex];
    return s.fullChroma ? chromaQpTableMseFull[s.qualityIndex] : chromaQpTableMse[s.qualityIndex];
}

// Applies one compress option; false means the usage is due.
bool applyCompressOption(const char* word, ArgumentCursor& cursor, CompressSettings& s) {
    auto is = [word](const char* option) { return std::strcmp(word, option) == 0; };
    if (is("-q")) {
        const auto quality = cursor.takeValue();
        if (!quality || *quality < 0 || *quality > 100) return false;
        s.qualityIndex = 100 - *quality;
        if (!s.chromaQpOverride) s.chromaQp = tableChromaQp(s);
    } else if (is("-qc")) {
        const auto c = cursor.takeValue();
        if (!c || *c < 0 || *c > 80) return false;
        s.chromaQpOverride = true;
        s.chromaQp = 80 - *c;
    } else if (is("-ac")) {
        s.fullChroma = true;
        if (s.mseMode && !s.chromaQpOverride) s.chromaQp = chromaQpTableMseFull[s.qualityIndex];
    } else if (is("-or")) {
        s.optimise = true;
        s.mseMode = true;
        s.lowContrastWeight = 0;
        if (!s.chromaQpOverride)
            s.chromaQp = s.fullChroma ? chromaQpTableMseFull[s.qualityIndex]
                                      : chromaQpTableMse[s.qualityIndex];
    } else if (is("-ov")) {
        s.optimise = true;
        s.mseMode = false;
        if (s.lowContrastWeight == 0) s.lowContrastWeight = 32000;
        if (!s.chromaQpOverride) s.chromaQp = chromaQpTable[s.qualityIndex];
    } else if (is("-plc")) {
        const auto n = cursor.takeValue();
        if (!n) return false;
        // The product saturates instead of overflowing.
        const int64_t weight = int64_t{*n} * 64;
        if (weight <= 0)
            s.lowContrastWeight = 1;
        else if (weight > std::numeric_limits<int32_t>::max())
            s.lowContrastWeight = std::numeric_limits<int32_t>::max();
        else
            s.lowContrastWeight = int32_t(weight);
        if (s.mseMode) s.lowContrastWeight = 0;
    } else if (is("-peq")) {
        const auto e = cursor.takeValue();
        if (!e || *e < 0 || *e > 100) return false;
        s.edgePriority = *e == 0 ? 256 : 100 - *e;
    } else if (is("-y") || is("-yuv")) {
        const auto width = cursor.takeValue();
        const auto height = cursor.takeValue();
        if (!width || !height) return false;
        s.rawInput = true;
        s.grayscale = is("-y");
        s.rawWidth = *width;
        s.rawHeight = *height;
    } else {
        return false;
    }
    return true;
}

bool applyDecompressOption(const char* word, DecompressSettings& s) {
    if (std::strcmp(word, "-ad") == 0) {
        s.alternateFilter = true;
    } else if (std::strcmp(word, "-yuv") == 0) {
        s.rawOutput = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int32_t parseDecimal(const char* text) {
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = std::min(kLimit, 10 * value + (*text - '0'));
    if (negative) return int32_t(-value);
    return int32_t(std::min(value, kLimit - 1));
}

std::optional<CommandLine> parseCommandLine(std::span<const char* const> args) {
    if (args.size() < 4) return std::nullopt;
    CommandLine line;
    const char letter = args[1][0];
    if (letter == 'c')
        line.command = Command::Compress;
    else if (letter == 'd')
        line.command = Command::Decompress;
    else
        return std::nullopt;

    ArgumentCursor cursor(args);
    while (cursor.atOption()) {
        const char* word = cursor.take();
        const bool known = line.command == Command::Compress
                               ? applyCompressOption(word, cursor, line.compress)
                               : applyDecompressOption(word, line.decompress);
        if (!known) return std::nullopt;
    }
    if (cursor.remaining() != 2) return std::nullopt;
    line.inputPath = cursor.take();
    line.outputPath = cursor.take();
    return line;
}

const char* usageText() { return kUsage; }

}  // namespace zavro
