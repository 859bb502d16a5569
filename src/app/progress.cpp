/*
 * Keeps one status line on a terminal by overwriting it after a carriage return. Calls to update
 * that come too early are dropped; progressLine formats the rest, and the length recorded then
 * lets finish blank the line.
 */
#include "app/progress.h"

#include <unistd.h>

#include <algorithm>

namespace zavro {

// Backdating the last line by one interval leaves only the delay to hold back the first line.
ProgressReport::ProgressReport(std::FILE* terminal, Clock::duration delay, Clock::duration interval)
    : terminal_(terminal),
      start_(Clock::now()),
      lastLine_(start_ - interval),
      delay_(delay),
      interval_(interval) {}

ProgressReport::~ProgressReport() { finish(); }

ProgressReport ProgressReport::forStandardError() {
    using namespace std::chrono_literals;
    std::FILE* terminal = isatty(STDERR_FILENO) ? stderr : nullptr;
    return ProgressReport(terminal, 500ms, 250ms);
}

void ProgressReport::step(std::string name) {
    step_ = std::move(name);
}

void ProgressReport::update(int done, int total) {
    if (!terminal_ || total <= 0) return;
    const auto now = Clock::now();
    if (now - start_ < delay_ || now - lastLine_ < interval_) return;
    lastLine_ = now;
    std::string line =
        progressLine(step_, done, total, std::chrono::duration<double>(now - start_).count());
    const size_t length = line.size();
    // Spaces cover the tail of a longer line: 50 characters after 60 are padded to 60, but 50 is
    // the length kept.
    if (line.size() < lineLength_) line.append(lineLength_ - line.size(), ' ');
    lineLength_ = length;
    std::fprintf(terminal_, "\r%s", line.c_str());
    std::fflush(terminal_);
}

std::string progressLine(const std::string& step, int done, int total, double seconds) {
    done = std::clamp(done, 0, total);
    std::string line = "zavro: " + step + ", " + std::to_string(100 * int64_t{done} / total) + "% of the run";
    // With 25 of 100 units done in 30 s, 30 * 75 / 25 gives 90 s left.
    if (done > 0 && done < total) {
        // The run so far against what is left of it, whatever the step.
        const double left = seconds * double(total - done) / double(done);
        if (left >= 1.0) line += ", about " + std::to_string(int(left + 0.5)) + " s left";
    }
    return line;
}

void ProgressReport::finish() {
    // After an explicit call the length is 0, so the destructor's call prints nothing.
    if (!terminal_ || lineLength_ == 0) return;
    std::fprintf(terminal_, "\r%s\r", std::string(lineLength_, ' ').c_str());
    std::fflush(terminal_);
    lineLength_ = 0;
}

}  // namespace zavro
