// Progress of a long run on a terminal: one line on standard error,
// rewritten in place, with the step being coded, the percentage of the whole
// run done and an estimate of the time the whole run still needs. Nothing is printed when standard
// error is not a terminal, nor during the first half second of a run, so
// quick runs and scripts see no output; standard output never changes.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace zavro {

// The line of a run `seconds` old with `done` of `total` (above 0) units of
// it finished: "zavro: coding chroma, 58% of the run, about 72 s left" (no
// time before the first unit, nor under a second).
std::string progressLine(const std::string& step, int done, int total, double seconds);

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
    // done of total units of the whole run are finished.
    void update(int done, int total);
    // Clears the line.
    void finish();
    // Whether lines go anywhere (standard error is a terminal).
    bool shown() const { return terminal_ != nullptr; }

private:
    std::FILE* terminal_;
    Clock::time_point start_;
    Clock::time_point lastLine_;
    Clock::duration delay_;
    Clock::duration interval_;
    std::string step_;
    size_t lineLength_ = 0;
};

}  // namespace zavro
