// A clock for the progress lines' tests: it moves on by a fixed step whenever
// it is read, so that every reading is a line's worth of time later.
#pragma once

#include "pipeline/stage_progress.h"

namespace kelvara::pipeline {

class SteppingClock final : public Clock {
public:
    explicit SteppingClock(double step) : step_(step) {}
    double seconds() override { return now_ += step_; }

private:
    double step_;
    double now_ = 0;
};

}  // namespace kelvara::pipeline
