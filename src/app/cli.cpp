#include "app/cli.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "app/driver.h"
#include "app/options.h"
#include "image/codec_error.h"

namespace zavro {

int runCommandLine(int argc, char** argv) {
#ifdef SIGPIPE
    // A closed pipe must show as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const ParsedArguments parsed = parseArguments(std::span<const char* const>(argv, size_t(argc)));
    switch (parsed.kind) {
        case ParsedArguments::Kind::Help:
            std::fputs(usageText(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ParsedArguments::Kind::Version:
            std::fputs(versionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ParsedArguments::Kind::Wrong:
            std::fprintf(stderr, "%s\n", parsed.problem.c_str());
            std::fputs(usageText(), stdout);
            std::fflush(stdout);
            return 1;
        case ParsedArguments::Kind::Run:
            break;
    }
    const CommandLine* line = &parsed.line;
    const char* failure = nullptr;
    std::string message;
    try {
        if (line->command == Command::Compress)
            compressImage(line->compress, line->inputPath, line->outputPath);
        else
            decompressImage(line->decompress, line->inputPath, line->outputPath);
    } catch (const CodecError& error) {
        message = error.message;
        failure = message.c_str();
    } catch (const std::bad_alloc&) {
        failure = messages::kOutOfMemory;
    } catch (const std::length_error&) {
        failure = messages::kOutOfMemory;
    }
    if (failure) {
        std::printf("Error: %s\n", failure);
        std::fflush(stdout);
        return 1;
    }
    return 0;
}

}  // namespace zavro
