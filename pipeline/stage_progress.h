// Progress lines for a long stage, with the time left, as the toolbox prints
// them: nothing for a run that ends within 10 seconds; otherwise a line about
// every 10 seconds and, at the end, one with the stage's time:
//   "kelvara_factor: 40 of 100 pivots after 10 s, about 15 s left"
//   "kelvara_factor: 100 pivots in 26 s"
// Printed from the calling thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "pipeline/parallel.h"
#include "pipeline/status.h"
#include "solver/progress_text.h"

namespace kelvara::pipeline {

// Seconds since some fixed moment; a test may give its own.
class Clock {
public:
    virtual double seconds() = 0;

protected:
    ~Clock() = default;
};

Clock& steadyClock();

// The Display option: 'off' (silent), 'final' or 'iter' (the lines above);
// kelvara:badOption otherwise, the refusal a host also raises for a value
// that is not text.
Status parseDisplayOption(const char* value, bool& on);
Status badDisplayOption();

// Where a stage prints and under whose name; no sink: silent.
// A sink that shows nothing: the text of work the user did not ask to see
// (the inner fits of a search).
ProgressSink& silentSink();

struct ProgressOutput {
    ProgressSink* sink = nullptr;
    const char* name = "";   // the function the user called
    Clock* clock = nullptr;  // null: steadyClock()
};

class StageProgress {
public:
    // `work(k)` is the work of the first k of `total` units, for the time left.
    StageProgress(const ProgressOutput& output, const char* unit, std::int64_t total,
                  std::function<double(std::int64_t)> work);
    // After `done` units: a line when 10 seconds passed since the start or the last line.
    void update(std::int64_t done);
    // The stage's end: its time, when any line was printed.
    void finish(std::int64_t done);

private:
    ProgressOutput output_;
    const char* unit_;
    std::int64_t total_;
    std::function<double(std::int64_t)> work_;
    double start_ = 0;
    double last_ = 0;
    bool printed_ = false;
};

// The host's interrupt check with a stage's lines beside it: parallelChunks
// polls from the calling thread between its chunks, so the lines come from
// there too, counting the units the chunks have finished.
class ProgressPolling final : public Interruption {
public:
    ProgressPolling(Interruption& host, StageProgress& lines, const std::atomic<std::int64_t>& done)
        : host_(host), lines_(lines), done_(done) {}
    bool poll() override {
        lines_.update(done_.load());
        return host_.poll();
    }

private:
    Interruption& host_;
    StageProgress& lines_;
    const std::atomic<std::int64_t>& done_;
};

}  // namespace kelvara::pipeline
