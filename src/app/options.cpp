/*
 * Turns the argument words into a ParsedArguments: a command line to run, a request for help or
 * the version, or a problem text. parseArguments picks the command from the second word, then
 * moves one ArgumentCursor over the options and after them the file names. Each option takes its
 * own values from that shared cursor and writes them into the settings of its command. The first
 * problem ends the parse, and its text is passed up unchanged. The number parsers accept a word
 * only as a whole, so trailing characters make it invalid.
 */
#include "app/options.h"

#include <algorithm>
#include <cstring>
#include <limits>


namespace zavro {
namespace {

// The usage text after its banner line, which names the versions (see
// usageText).
constexpr const char* kUsage =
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
    "  -e <1-9>      Effort: higher is slower and smaller (default: the modes above)\n"
    "  -t <tuning>   With -e: visual or psnr (default visual, psnr after -or)\n"
    "  -qc <0-80>    Override internal chroma quality parameter\n"
    "  -ac           Keep all chroma (default downsample chroma)\n"
    "  -plc <0-9999> Preserve low contrast details (default 500)\n"
    "  -peq <0-100>  Prioritize edge quality (default 57)\n"
    "  -y   <W> <H>  Input Y format (default PGM/PPM input)\n"
    "  -yuv <W> <H>  Input YUV420 format (default PGM/PPM input)\n"
    "  -size <N>     Best quality whose stream has at most N bytes\n"
    "  -bpp <X>      Best quality whose stream has at most X bits per pixel\n"
    " Note: -ov or -or requires minutes to hours of processing\n"
    " Note: -ov and -or streams take 8 to 40 times as long to decode\n"
    " Note: -e 3 to 9 choose 4:2:0 or 4:4:4 for RGB input by trial encodes\n"
    "       (-ac keeps 4:4:4); with -t psnr, 4 to 9 also the chroma QP\n"
    "       (9 by chroma-only passes of its own search)\n"
    " Levels with -t psnr on 16 images (bench/corpus.py): BD-rate against the\n"
    " better of -or and -or -ac; one thread's MP/s on a 512x512 image:\n"
    "  -e 1: +26.8%, encode 4.6 MP/s, decode 19 MP/s\n"
    "  -e 2: +25.0%, encode 1.3 MP/s, decode 19 MP/s\n"
    "  -e 3: +5.1%, encode 0.21 MP/s, decode 13 MP/s\n"
    "  -e 4: +3.7%, encode 0.12 MP/s, decode 10 MP/s\n"
    "  -e 5: -0.6%, encode 0.028 MP/s, decode 0.34 MP/s\n"
    "  -e 6: -0.9%, encode 0.038 MP/s, decode 0.5 MP/s\n"
    "  -e 7: -1.0%, encode 0.015 MP/s, decode 0.46 MP/s\n"
    "  -e 8: -1.4%, encode 0.021 MP/s, decode 0.51 MP/s\n"
    "  -e 9: -1.6%, encode 0.025 MP/s, decode 0.6 MP/s\n"
    "\n"
    "Decompress Options:\n"
    "  -ad           Alternate decoder (default off)\n"
    "  -yuv          Output Y/YUV420 format (default PGM/PPM output)\n"
    "  -max-pixels <N> Refuse streams of more than N pixels (default 0: no limit)\n"
    "\n"
    "Options of both commands:\n"
    "  -v            Print a summary line on standard error\n"
    "  -j <0-256>    Threads (default 0: all cores)\n"
    "  -h, --help    Print this text (--version: the version)\n"
    " Input: PGM, PPM or PNG; output PNG when its name ends in .png\n"
    " A file name - stands for standard input or output\n"
    "\n"
    "Info command: zavro info [--json] <file>...\n"
    "  One line a stream: size, chroma, quality, bytes (--json: as JSON)\n"
    "\n"
    "Examples:\n"
    "  zavro c image.ppm image.zavro\n"
    "  zavro c -q 70 -qc 50 -ac -plc 600 -yuv 640 480 image.yuv image.zavro\n"
    "  zavro d image.zavro image.ppm\n"
    "  zavro d -ad -yuv image.zavro image.yuv\n"
    "  zavro info --json *.zavro\n";

// Pixels of the largest image a stream can hold, 65535 x 65535.
constexpr uint64_t kLargestImagePixels = uint64_t{65535} * 65535;

// Most threads -j asks for.
constexpr int32_t kMaxThreads = 256;

// Walks the option arguments of one command.
class ArgumentCursor {
public:
    // The cursor keeps a view of the arguments, not a copy, so they must outlive it.
    ArgumentCursor(std::span<const char* const> args) : args_(args) {}

    // An option is a word that starts with "-" but is not "-" alone (a file
    // name: standard input or output).
    bool atOption() const {
        // The second character is read only after the first proved to be "-", so an empty word is
        // not read past its end. Such a word is not an option and ends the option list.
        return next_ < args_.size() && args_[next_][0] == '-' && args_[next_][1] != '\0';
    }
    // Does not check the end: callers first make sure of a word with atOption or remaining.
    const char* take() { return args_[next_++]; }
    // The next word, or nullptr when the arguments ran out.
    const char* takeWord() { return next_ < args_.size() ? args_[next_++] : nullptr; }
    // The next value of an option: a whole number, or nothing when the
    // arguments ran out or the word is not one.
    std::optional<int32_t> takeValue() {
        // The word is taken whatever it looks like, so a value may start with "-": in "-plc -5"
        // the second word is the number, not an option.
        const char* word = takeWord();
        if (!word) return std::nullopt;
        return parseWholeNumber(word);
    }
    // Cannot wrap below zero, as the position starts at 2, parseArguments refuses fewer than two
    // arguments, and the position moves only past words that exist.
    size_t remaining() const { return args_.size() - next_; }

private:
    std::span<const char* const> args_;
    // Skips the program name and the command word.
    size_t next_ = 2;
};

// -plc values whose weight (64 times the value) fits 32 bits.
constexpr int32_t kMinLowContrast = std::numeric_limits<int32_t>::min() / 64;
// 2147483647 / 64 is 33554431, and 64 times that is 2147483584, which still fits; one more would
// not.
constexpr int32_t kMaxLowContrast = std::numeric_limits<int32_t>::max() / 64;

// The outcome of one option: empty when it was applied, else the problem.
using OptionProblem = std::optional<std::string>;

std::string needsRange(const char* option, int low, int high) {
    return std::string(option) + " needs a value from " + std::to_string(low) + " to " +
           std::to_string(high);
}

// Applies one compress option. The options fill the library's settings in
// their order; the one dependence on the order is the low-contrast value,
// which -or forgets (its weight is 0 while -or is in force) and -plc does not
// set while -or is in force, so that a later -ov starts from the default.
OptionProblem applyCompressOption(const char* word, ArgumentCursor& cursor, CompressSettings& s) {
    // Compares whole words, so "-q" does not also match "-qc" or "-y" match "-yuv".
    auto is = [word](const char* option) { return std::strcmp(word, option) == 0; };
    zavro_encode_settings& e = s.encode;
    if (is("-q")) {
        const auto quality = cursor.takeValue();
        // An empty result covers both a missing word and one that is not a number. The setting is
        // written only after the range check.
        if (!quality || *quality < 0 || *quality > 100) return needsRange(word, 0, 100);
        e.quality = *quality;
    } else if (is("-qc")) {
        const auto c = cursor.takeValue();
        if (!c || *c < 0 || *c > 80) return needsRange(word, 0, 80);
        e.chroma_override = *c;
    } else if (is("-ac")) {
        e.full_chroma = 1;
    } else if (is("-or")) {
        e.optimise = ZAVRO_OPTIMISE_MSE;
        e.low_contrast = defaultEncodeSettings().low_contrast;
    } else if (is("-ov")) {
        e.optimise = ZAVRO_OPTIMISE_VISUAL;
    } else if (is("-e")) {
        const auto effort = cursor.takeValue();
        if (!effort || *effort < 1 || *effort > 9) return needsRange(word, 1, 9);
        // The accepted levels start at 1, which leaves 0 to mean that no level was given;
        // parseArguments relies on this when it checks -t.
        e.effort = *effort;
    } else if (is("-t")) {
        // May be null when -t is the last word, so both comparisons test it first.
        const char* tuning = cursor.takeWord();
        if (tuning && std::strcmp(tuning, "visual") == 0)
            e.tuning = ZAVRO_TUNING_VISUAL;
        else if (tuning && std::strcmp(tuning, "psnr") == 0)
            e.tuning = ZAVRO_TUNING_PSNR;
        else
            return "-t needs visual or psnr";
    } else if (is("-plc")) {
        const auto n = cursor.takeValue();
        if (!n || *n < kMinLowContrast || *n > kMaxLowContrast)
            return "-plc needs a whole number from " + std::to_string(kMinLowContrast) + " to " +
                   std::to_string(kMaxLowContrast);
        // With "-or -plc 700 -ov" the value is dropped and the default stays; with "-ov -plc 700"
        // it is kept.
        if (e.optimise != ZAVRO_OPTIMISE_MSE) e.low_contrast = *n;
    } else if (is("-peq")) {
        const auto p = cursor.takeValue();
        if (!p || *p < 0 || *p > 100) return needsRange(word, 0, 100);
        e.edge_priority = *p;
    } else if (is("-y") || is("-yuv")) {
        // Both words are taken before either is judged. Zero and negative sizes pass here; the
        // declared contract of readRawImage is to refuse them.
        const auto width = cursor.takeValue();
        const auto height = cursor.takeValue();
        if (!width || !height) return std::string(word) + " needs a width and a height";
        // A later -y or -yuv overwrites all four fields, so the last one given decides both layout
        // and size.
        s.rawInput = true;
        s.grayscale = is("-y");
        s.rawWidth = *width;
        s.rawHeight = *height;
    } else if (is("-size")) {
        const char* text = cursor.takeWord();
        // Parsed in 64 bits, so a target may exceed the 32-bit range of the other numeric options.
        const auto bytes = text ? parseWholeNumber64(text) : std::nullopt;
        if (!bytes || *bytes < 1)
            return std::string(word) + " needs a number of bytes from 1 to " +
                   std::to_string(std::numeric_limits<int64_t>::max());
        // There is one kind for -size and -bpp together, so the later of the two options decides
        // which target applies.
        s.rateTarget.kind = RateTarget::Kind::Bytes;
        s.rateTarget.bytes = *bytes;
    } else if (is("-bpp")) {
        const char* text = cursor.takeWord();
        const auto bpp = text ? parseBitsPerPixel(text) : std::nullopt;
        if (!bpp)
            return std::string(word) + " needs a number of bits per pixel above 0 and at most " +
                   std::to_string(int64_t(kMaxBitsPerPixel));
        s.rateTarget.kind = RateTarget::Kind::BitsPerPixel;
        s.rateTarget.bitsPerPixel = *bpp;
    } else {
        return "unknown option " + std::string(word);
    }
    return std::nullopt;
}

// A pixel count from 0 to the largest image's; nothing otherwise.
std::optional<uint64_t> parsePixelCount(const char* text) {
    constexpr uint64_t kLargest = kLargestImagePixels;
    uint64_t value = 0;
    // Null arrives here when -max-pixels is the last word, and is refused like an empty word.
    if (text == nullptr || *text == '\0') return std::nullopt;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return std::nullopt;
        value = 10 * value + uint64_t(*text - '0');
        // Checking after every digit keeps the value at or below 4294836225 before the next step,
        // so ten times it plus a digit stays far inside 64 bits. Leading zeros are harmless for
        // the same reason: the value is tested, not the length.
        if (value > kLargest) return std::nullopt;
    }
    return value;
}

// Works like applyCompressOption, but only -max-pixels takes a value: here -yuv selects the output
// form and is not followed by a width and height.
OptionProblem applyDecompressOption(const char* word, ArgumentCursor& cursor, DecompressSettings& s) {
    if (std::strcmp(word, "-max-pixels") == 0) {
        const auto pixels = parsePixelCount(cursor.takeWord());
        if (!pixels)
            return std::string(word) + " needs a number of pixels from 0 to " +
                   std::to_string(kLargestImagePixels);
        // Zero is accepted and stands for no limit, as the usage text says.
        s.maxPixels = *pixels;
    } else if (std::strcmp(word, "-ad") == 0) {
        s.alternateFilter = true;
    } else if (std::strcmp(word, "-yuv") == 0) {
        s.rawOutput = true;
    } else {
        return "unknown option " + std::string(word);
    }
    return std::nullopt;
}

bool isHelp(const char* word) { return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0; }

ParsedArguments wrong(std::string problem) {
    ParsedArguments parsed;
    parsed.kind = ParsedArguments::Kind::Wrong;
    parsed.problem = std::move(problem);
    return parsed;
}

}  // namespace

zavro_encode_settings defaultEncodeSettings() {
    // Left uninitialised here; the library call on the next line fills it in.
    zavro_encode_settings settings;
    zavro_encode_settings_init(&settings);
    return settings;
}

// The text must not be null, since its first character is read at once; callers test the word
// beforehand.
std::optional<int64_t> parseWholeNumber64(const char* text) {
    bool negative = false;
    // Steps over one sign and remembers whether it was a minus. A sign with nothing after it is
    // then refused as empty.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (*text == '\0') return std::nullopt;
    // Built as a negative number, which reaches one further than a positive one.
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return std::nullopt;
        const int digit = *text - '0';
        // Tests whether the next step would pass the lowest value, before taking it. Division
        // rounds toward zero, which makes the bound exact: from -922337203685477580 a digit 8 is
        // allowed and reaches the lowest value, while for a digit 9 the bound is
        // -922337203685477579 and the number is refused.
        if (value < (kLowest + digit) / 10) return std::nullopt;
        value = 10 * value - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart, so 9223372036854775808 is accepted only with a
    // minus sign; negating it would overflow.
    if (value == kLowest) return std::nullopt;
    return -value;
}

std::optional<int32_t> parseWholeNumber(const char* text) {
    const auto value = parseWholeNumber64(text);
    // The range is tested on the 64-bit value, so the cast below cannot change it.
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(*value);
}

// Reads plain decimal notation only: a sign or an exponent stops the scan and the word is refused.
// Since the digits are read by hand, the decimal point is "." in every locale.
std::optional<double> parseBitsPerPixel(const char* text) {
    double value = 0;
    bool digits = false;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Past the largest value the digits only grow it: the value stays
        // above the limit and is refused.
        value = std::min(10 * kMaxBitsPerPixel, 10 * value + (*p - '0'));
        digits = true;
    }
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p) {
            // Each digit counts a tenth of the one before: ".25" adds 0.1 x 2 and then 0.01 x 5.
            value += scale * (*p - '0');
            scale /= 10;
            digits = true;
        }
    }
    // The digits flag accepts "5." and ".5" but refuses a lone "."; the comparison with zero
    // refuses "0.0".
    if (!digits || *p != '\0' || !(value > 0) || value > kMaxBitsPerPixel) return std::nullopt;
    return value;
}

ParsedArguments parseArguments(std::span<const char* const> args) {
    // The first argument is the program name, so a command needs at least two.
    if (args.size() < 2) return wrong("missing command");
    if (isHelp(args[1])) {
        ParsedArguments parsed;
        parsed.kind = ParsedArguments::Kind::Help;
        return parsed;
    }
    // Recognised only in place of the command; after a command it is an unknown option.
    if (std::strcmp(args[1], "--version") == 0) {
        ParsedArguments parsed;
        parsed.kind = ParsedArguments::Kind::Version;
        return parsed;
    }
    ParsedArguments parsed;
    CommandLine& line = parsed.line;
    // Only the first letter decides, so "c" and "compress" select the same command. An empty word
    // gives a zero character and ends up as an unknown command.
    const char letter = args[1][0];
    if (letter == 'c')
        line.command = Command::Compress;
    else if (letter == 'd')
        line.command = Command::Decompress;
    else if (letter == 'i')
        line.command = Command::Info;
    else
        return wrong("unknown command " + std::string(args[1]));

    ArgumentCursor cursor(args);
    // Handled apart from the other commands because it takes any number of input files and no
    // output file, and accepts neither -v nor -j.
    if (line.command == Command::Info) {
        while (cursor.atOption()) {
            const char* word = cursor.take();
            if (isHelp(word)) {
                parsed.kind = ParsedArguments::Kind::Help;
                return parsed;
            }
            if (std::strcmp(word, "--json") != 0) return wrong("unknown option " + std::string(word));
            line.json = true;
        }
        if (cursor.remaining() == 0) return wrong("missing input file name");
        while (cursor.remaining() > 0) line.infoPaths.emplace_back(cursor.take());
        parsed.kind = ParsedArguments::Kind::Run;
        return parsed;
    }
    // Stops at the first word that is not an option. Everything after it is a file name, even when
    // it starts with "-", so options must come before the names.
    while (cursor.atOption()) {
        const char* word = cursor.take();
        // Help wins over whatever follows it, but a problem in an earlier option has already ended
        // the parse.
        if (isHelp(word)) {
            parsed.kind = ParsedArguments::Kind::Help;
            return parsed;
        }
        if (std::strcmp(word, "-v") == 0) {
            line.verbose = true;
            continue;
        }
        // Handled here, like -v, because it belongs to both commands.
        if (std::strcmp(word, "-j") == 0) {
            const auto threads = cursor.takeValue();
            if (!threads || *threads < 0 || *threads > kMaxThreads)
                return wrong(needsRange(word, 0, kMaxThreads));
            // Stored in the settings of both commands, so neither has to look in the other's.
            line.compress.encode.threads = line.decompress.threads = *threads;
            continue;
        }
        const OptionProblem problem = line.command == Command::Compress
                                          ? applyCompressOption(word, cursor, line.compress)
                                          : applyDecompressOption(word, cursor, line.decompress);
        if (problem) return wrong(*problem);
    }
    // Checked after the loop, since -t and -e may come in either order.
    if (line.compress.encode.tuning != ZAVRO_TUNING_DEFAULT && line.compress.encode.effort == 0)
        return wrong("-t needs an effort level (-e)");
    // The two counts are tested before any name is taken, which makes both calls of take below
    // valid.
    if (cursor.remaining() == 0) return wrong("missing input file name");
    if (cursor.remaining() == 1) return wrong("missing output file name");
    line.inputPath = cursor.take();
    line.outputPath = cursor.take();
    if (cursor.remaining() > 0) return wrong("unexpected argument " + std::string(cursor.take()) +
                                             " after the two file names");
    parsed.kind = ParsedArguments::Kind::Run;
    return parsed;
}

std::optional<CommandLine> parseCommandLine(std::span<const char* const> args) {
    ParsedArguments parsed = parseArguments(args);
    // Help, version and a wrong command line all give nothing; a caller that must tell them apart
    // or show the problem text uses parseArguments.
    if (parsed.kind != ParsedArguments::Kind::Run) return std::nullopt;
    return std::move(parsed.line);
}

std::string versionText() {
    return std::string("zavro ") + zavro_version() + " (ZAVRO version 2.1 stream format)\n";
}

// The version is asked of the library at run time, which is why the banner is joined here and is
// not part of the constant text.
std::string usageText() {
    return std::string("\nZAVRO version 2.1 stream format - zavro ") + zavro_version() +
           ", a lossy still-image codec\n" + kUsage;
}

}  // namespace zavro
