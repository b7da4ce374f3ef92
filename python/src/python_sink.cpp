#include "python_sink.h"

#include <pybind11/pybind11.h>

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

}  // namespace

void PythonSink::write(const char* text) {
    if (messages_) emit(text);
}

void PythonSink::writeProgress(const char* text) {
    if (progress_) emit(text);
}

void PythonSink::refresh() {
    py::gil_scoped_acquire gil;
    flushStdout();
    checkSignals();
}

void PythonSink::poll() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCheck_ < std::chrono::milliseconds(50)) return;
    lastCheck_ = now;
    py::gil_scoped_acquire gil;
    checkSignals();
}

void PythonSink::emit(const char* text) {
    py::gil_scoped_acquire gil;
    PyObject* out = PySys_GetObject("stdout");
    if (out == nullptr || out == Py_None) return;
    PyObject* result = PyObject_CallMethod(out, "write", "s", text);
    if (result == nullptr) throw PythonErrorPending{};
    Py_DECREF(result);
}

}  // namespace kelvara::python
