/*
 * Times a stage and prints its progress through a sink, with the clock and the sink both
 * replaceable. StageProgress keeps its times relative to construction; update sets the flag that
 * lets finish print, so a short stage stays silent.
 */
#include "pipeline/stage_progress.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "solver/text_format.h"

namespace kelvara::pipeline {

namespace {

class SteadyClock final : public Clock {
public:
    double seconds() override {
        const std::chrono::duration<double> since =
            std::chrono::steady_clock::now().time_since_epoch();
        return since.count();
    }
};

constexpr double kPeriodSeconds = 10;

class SilentSink final : public ProgressSink {
public:
    void write(const char*) override {}
    void refresh() override {}
};

}  // namespace

ProgressSink& silentSink() {
    static SilentSink silent;
    return silent;
}

Status badDisplayOption() {
    return Status::refuse("kelvara:badOption", "Display must be 'off', 'final' or 'iter'.");
}

Status parseDisplayOption(const char* value, bool& on) {
    // Matches exact lower-case text; 'final' and 'iter' both turn the lines on, and a refusal
    // leaves `on` unchanged.
    for (const char* name : {"off", "final", "iter"})
        if (std::strcmp(value, name) == 0) {
            on = std::strcmp(value, "off") != 0;
            return Status::done();
        }
    return badDisplayOption();
}

Clock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

StageProgress::StageProgress(const ProgressOutput& output, const char* unit, std::int64_t total,
                             std::function<double(std::int64_t)> work)
    : output_(output), unit_(unit), total_(total), work_(std::move(work)) {
    // Filling in the clock once spares later calls a null test; without a sink it is never read.
    if (!output_.clock) output_.clock = &steadyClock();
    if (output_.sink) start_ = output_.clock->seconds();
}

void StageProgress::update(std::int64_t done) {
    if (!output_.sink) return;
    const double elapsed = output_.clock->seconds() - start_;
    if (!(elapsed - last_ >= kPeriodSeconds && done > 0)) return;
    // Scales elapsed time by the work remaining over the work done. With work(k) = k, 25 of 100
    // units after 12 s leaves 12·(4 - 1) = 36 s. The done > 0 test above keeps such a work
    // function from dividing by zero.
    const double left = elapsed * (work_(total_) / work_(done) - 1);
    char line[512];
    formatLocaleIndependent(
        line, sizeof line, "%s: %lld of %lld %s after %.0f s, about %.0f s left\n", output_.name,
        static_cast<long long>(done), static_cast<long long>(total_), unit_, elapsed, left);
    output_.sink->writeProgress(line);
    output_.sink->refresh();
    last_ = elapsed;
    printed_ = true;
}

void StageProgress::finish(std::int64_t done) {
    if (!output_.sink || !printed_) return;
    const double elapsed = output_.clock->seconds() - start_;
    output_.sink->print("%s: %lld %s in %.0f s\n", output_.name, static_cast<long long>(done),
                        unit_, elapsed);
    output_.sink->refresh();
}

}  // namespace kelvara::pipeline
