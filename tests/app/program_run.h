// Runs of the built zavro program, for every test of the program as people
// use it: one way to start it, wait for it and collect what it wrote.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zavro::testing {

struct ProgramRun {
    int status = -1;     // the exit status, or minus the signal that ended it
    std::string output;  // standard output
    std::string error;   // standard error
    long maxRssKb = 0;   // peak resident size of the process
};

struct ProgramSetup {
    std::string input;                     // standard input from this file; empty: /dev/null
    std::vector<std::string> environment;  // NAME=VALUE settings added to the environment
    bool errorIntoOutput = false;          // standard error into standard output, as on one terminal
    // A test run by the superuser runs the program as nobody (65534), so
    // that permissions count.
    bool asOrdinaryUser = false;
    std::string program;  // another program built beside zavro (zavro_psnr); empty: zavro
    // RLIMIT_AS of the run (its soft limit, as `ulimit -v` sets it), in
    // bytes; 0: the test's own.
    uint64_t addressSpaceLimit = 0;
    // A cgroup folder (with its cgroup.procs) the run joins before it
    // starts (exit status 124 when it cannot); empty: the test's own.
    std::string cgroup;
};

// The words of a command line as a shell splits it: blanks between words,
// single quotes around a word that holds blanks (what the tests write: no
// escapes, no double quotes, no redirections).
std::vector<std::string> shellWords(const std::string& line);

// Starts the built zavro with these arguments (no shell in between),
// standard output and error going to the two files.
pid_t startProgram(const std::vector<std::string>& args, const std::filesystem::path& output,
                   const std::filesystem::path& error, const ProgramSetup& setup = {});

// Waits for a started program: its exit status, or minus the signal that
// ended it (-1000 when there is no such child); its peak resident size in
// *maxRssKb when given.
int waitForProgram(pid_t child, long* maxRssKb = nullptr);

// Runs the built zavro to its end and returns what it did.
ProgramRun runProgram(const std::vector<std::string>& args, const ProgramSetup& setup = {});
// The same for a command line of shell words ("c -q 50 'my photo.ppm' out").
ProgramRun runProgram(const std::string& line, const ProgramSetup& setup = {});

}  // namespace zavro::testing
