/*
 * Turns word lists into command lines with the parser and checks what comes out: settings, file
 * names, kind of request or problem text. Most tests are tables walked by a loop, and the local
 * helper puts the program name in front of the words first. Compress cases go one step further,
 * through the library's resolution of the settings, because chroma QP and low-contrast weight
 * depend on the options together. Tests that need the reason for a refusal, or help and version
 * requests, call the full parser directly. The last test holds the usage text to a fixed list of
 * lines.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/settings.h"
#include "app/driver.h"
#include "app/options.h"
#include "zavro/zavro.h"

namespace zavro {
namespace {

// Takes the words by value, so the program name goes into a copy and the tables need not repeat
// it. The result says only whether the line was accepted; the reason for a refusal comes from
// parseArguments.
std::optional<CommandLine> parse(std::vector<const char*> words) {
    words.insert(words.begin(), "zavro");
    return parseCommandLine(words);
}

// The settings a compress command line ends with.
struct Expected {
    // The defaults are the result of a command line without options, in the encoder's units:
    // quality 40 gives index 100 - 40 = 60, -plc 500 gives 500 x 64 = 32000 and -peq 57 gives 100
    // - 57 = 43.
    int qualityIndex = 60, chromaQp = 54, lowContrastWeight = 32000, edgePriority = 43;
    bool optimise = false, mseMode = false, fullChroma = false;
    // Of these raw input fields, grayscale and the two sizes are compared only in rows where
    // rawInput is set.
    bool rawInput = false, grayscale = false;
    int rawWidth = 0, rawHeight = 0;
};

// A row names only what its options change. The encoder fields left at their defaults are compared
// too, so an option that disturbs an unrelated setting fails its row.
struct CompressCase {
    std::vector<const char*> options;  // between "c" and the two file names
    Expected expected;
};

// Takes both values because -q moves the chroma QP along with the index: quality 100 ends at index
// 0 and QP 10, quality 0 at index 100 and QP 80.
Expected q(int qualityIndex, int chromaQp) {
    Expected e;
    e.qualityIndex = qualityIndex;
    e.chromaQp = chromaQp;
    return e;
}
// Takes the weight after scaling, not the number on the command line: -plc 600 is expected as 600
// x 64 = 38400.
Expected weight(int lowContrastWeight) {
    Expected e;
    e.lowContrastWeight = lowContrastWeight;
    return e;
}
// The QP has to be given because it depends on mode, chroma format and index together. At index 60
// it is 54 under -ov, 62 under -or and 60 under -or with -ac; at index 40 the same three give 43,
// 45 and 40.
Expected optimised(bool mse, int chromaQp, int lowContrastWeight, bool full = false,
                   int qualityIndex = 60) {
    Expected e;
    e.optimise = true;
    e.mseMode = mse;
    e.chromaQp = chromaQp;
    e.lowContrastWeight = lowContrastWeight;
    e.fullChroma = full;
    e.qualityIndex = qualityIndex;
    return e;
}
// The scale runs backwards, 100 less the option's value, so -peq 1 gives 99 and -peq 100 gives 0.
// The exception is -peq 0, which gives 256 instead of 100.
Expected edge(int edgePriority) {
    Expected e;
    e.edgePriority = edgePriority;
    return e;
}
// Serves -ac, which leaves the default QP at 54, and -qc, where the QP is 80 less the option's
// value: -qc 30 gives 50 and -qc 80 gives 0.
Expected chroma(int chromaQp, bool full = false) {
    Expected e;
    e.chromaQp = chromaQp;
    e.fullChroma = full;
    return e;
}
// The sizes are stored as typed, so a row may expect 0 or a negative height; the parser does not
// refuse them.
Expected raw(bool grayscale, int width, int height) {
    Expected e;
    e.rawInput = true;
    e.grayscale = grayscale;
    e.rawWidth = width;
    e.rawHeight = height;
    return e;
}

// The encoder's final values of compress settings: the options in their
// order, then the library's resolution of what the mode implies.
EncoderSettings finalValues(const CompressSettings& s) {
    // Resolves each row as RGB, the raw grayscale ones included, so the expected chroma values
    // follow one rule throughout. The check is an EXPECT because the ASSERT macros return without
    // a value and cannot be used in a function that returns one.
    EncoderSettings resolved;
    EXPECT_EQ(resolveEncoderSettings(s.encode, ZAVRO_RGB, resolved), ZAVRO_OK);
    return resolved;
}

TEST(Options, CompressSettingsInOrder) {
    // The weight rows sit at the edge of 32 bits: 33554431 x 64 = 2147483584 still fits, and
    // -33554432 x 64 is INT_MIN, which is then raised to 1. In the mode rows -or discards an
    // earlier -plc, so "-plc 600 -or -ov" falls back to 32000, while "-plc 600 -ov" keeps 38400.
    // The chroma QP does not depend on the order: -q before or after -or ends at the same value.
    const CompressCase cases[] = {
        {{}, Expected{}},
        {{"-q", "40"}, Expected{}},
        {{"-q", "100"}, q(0, 10)},
        {{"-q", "0"}, q(100, 80)},
        {{"-q", "60"}, q(40, 43)},
        {{"-q", "+60"}, q(40, 43)},
        {{"-q", "-0"}, q(100, 80)},
        {{"-q", "0060"}, q(40, 43)},
        {{"-q", "5", "-q", "90"}, q(10, 20)},
        // Low-contrast weight: n x 64, at least 1, saturating; 0 under -or.
        {{"-plc", "0"}, weight(1)},
        {{"-plc", "-5"}, weight(1)},
        {{"-plc", "600"}, weight(38400)},
        {{"-plc", "20000"}, weight(1280000)},
        {{"-plc", "33554431"}, weight(2147483584)},
        {{"-plc", "-33554432"}, weight(1)},
        // -or / -ov and the order dependence of the weight.
        {{"-or"}, optimised(true, 62, 0)},
        {{"-ov"}, optimised(false, 54, 32000)},
        {{"-plc", "600", "-or", "-ov"}, optimised(false, 54, 32000)},
        {{"-or", "-ov", "-plc", "600"}, optimised(false, 54, 38400)},
        {{"-plc", "600", "-ov"}, optimised(false, 54, 38400)},
        {{"-or", "-plc", "600"}, optimised(true, 62, 0)},
        {{"-ov", "-or"}, optimised(true, 62, 0)},
        // Final chroma QP: the table in force with the final qualityIndex.
        {{"-or", "-ac"}, optimised(true, 60, 0, true)},
        {{"-ac", "-or"}, optimised(true, 60, 0, true)},
        {{"-ov", "-ac"}, optimised(false, 54, 32000, true)},
        {{"-ac", "-ov"}, optimised(false, 54, 32000, true)},
        {{"-or", "-q", "60"}, optimised(true, 45, 0, false, 40)},
        {{"-q", "60", "-or"}, optimised(true, 45, 0, false, 40)},
        {{"-or", "-ac", "-q", "60"}, optimised(true, 40, 0, true, 40)},
        {{"-q", "60", "-ac", "-or"}, optimised(true, 40, 0, true, 40)},
        {{"-or", "-q", "60", "-ov"}, optimised(false, 43, 32000, false, 40)},
        {{"-ac"}, chroma(54, true)},
        {{"-ac", "-q", "55"}, [] { Expected e = chroma(45, true); e.qualityIndex = 45; return e; }()},
        // -qc overrides whatever comes before or after it.
        {{"-qc", "80"}, chroma(0)},
        {{"-qc", "30"}, chroma(50)},
        {{"-qc", "0"}, chroma(80)},
        {{"-qc", "80", "-or", "-ac", "-q", "10"}, optimised(true, 0, 0, true, 90)},
        {{"-or", "-ac", "-q", "10", "-qc", "80"}, optimised(true, 0, 0, true, 90)},
        {{"-qc", "80", "-ov", "-q", "70"}, optimised(false, 0, 32000, false, 30)},
        {{"-qc", "10", "-qc", "20"}, chroma(60)},
        // Edge priority.
        {{"-peq", "0"}, edge(256)},
        {{"-peq", "100"}, edge(0)},
        {{"-peq", "57"}, edge(43)},
        {{"-peq", "1"}, edge(99)},
        // Raw input: sizes are taken as given and checked when the file is read.
        {{"-y", "640", "480"}, raw(true, 640, 480)},
        {{"-yuv", "3", "3"}, raw(false, 3, 3)},
        {{"-y", "0", "-7"}, raw(true, 0, -7)},
        {{"-y", "2147483647", "5"}, raw(true, INT_MAX, 5)},
        {{"-y", "4", "4", "-yuv", "6", "2"}, raw(false, 6, 2)},
        {{"-yuv", "6", "2", "-y", "4", "4"}, raw(true, 4, 4)},
    };
    for (const CompressCase& c : cases) {
        // The row's options go between the command and the file names because options are read
        // only before the first file name.
        std::vector<const char*> words = {"c"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.push_back("in.ppm");
        words.push_back("out.zavro");
        std::ostringstream name;
        // Joins the options into a label for the failure messages, since the rows have no names.
        for (const char* w : c.options) name << w << ' ';
        const auto line = parse(words);
        // An ASSERT, because the lines below dereference the result; a refused row ends the whole
        // test here.
        ASSERT_TRUE(line.has_value()) << name.str();
        EXPECT_EQ(line->command, Command::Compress);
        EXPECT_EQ(line->inputPath, "in.ppm");
        EXPECT_EQ(line->outputPath, "out.zavro");
        // Encoder values are checked after resolution. The raw input fields stay in the parsed
        // options and are read from there.
        const EncoderSettings s = finalValues(line->compress);
        const CompressSettings& options = line->compress;
        const Expected& e = c.expected;
        EXPECT_EQ(s.qualityIndex, e.qualityIndex) << name.str();
        EXPECT_EQ(s.chromaQp, e.chromaQp) << name.str();
        EXPECT_EQ(s.lowContrastWeight, e.lowContrastWeight) << name.str();
        EXPECT_EQ(s.edgePriority, e.edgePriority) << name.str();
        // -or and -ov both turn on the orientation search, the optimised stream and the measured
        // rates, and no other row has any of them on. One expected flag therefore stands for all
        // three.
        EXPECT_EQ(s.orientationSearch, e.optimise) << name.str();
        EXPECT_EQ(s.optimisedStream, e.optimise) << name.str();
        EXPECT_EQ(s.search.measuredRates, e.optimise) << name.str();
        // Of the two optimising modes only -or sets this; after "-ov -or" the later option
        // decides.
        EXPECT_EQ(s.mseMode, e.mseMode) << name.str();
        EXPECT_EQ(s.fullChroma, e.fullChroma) << name.str();
        EXPECT_EQ(options.rawInput, e.rawInput) << name.str();
        // Without raw input the sizes and the grayscale flag have no expected value, so they are
        // left alone.
        if (e.rawInput) {
            EXPECT_EQ(options.grayscale, e.grayscale) << name.str();
            EXPECT_EQ(options.rawWidth, e.rawWidth) << name.str();
            EXPECT_EQ(options.rawHeight, e.rawHeight) << name.str();
        }
        // The weight is 0 exactly under -or.
        EXPECT_EQ(s.lowContrastWeight == 0, s.mseMode) << name.str();
    }
}

// Also covers longer command words: decode and dx are taken as d, and compress as c. Options may
// come in either order, and repeating -ad changes nothing.
TEST(Options, Decompress) {
    struct Case {
        std::vector<const char*> words;
        bool rawOutput, alternateFilter;
    };
    const Case cases[] = {
        {{"d", "a", "b"}, false, false},
        {{"d", "-yuv", "a", "b"}, true, false},
        {{"d", "-ad", "a", "b"}, false, true},
        {{"d", "-ad", "-yuv", "-ad", "a", "b"}, true, true},
        {{"decode", "a", "b"}, false, false},
        {{"dx", "-yuv", "a", "b"}, true, false},
    };
    for (const Case& c : cases) {
        const auto line = parse(c.words);
        ASSERT_TRUE(line.has_value()) << c.words[1];
        EXPECT_EQ(line->command, Command::Decompress);
        EXPECT_EQ(line->decompress.rawOutput, c.rawOutput);
        EXPECT_EQ(line->decompress.alternateFilter, c.alternateFilter);
        EXPECT_EQ(line->inputPath, "a");
        EXPECT_EQ(line->outputPath, "b");
    }
    // The parsed settings keep the quality on the user's scale, so -q 10 is still 10 here. The
    // turn to an index, which would be 90, comes with the resolution.
    const auto compress = parse({"compress", "-q", "10", "x", "y"});
    ASSERT_TRUE(compress.has_value());
    EXPECT_EQ(compress->command, Command::Compress);
    EXPECT_EQ(compress->compress.encode.quality, 10);
}

// The value 0 is both the default and a valid argument, so giving it equals leaving the option
// out. When the option is repeated the last value counts: 5 and then 7 gives 7.
TEST(Options, MaxPixels) {
    const struct {
        std::vector<const char*> words;
        // The largest accepted value, 4294836225, is beyond a signed 32-bit integer.
        uint64_t pixels;
    } cases[] = {
        {{"d", "a", "b"}, 0},
        {{"d", "-max-pixels", "0", "a", "b"}, 0},
        {{"d", "-max-pixels", "1000000", "-ad", "a", "b"}, 1000000},
        {{"d", "-max-pixels", "4294836225", "a", "b"}, 4294836225u},  // 65535 x 65535
        {{"d", "-max-pixels", "5", "-max-pixels", "7", "a", "b"}, 7},
    };
    for (const auto& c : cases) {
        const auto line = parse(c.words);
        ASSERT_TRUE(line.has_value()) << c.words.size();
        EXPECT_EQ(line->decompress.maxPixels, c.pixels);
    }
    // Refused are one pixel above the maximum, a negative number, an exponent, a number too long
    // for 64 bits, a missing value and the option under compress. The first row spells out its
    // type because the loop cannot deduce one from bare braces.
    for (const std::vector<const char*>& words :
         {std::vector<const char*>{"d", "-max-pixels", "4294836226", "a", "b"},
          {"d", "-max-pixels", "-1", "a", "b"},
          {"d", "-max-pixels", "1e6", "a", "b"},
          {"d", "-max-pixels", "99999999999999999999999", "a", "b"},
          {"d", "-max-pixels"},
          {"c", "-max-pixels", "5", "a", "b"}})
        EXPECT_FALSE(parse(words).has_value()) << words[2];
    // Starts with the program name because parseArguments gets the words directly, without the
    // helper. Only this call gives access to the problem text.
    const std::vector<const char*> words = {"zavro", "d", "-max-pixels", "x", "a", "b"};
    const ParsedArguments wrong = parseArguments(words);
    EXPECT_EQ(wrong.problem, "-max-pixels needs a number of pixels from 0 to 4294836225");
}

// Both commands accept -j from 0 to 256, among their other options and in any position before the
// files. Of two -j options the last counts.
TEST(Options, Threads) {
    struct Case {
        std::vector<const char*> words;
        int32_t threads;
    };
    const Case cases[] = {
        {{"c", "a", "b"}, 0},
        {{"d", "a", "b"}, 0},
        {{"c", "-j", "4", "a", "b"}, 4},
        {{"c", "-q", "50", "-j", "1", "-or", "a", "b"}, 1},
        {{"d", "-j", "0", "-ad", "a", "b"}, 0},
        {{"d", "-j", "256", "a", "b"}, 256},
        {{"d", "-j", "3", "-j", "2", "a", "b"}, 2},
    };
    for (const Case& c : cases) {
        const auto line = parse(c.words);
        ASSERT_TRUE(line.has_value()) << c.words.size();
        // Each command keeps the thread count in its own settings, so the command decides which
        // one to read. Reading the other would find a value this line never set.
        const int32_t threads =
            line->command == Command::Compress ? line->compress.encode.threads : line->decompress.threads;
        EXPECT_EQ(threads, c.threads) << c.words.size();
    }
    // -j changes nothing else.
    const auto plain = parse({"c", "-q", "50", "-or", "a", "b"});
    const auto threaded = parse({"c", "-q", "50", "-j", "7", "-or", "a", "b"});
    ASSERT_TRUE(plain && threaded);
    // Only the thread count is put back to 0 in a copy; after that the two settings have to match.
    zavro_encode_settings unthreaded = threaded->compress.encode;
    unthreaded.threads = 0;
    // Compares the structure as a whole instead of field by field, so a field added to it later is
    // covered without a change here.
    EXPECT_EQ(std::memcmp(&plain->compress.encode, &unthreaded, sizeof unthreaded), 0);
}

// Each row must be refused; the wording of the refusals is checked in a test of its own further
// down.
TEST(Options, UsageCases) {
    // Options match as whole words with their value in the next word, so -q5, -acx and -j4 are
    // unknown. A lone "-" counts as a file name, which leaves the row with "-", "in" and "out" one
    // name too many. The -j value 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32
    // bits.
    const std::vector<std::vector<const char*>> cases = {
        {},
        {"c"},
        {"c", "in"},
        {"d", "in"},
        {"x", "in", "out"},
        {"C", "in", "out"},
        {"", "in", "out"},
        {"-c", "in", "out"},
        {"c", "in", "out", "extra"},
        {"c", "-ac", "in"},
        {"c", "-q", "in", "out"},          // -q takes "in", one argument is left
        {"c", "-q", "101", "in", "out"},
        {"c", "-q", "-1", "in", "out"},
        {"c", "-q", "4294967346", "in", "out"},  // would wrap to 50 in 32 bits
        {"c", "-qc", "81", "in", "out"},
        {"c", "-qc", "-1", "in", "out"},
        {"c", "-peq", "101", "in", "out"},
        {"c", "-peq", "-1", "in", "out"},
        {"c", "-qx", "5", "in", "out"},
        {"c", "-q5", "in", "out"},
        {"c", "-acx", "in", "out"},
        {"c", "-o", "in", "out"},
        {"c", "-orr", "in", "out"},
        {"c", "-", "in", "out"},
        {"c", "--q", "5", "in", "out"},
        {"c", "-Q", "5", "in", "out"},
        {"c", "-ad", "in", "out"},         // a decompress option
        {"c", "-yuv", "in", "out"},        // takes "in" and "out" as its sizes
        {"c", "-y", "640", "in", "out"},
        {"c", "in", "out", "-ac"},
        {"c", "-plc"},
        {"c", "-q", "50", "-plc"},
        {"d", "-ac", "in", "out"},
        {"d", "-y", "in", "out"},
        {"d", "-yuvx", "in", "out"},
        {"d", "-a", "in", "out"},
        {"d", "-q", "5", "in", "out"},
        {"d", "in", "out", "more"},
        {"d", "-ad", "in"},
        {"c", "-j", "in", "out"},          // -j takes "in", one argument is left
        {"c", "-j", "-1", "in", "out"},
        {"c", "-j", "257", "in", "out"},
        {"d", "-j", "4294967297", "in", "out"},
        {"d", "-j"},
        {"d", "-j4", "in", "out"},
    };
    for (const auto& words : cases) {
        std::ostringstream name;
        // The quotes make an empty word visible in the failure message.
        for (const char* w : words) name << '"' << w << "\" ";
        EXPECT_FALSE(parse(words).has_value()) << name.str();
    }
}

TEST(Options, ArgumentAfterTheOptionsEndsThem) {
    // The first word without "-" ends the options; what follows is taken as
    // the two files, even if it looks like an option.
    const auto line = parse({"c", "in", "-ac"});
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->inputPath, "in");
    EXPECT_EQ(line->outputPath, "-ac");
    // Shows that the word was used as the output name only and did not switch on full chroma as
    // well.
    EXPECT_EQ(line->compress.encode.full_chroma, 0);
}

TEST(Options, WholeNumbers) {
    struct Case {
        const char* text;
        // An empty value means that the text must be refused.
        std::optional<int32_t> value;
    };
    // The row with many leading zeros has more digits than a 64-bit number can need and is still
    // 12, so the length of the text must not decide what is too large. INT_MIN is accepted
    // although its digits without the sign, 2147483648, are refused as a positive number.
    const Case cases[] = {
        {"0", 0},          {"17", 17},          {"-17", -17},       {"+5", 5},
        {"00000000000000000000012", 12},        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        // Beyond 32 bits a number is refused, not clamped.
        {"2147483648", {}},                     {"-2147483649", {}},
        {"999999999999999999999999", {}},       {"-99999999999999999999", {}},
        // Anything but a sign and digits is not a number.
        {"", {}},          {"+", {}},           {"-", {}},          {"x5", {}},
        {" 5", {}},        {"\t5", {}},         {"5 ", {}},         {"5 5", {}},
        {"- 5", {}},       {"70abc", {}},       {"abc", {}},        {"1e3", {}},
        {"0x10", {}},      {"1.0", {}},         {"--5", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseWholeNumber(c.text), c.value) << '"' << c.text << '"';
    // 64 bits for byte counts.
    EXPECT_EQ(parseWholeNumber64("9223372036854775807"), INT64_MAX);
    // The digits alone are one more than INT64_MAX, so the smallest value cannot be built as a
    // positive int64_t and then negated.
    EXPECT_EQ(parseWholeNumber64("-9223372036854775808"), INT64_MIN);
    // One above INT_MAX, which the 32-bit function refuses, so the two functions differ only in
    // range here.
    EXPECT_EQ(parseWholeNumber64("2147483648"), int64_t{2147483648});
    // The first two are one step past either end, and their digits would still fit an unsigned
    // 64-bit number. The third does not fit even that, so a check made after the digits are summed
    // could miss it.
    for (const char* beyond : {"9223372036854775808", "-9223372036854775809", "99999999999999999999"})
        EXPECT_EQ(parseWholeNumber64(beyond), std::nullopt) << beyond;
}

TEST(Options, BitsPerPixel) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Accepted are digits with at most one point, with a digit on at least one side of it: ".25"
    // and "2." pass, "." does not. Signs, exponents, a decimal comma and spaces are refused. The
    // value must be above 0 and at most 1000000000, so the limit itself passes and half a bit more
    // fails.
    const Case cases[] = {
        {"1", 1.0},  {"0.5", 0.5}, {".25", 0.25}, {"2.", 2.0}, {"0.0001", 0.0001},
        {"0", {}},   {"0.0", {}},  {"", {}},      {".", {}},   {"-1", {}},
        {"+1", {}},  {"1,5", {}},  {"1e2", {}},   {"1.5x", {}}, {" 1", {}},
        {"1000000000", 1e9},       {"1000000000.5", {}},       {"99999999999999999999", {}},
    };
    for (const Case& c : cases) {
        const auto got = parseBitsPerPixel(c.text);
        // Compares acceptance first and stops on a difference, so below a parsed value there is
        // also an expected one to dereference.
        ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (got) {
            // Allows a few units in the last place, so the parser need not round a decimal such as
            // 0.0001 exactly as the compiler does.
            EXPECT_DOUBLE_EQ(*got, *c.value) << '"' << c.text << '"';
        }
    }
}

// Every wrong command line says what was wrong, in one line.
TEST(Options, ProblemOfAWrongCommandLine) {
    // The expected problem is the complete text, so a change of wording in the parser has to be
    // made here as well.
    struct Case {
        std::vector<const char*> words;
        const char* problem;
    };
    // A missing value, a word that is no number and a number out of range all give the same
    // message, which names the option and its range. The -plc limit comes from the scaling by 64:
    // 33554432 x 64 is 2^31, one more than a 32-bit integer holds. The row with -t alone shows a
    // rule between options, as -t is refused without -e.
    const Case cases[] = {
        {{}, "missing command"},
        {{"x", "in", "out"}, "unknown command x"},
        {{"c"}, "missing input file name"},
        {{"c", "in"}, "missing output file name"},
        {{"d", "-ad", "in"}, "missing output file name"},
        {{"c", "in", "out", "extra"}, "unexpected argument extra after the two file names"},
        {{"c", "-x", "in", "out"}, "unknown option -x"},
        {{"d", "-ac", "in", "out"}, "unknown option -ac"},
        {{"c", "-q", "abc", "in", "out"}, "-q needs a value from 0 to 100"},
        {{"c", "-q", "70abc", "in", "out"}, "-q needs a value from 0 to 100"},
        {{"c", "-q", " 70", "in", "out"}, "-q needs a value from 0 to 100"},
        {{"c", "-q", "101", "in", "out"}, "-q needs a value from 0 to 100"},
        {{"c", "-q"}, "-q needs a value from 0 to 100"},
        {{"c", "-e", "0", "in", "out"}, "-e needs a value from 1 to 9"},
        {{"c", "-e", "10", "in", "out"}, "-e needs a value from 1 to 9"},
        {{"c", "-e", "3", "-t", "fast", "in", "out"}, "-t needs visual or psnr"},
        {{"c", "-t", "psnr", "in", "out"}, "-t needs an effort level (-e)"},
        {{"c", "-qc", "81", "in", "out"}, "-qc needs a value from 0 to 80"},
        {{"c", "-peq", "x", "in", "out"}, "-peq needs a value from 0 to 100"},
        {{"c", "-plc", "5x", "in", "out"}, "-plc needs a whole number from -33554432 to 33554431"},
        {{"c", "-plc", "33554432", "in", "out"}, "-plc needs a whole number from -33554432 to 33554431"},
        {{"c", "-plc", "99999999999999999999", "in", "out"},
         "-plc needs a whole number from -33554432 to 33554431"},
        {{"c", "-y", "640", "in", "out"}, "-y needs a width and a height"},
        {{"c", "-yuv", "6.5", "2", "in", "out"}, "-yuv needs a width and a height"},
        {{"c", "-size", "0", "in", "out"}, "-size needs a number of bytes from 1 to 9223372036854775807"},
        {{"c", "-size", "1k", "in", "out"}, "-size needs a number of bytes from 1 to 9223372036854775807"},
        {{"c", "-size", "99999999999999999999", "in", "out"},
         "-size needs a number of bytes from 1 to 9223372036854775807"},
        {{"c", "-y", "99999999999", "5", "in", "out"}, "-y needs a width and a height"},
        {{"c", "-j", "4294967297", "in", "out"}, "-j needs a value from 0 to 256"},
        {{"c", "-bpp", "0", "in", "out"}, "-bpp needs a number of bits per pixel above 0 and at most 1000000000"},
        {{"c", "-bpp", "x", "in", "out"}, "-bpp needs a number of bits per pixel above 0 and at most 1000000000"},
        {{"c", "-bpp", "1e10", "in", "out"}, "-bpp needs a number of bits per pixel above 0 and at most 1000000000"},
        {{"c", "-bpp", "10000000000", "in", "out"},
         "-bpp needs a number of bits per pixel above 0 and at most 1000000000"},
    };
    for (const Case& c : cases) {
        // Works on a copy because the table is constant and parseArguments expects the program
        // name first.
        std::vector<const char*> words = c.words;
        words.insert(words.begin(), "zavro");
        const ParsedArguments parsed = parseArguments(words);
        // Checks the kind as well as the text, so a line taken for a help or version request does
        // not pass as a refusal.
        EXPECT_EQ(parsed.kind, ParsedArguments::Kind::Wrong) << c.problem;
        EXPECT_EQ(parsed.problem, c.problem);
    }
}

TEST(Options, HelpVersionVerboseRateAndStandardStreams) {
    // Returns the kind alone, because the parse helper gives a command line or nothing and cannot
    // tell help from a mistake.
    auto kind = [](std::vector<const char*> words) {
        words.insert(words.begin(), "zavro");
        return parseArguments(words).kind;
    };
    using Kind = ParsedArguments::Kind;
    EXPECT_EQ(kind({"-h"}), Kind::Help);
    EXPECT_EQ(kind({"--help"}), Kind::Help);
    // Help is granted although both file names are missing, so a request for it comes before the
    // check for files.
    EXPECT_EQ(kind({"c", "-q", "5", "-h"}), Kind::Help);
    EXPECT_EQ(kind({"d", "--help", "a", "b"}), Kind::Help);
    EXPECT_EQ(kind({"--version"}), Kind::Version);
    EXPECT_EQ(kind({"--version", "x"}), Kind::Version);
    // The long form needs two dashes; with one it is an unknown option.
    EXPECT_EQ(kind({"-help"}), Kind::Wrong);
    // One program version in --version and in the usage's banner, beside
    // the stream format's version where the format puts it.
    const std::string version = std::to_string(ZAVRO_VERSION_MAJOR) + "." +
                                std::to_string(ZAVRO_VERSION_MINOR) + "." +
                                std::to_string(ZAVRO_VERSION_PATCH);
    // The number is written out here, so raising the version macros means changing this line too.
    // The checks below build their text from the macros.
    EXPECT_EQ(version, "0.2.0");
    EXPECT_EQ(versionText(), "zavro " + version + " (ZAVRO version 2.1 stream format)\n");
    const std::string usage = usageText();
    // The usage begins with an empty line, so the search starts at position 1 to skip that first
    // line break and find the end of the banner. The piece compared therefore holds both line
    // breaks.
    EXPECT_EQ(usage.substr(0, usage.find('\n', 1) + 1),
              "\nZAVRO version 2.1 stream format - zavro " + version + ", a lossy still-image codec\n");

    // A lone "-" is a file name, not an option, so it ends the options and may stand in both
    // places.
    const auto piped = parse({"c", "-v", "-", "-"});
    ASSERT_TRUE(piped.has_value());
    EXPECT_TRUE(piped->verbose);
    EXPECT_EQ(piped->inputPath, "-");
    EXPECT_EQ(piped->outputPath, "-");
    const auto decode = parse({"d", "-ad", "-v", "-", "out.ppm"});
    ASSERT_TRUE(decode.has_value());
    EXPECT_TRUE(decode->verbose && decode->decompress.alternateFilter);
    EXPECT_EQ(decode->inputPath, "-");

    // The two size options share one target, so the later one replaces the earlier whichever kind
    // it is. The opposite order is checked below.
    const auto size = parse({"c", "-bpp", "0.5", "-size", "1000", "a", "b"});
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->compress.rateTarget.kind, RateTarget::Kind::Bytes);  // the last one counts
    // The library's settings carry the target that counts, and only that one.
    EXPECT_EQ(encodeSettingsFor(size->compress).target_size, 1000u);
    // The 0.5 given first must not reach the library, which would otherwise get two targets.
    EXPECT_EQ(encodeSettingsFor(size->compress).target_bpp, 0.0);
    // The largest byte count that -size accepts, which needs the 64-bit number parser.
    const auto large = parse({"c", "-size", "9223372036854775807", "a", "b"});
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->compress.rateTarget.bytes, INT64_MAX);
    const auto bpp = parse({"c", "-size", "1000", "-bpp", "0.5", "a", "b"});
    ASSERT_TRUE(bpp.has_value());
    EXPECT_EQ(bpp->compress.rateTarget.kind, RateTarget::Kind::BitsPerPixel);
    // 0.5 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(encodeSettingsFor(bpp->compress).target_bpp, 0.5);
    EXPECT_EQ(encodeSettingsFor(bpp->compress).target_size, 0u);
    EXPECT_FALSE(parse({"c", "a", "b"})->compress.rateTarget.active());
}

TEST(Usage, TextLineForLine) {
    // The position in this list is the line number less one. Entries 1 and 2 are placeholders that
    // the loop below never compares, but they have to stay so that the later lines keep their
    // places.
    const std::vector<std::string> expected = {
        "",
        "",  // banner, checked below
        "",  // contact, checked below
        "",
        "Usage: zavro <command> [options] <inputfile> <outputfile>",
        "",
        "Commands:",
        "  c    Compress image",
        "  d    Decompress image",
        "",
        "Compress Options:",
        "  -q <0-100>    Quality 0(worst) to 100(best) (default 40)",
        "  -ov           Optimize for visual quality (default off)",
        "  -or           Optimize for minimum MSE (default off)",
        "  -e <1-9>      Effort: higher is slower and smaller (default: the modes above)",
        "  -t <tuning>   With -e: visual or psnr (default visual, psnr after -or)",
        "  -qc <0-80>    Override internal chroma quality parameter",
        "  -ac           Keep all chroma (default downsample chroma)",
        "  -plc <0-9999> Preserve low contrast details (default 500)",
        "  -peq <0-100>  Prioritize edge quality (default 57)",
        "  -y   <W> <H>  Input Y format (default PGM/PPM input)",
        "  -yuv <W> <H>  Input YUV420 format (default PGM/PPM input)",
        "  -size <N>     Best quality whose stream has at most N bytes",
        "  -bpp <X>      Best quality whose stream has at most X bits per pixel",
        " Note: -ov or -or requires minutes to hours of processing",
        " Note: -ov and -or streams take 8 to 40 times as long to decode",
        " Note: -e 3 to 9 choose 4:2:0 or 4:4:4 for RGB input by trial encodes",
        "       (-ac keeps 4:4:4); with -t psnr, 4 to 9 also the chroma QP",
        "       (9 by chroma-only passes of its own search)",
        " Levels with -t psnr on 16 images (bench/corpus.py): BD-rate against the",
        " better of -or and -or -ac; one thread's MP/s on a 512x512 image:",
        "  -e 1: +26.8%, encode 4.6 MP/s, decode 19 MP/s",
        "  -e 2: +25.0%, encode 1.3 MP/s, decode 19 MP/s",
        "  -e 3: +5.1%, encode 0.21 MP/s, decode 13 MP/s",
        "  -e 4: +3.7%, encode 0.12 MP/s, decode 10 MP/s",
        "  -e 5: -0.6%, encode 0.028 MP/s, decode 0.34 MP/s",
        "  -e 6: -0.9%, encode 0.038 MP/s, decode 0.5 MP/s",
        "  -e 7: -1.0%, encode 0.015 MP/s, decode 0.46 MP/s",
        "  -e 8: -1.4%, encode 0.021 MP/s, decode 0.51 MP/s",
        "  -e 9: -1.6%, encode 0.025 MP/s, decode 0.6 MP/s",
        "",
        "Decompress Options:",
        "  -ad           Alternate decoder (default off)",
        "  -yuv          Output Y/YUV420 format (default PGM/PPM output)",
        "  -max-pixels <N> Refuse streams of more than N pixels (default 0: no limit)",
        "",
        "Options of both commands:",
        "  -v            Print a summary line on standard error",
        "  -j <0-256>    Threads (default 0: all cores)",
        "  -h, --help    Print this text (--version: the version)",
        " Input: PGM, PPM or PNG; output PNG when its name ends in .png",
        " A file name - stands for standard input or output",
        "",
        "Info command: zavro info [--json] <file>...",
        "  One line a stream: size, chroma, quality, bytes (--json: as JSON)",
        "",
        "Examples:",
        "  zavro c image.ppm image.zavro",
        "  zavro c -q 70 -qc 50 -ac -plc 600 -yuv 640 480 image.yuv image.zavro",
        "  zavro d image.zavro image.ppm",
        "  zavro d -ad -yuv image.zavro image.yuv",
        "  zavro info --json *.zavro",
    };
    const std::string text = usageText();
    // Calling back() on an empty string is undefined, so this has to come first and stop the test.
    ASSERT_FALSE(text.empty());
    // The final line break is checked here because getline drops it, and the comparison of lines
    // would not notice if it were missing.
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A line break at the very end gives no extra empty line, so the count matches the list.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The loop uses one index for both lists; stopping on a different count keeps it inside the
    // expected one.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 1) {
            // Only the start is compared, because the full banner with the program version is
            // checked in the test before this one.
            EXPECT_TRUE(lines[i].starts_with("ZAVRO version 2.1")) << lines[i];
        } else if (i == 2) {
            // This line may say anything as long as it is not empty.
            EXPECT_FALSE(lines[i].empty());
        } else {
            // Adds 1 so that the message counts lines from one, as an editor does.
            EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
        }
    }
}

}  // namespace
}  // namespace zavro
