// Progress of a long compression on a terminal: one line on standard error,
// rewritten in place, with the step being coded, its percentage and an
// estimate of the time it still needs. Nothing is printed when standard
// error is not a terminal, nor during the first half second of a run, so
// quick runs and scripts see no output; standard output never changes.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace zavro {

class ProgressReport {
public:
    using Clock = std::chrono::steady_clock;

    // Reports to `terminal` (nullptr: silent); lines are at least
    // `interval` apart and start `delay` after construction.
    ProgressReport(std::FILE* terminal, Clock::duration delay, Clock::duration interval);
    ~ProgressReport();
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // Standard error when it is a terminal, else silent.
    static ProgressReport forStandardError();

    // Starts a step, e.g. "orientation trial 2 of 8".
    void step(std::string name);
    // done of total units of the current step are finished.
    void update(int done, int total);
    // Clears the line.
    void finish();

private:
    std::FILE* terminal_;
    Clock::time_point start_;
    Clock::time_point stepStart_;
    Clock::time_point lastLine_;
    Clock::duration delay_;
    Clock::duration interval_;
    std::string step_;
    size_t lineLength_ = 0;
};

}  // namespace zavro
