#include "app/cli.h"

#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string_view>

#include "app/driver.h"
#include "app/info.h"
#include "app/memory_limit.h"
#include "app/options.h"
#include "app/errors.h"

namespace zavro {

int runCommandLine(int argc, char** argv) {
#if defined(__GLIBC__)
    // Buffers of 128 KB and more come from the system and go back to it
    // when freed. Left to itself the allocator raises this threshold after a
    // large buffer is freed, and the denoisers' later work planes then stay
    // in its heap after the run is done with them: a peak above the memory
    // check's.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    // Under RLIMIT_AS every thread that allocates would reserve an arena of
    // its own (64 MiB of address space, 128 MiB while it is made), which the
    // memory check cannot count: whether one is made depends on what is
    // left at that moment. All threads share the one arena then (about 10%
    // slower on 8 threads, so only there).
    if (addressSpaceIsLimited()) mallopt(M_ARENA_MAX, 1);
#endif
#ifdef SIGPIPE
    // A closed pipe must show as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const ParsedArguments parsed = parseArguments(std::span<const char* const>(argv, size_t(argc)));
    switch (parsed.kind) {
        case ParsedArguments::Kind::Help:
            std::fputs(usageText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ParsedArguments::Kind::Version:
            std::fputs(versionText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ParsedArguments::Kind::Wrong: {
            // The usage first, then what was wrong: the reason is the last
            // line, still on the screen of a 24-line terminal after the
            // usage's 40. A command line that ends in "-" meant standard
            // output for the data: the usage goes to standard error there.
            std::FILE* usage = argc > 2 && std::string_view(argv[argc - 1]) == "-" ? stderr : stdout;
            std::fputs(usageText().c_str(), usage);
            std::fflush(usage);
            std::fprintf(stderr, "%s\n", parsed.problem.c_str());
            return 1;
        }
        case ParsedArguments::Kind::Run:
            break;
    }
    const CommandLine& line = parsed.line;
    if (line.command == Command::Info) return runInfo(line.infoPaths, line.json, stdout, stderr);
    // When standard output carries the data, messages go to standard error.
    std::FILE* messages = outputIsStandardOutput(line.outputPath) ? stderr : stdout;
    removePartialOutputOnSignals();
    std::string failure, detail;
    try {
        if (line.command == Command::Compress)
            compressImage(line);
        else
            decompressImage(line);
    } catch (const ProgramError& error) {
        failure = error.message;
        detail = error.detail;
    } catch (const std::bad_alloc&) {
        failure = zavro_status_message(ZAVRO_OUT_OF_MEMORY);
    } catch (const std::length_error&) {
        failure = zavro_status_message(ZAVRO_OUT_OF_MEMORY);
    }
    if (!failure.empty()) {
        std::fprintf(messages, "Error: %s\n", failure.c_str());
        std::fflush(messages);
        if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
        return 1;
    }
    return 0;
}

}  // namespace zavro
