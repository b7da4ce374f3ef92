/*
 * Sends a run's text to sys.stdout and to the estimator's report, and checks for Ctrl-C on the
 * way. The sinks' methods take the GIL themselves; callReport and the small stdout helpers rely on
 * it being held. A failure in Python leaves its exception set and travels as PythonErrorPending.
 */
#include "python_sink.h"

#include <pybind11/pybind11.h>

#include <cstring>

#include "python_errors.h"

namespace kelvara::python {

namespace {

void checkSignals() {
    if (PyErr_CheckSignals() != 0) throw PythonErrorPending{};
}

void flushStdout() {
    PyObject* out = PySys_GetObject("stdout");  // borrowed; None when closed
    if (out == nullptr || out == Py_None) return;
    PyObject* result = PyObject_CallMethod(out, "flush", nullptr);
    if (result == nullptr) throw PythonErrorPending{};
    Py_DECREF(result);
}

void writeStdout(const char* text) {
    PyObject* out = PySys_GetObject("stdout");
    if (out == nullptr || out == Py_None) return;
    PyObject* result = PyObject_CallMethod(out, "write", "s", text);
    if (result == nullptr) throw PythonErrorPending{};
    Py_DECREF(result);
}

// Polls Ctrl-C at most every 50 ms.
void pollSignals(std::chrono::steady_clock::time_point& lastCheck) {
    const auto now = std::chrono::steady_clock::now();
    // Tested before the GIL is taken, so frequent polls stay cheap.
    if (now - lastCheck < std::chrono::milliseconds(50)) return;
    lastCheck = now;
    py::gil_scoped_acquire gil;
    checkSignals();
}

// The prefix is 11 characters long, its last space included; changing the text means changing the
// count.
bool isProjectionProgress(const char* text) {
    return std::strncmp(text, "itml iter: ", 11) == 0;
}

}  // namespace

void callReport(py::handle report, const py::tuple& arguments) {
    PyObject* result = PyObject_CallObject(report.ptr(), arguments.ptr());
    if (result == nullptr) throw PythonErrorPending{};
    Py_DECREF(result);
}

void ReportingSink::write(const char* text) {
    if (!moduleLines_) return;
    py::gil_scoped_acquire gil;
    writeStdout(text);
}

void ReportingSink::writeProgress(const char* text) {
    py::gil_scoped_acquire gil;
    // Lines without the projections' prefix are printed whatever moduleLines_ says, and are not
    // reported.
    if (!isProjectionProgress(text)) return writeStdout(text);
    if (moduleLines_) writeStdout(text);
    // Reached with moduleLines_ off as well, so the report gets the line even when nothing is
    // printed.
    callReport(report_, py::make_tuple("progress", text));
}

void ReportingSink::refresh() {
    py::gil_scoped_acquire gil;
    flushStdout();
    checkSignals();
}

void ReportingSink::poll() {
    pollSignals(lastCheck_);
}

void PythonSink::write(const char* text) {
    if (messages_) emit(text);
}

void PythonSink::writeProgress(const char* text) {
    if (progress_) emit(text);
}

void PythonSink::refresh() {
    py::gil_scoped_acquire gil;
    // Flushed before the signal check, so text already written appears even if an interrupt ends
    // the run here.
    flushStdout();
    checkSignals();
}

void PythonSink::poll() {
    pollSignals(lastCheck_);
}

void PythonSink::emit(const char* text) {
    py::gil_scoped_acquire gil;
    writeStdout(text);
}

}  // namespace kelvara::python
