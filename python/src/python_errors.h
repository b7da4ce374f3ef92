// How the extension hands Python its refusals and interrupts: kelvara's error
// types, created here (kelvara/_errors.py exports them), a pipeline::Status
// raised as one of them, and Ctrl-C polled from a stage running without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <string>

#include "pipeline/parallel.h"
#include "pipeline/status.h"

namespace kelvara::python {

namespace py = pybind11;

// Thrown by C++ that found a Python exception pending (KeyboardInterrupt, or a
// user's kernel that raised): the exception stays set in the thread, and the
// binding raises it once the GIL is back.
struct PythonErrorPending {};

// Adds KelvaraError (a ValueError with `.identifier`) and KelvaraTypeError
// (also a TypeError) to the module.
void addErrorTypes(py::module_& module);

// Raises the refusal as KelvaraError (KelvaraTypeError when `wrongType`), its
// message prefixed by the name of the function the user called.
[[noreturn]] void raiseRefusal(const char* identifier, const std::string& message,
                               const std::string& caller, bool wrongType = false);
[[noreturn]] void raiseStatus(const pipeline::Status& status, const std::string& caller);

// Ctrl-C for a stage run without the GIL: between chunks the calling thread
// takes the GIL, at most every 50 ms, to let Python run its signal handlers;
// a KeyboardInterrupt they raise ends the stage as PythonErrorPending.
class PythonInterruption final : public pipeline::Interruption {
public:
    bool poll() override;

private:
    std::chrono::steady_clock::time_point lastCheck_ = std::chrono::steady_clock::now();
};

// Runs `stage(interruption)`, which returns a pipeline::Status, without the
// GIL; raises its refusal, or the Python exception that stopped it, after it
// has ended and every thread it started has stopped.
template <class Stage>
void runWithoutGil(const std::string& caller, Stage&& stage) {
    pipeline::Status status = pipeline::Status::done();
    try {
        py::gil_scoped_release released;
        PythonInterruption interruption;
        status = stage(interruption);
    } catch (const PythonErrorPending&) {
        throw py::error_already_set();
    }
    if (!status.ok()) raiseStatus(status, caller);
}

}  // namespace kelvara::python
