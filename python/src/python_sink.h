// The console text of a run for Python: written to sys.stdout (whatever it is
// at the time: a terminal, a notebook, pytest's capture), and Ctrl-C polled
// between projections. Used by a run without the GIL: each write takes the GIL
// briefly, and a poll takes it at most every 50 ms, which costs nothing beside
// the projections and ends a run well within half a second.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>

#include "solver/progress_text.h"

namespace kelvara::python {

namespace py = pybind11;

// `messages`: the stop message, the time and the stages' lines; `progress`:
// the projections' progress lines too. Throws PythonErrorPending
// (python_errors.h) when Python has an exception pending: KeyboardInterrupt
// from Ctrl-C, or a failed write to sys.stdout.
class PythonSink final : public ProgressSink {
public:
    PythonSink(bool messages, bool progress) : messages_(messages), progress_(progress) {}

    void write(const char* text) override;
    void writeProgress(const char* text) override;
    void refresh() override;
    void poll() override;

private:
    void emit(const char* text);

    bool messages_;
    bool progress_;
    std::chrono::steady_clock::time_point lastCheck_ = std::chrono::steady_clock::now();
};

// MetricLearner's verbose text: the module's own lines on sys.stdout only
// when `moduleLines` (verbose=2); each of the projections' progress lines
// handed to `report("progress", line)` as well, for the estimator to show a
// readable line every few seconds; the pipeline's own stage-progress lines
// (the factor's "... pivots after 10 s") always shown. `report` is borrowed:
// the caller keeps it alive for the fit. Throws as PythonSink does, and when
// `report` raises.
class ReportingSink final : public ProgressSink {
public:
    ReportingSink(py::handle report, bool moduleLines)
        : report_(report), moduleLines_(moduleLines) {}

    void write(const char* text) override;
    void writeProgress(const char* text) override;
    void refresh() override;
    void poll() override;

private:
    py::handle report_;
    bool moduleLines_;
    std::chrono::steady_clock::time_point lastCheck_ = std::chrono::steady_clock::now();
};

// Calls `report(stage, *arguments)` with the GIL held; a Python exception
// from it becomes PythonErrorPending.
void callReport(py::handle report, const py::tuple& arguments);

}  // namespace kelvara::python
