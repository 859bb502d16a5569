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
    const auto line = parseCommandLine(std::span<const char* const>(argv, size_t(argc)));
    if (!line) {
        std::fputs(usageText(), stdout);
        std::fflush(stdout);
        return 1;
    }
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
