// Parses a command line as "zavro" does and checks what the settings must
// satisfy whatever the arguments were.
//
// Input: the arguments after the program name, separated by zero bytes (at
// most 32 of them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/settings.h"
#include "app/options.h"
#include "bitstream/qp_tables.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkCompress(const zavro::CompressSettings& options) {
    using namespace zavro;
    check(options.rawInput || !options.grayscale);
    // Whatever the options, the library takes the settings they leave and
    // resolves them into the encoder's final values.
    EncoderSettings s;
    check(resolveEncoderSettings(options.encode, ZAVRO_RGB, s) == ZAVRO_OK);
    check(s.qualityIndex >= 0 && s.qualityIndex <= 100);
    check(s.chromaQp >= 0 && s.chromaQp <= 80);
    check(s.edgePriority == 256 || (s.edgePriority >= 0 && s.edgePriority <= 100));
    // lowContrastWeight is 0 exactly when -or is the mode in force.
    check((s.lowContrastWeight == 0) == s.mseMode);
    check(s.lowContrastWeight >= 0);
    check(!s.mseMode || s.optimisedStream || options.encode.effort != 0);
    if (options.encode.chroma_override < 0) {
        const int32_t expected = !s.mseMode      ? chromaQpTable[s.qualityIndex]
                                 : s.fullChroma ? chromaQpTableMseFull[s.qualityIndex]
                                                : chromaQpTableMse[s.qualityIndex];
        check(s.chromaQp == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each argument in a string of its own, so that reading past its end is
    // an AddressSanitizer report.
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
            if (words.size() == 32) break;
        } else {
            word.push_back(char(data[i]));
        }
    }
    if (words.size() < 32) words.push_back(word);

    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<const char*> args = {"zavro"};
    for (const std::string& w : words) {
        storage.emplace_back(new char[w.size() + 1]);
        std::memcpy(storage.back().get(), w.c_str(), w.size() + 1);
        args.push_back(storage.back().get());
    }

    const auto line = zavro::parseCommandLine(args);
    if (line && line->command == zavro::Command::Info) {
        // The files are the last arguments, at least one, none an option
        // before them.
        check(args[1][0] == 'i');
        check(!line->infoPaths.empty() && line->infoPaths.size() < args.size() - 1);
        for (size_t i = 0; i < line->infoPaths.size(); ++i)
            check(line->infoPaths[i] == args[args.size() - line->infoPaths.size() + i]);
    } else if (line) {
        check(line->inputPath == args[args.size() - 2]);
        check(line->outputPath == args.back());
        if (line->command == zavro::Command::Compress) {
            check(args[1][0] == 'c');
            checkCompress(line->compress);
        } else {
            check(args[1][0] == 'd');
        }
    }
    for (size_t i = 1; i < args.size(); ++i) (void)zavro::parseWholeNumber(args[i]);
    return 0;
}
