// A few lines of progress, with the time left, for long searches: once the
// search has run two seconds, a line at every fifth of the points done, and a
// last line when all are, if any line came before it.
#pragma once

#include <cstdint>

#include "solver/progress_text.h"

namespace kelvara::pipeline {

class SearchProgress {
public:
    // No lines at all without a sink.
    SearchProgress(ProgressSink* sink, const char* name, std::int64_t total)
        : sink_(sink), name_(name), total_(total) {}

    // "<name>: 2000 of 10000 points (20%) in 3 s, about 12 s left"
    void report(std::int64_t done, double elapsedSeconds);
    // "<name>: 10000 points done in 15.2 s"
    void finish(double elapsedSeconds);

private:
    ProgressSink* sink_;
    const char* name_;
    std::int64_t total_;
    double next_ = 0.0;
    bool printed_ = false;
};

}  // namespace kelvara::pipeline
