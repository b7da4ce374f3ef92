/*
 * Creates the module's two exception types and turns refusals found in C++ into raised instances
 * of them. addErrorTypes has to run first, as it fills the two static pointers that raiseRefusal
 * reads; raiseStatus is a thin step into raiseRefusal. Interrupts take another path:
 * PythonInterruption throws PythonErrorPending, and runWithoutGil then raises the exception Python
 * already holds.
 */
#include "python_errors.h"

namespace kelvara::python {

namespace {

// The types live as long as the interpreter: the module holds them too.
PyObject* errorType = nullptr;
PyObject* typeErrorType = nullptr;

constexpr const char* kErrorDoc =
    "A call kelvara refuses: bad input, found before any work is done.\n\n"
    "Attributes\n----------\nidentifier : str\n"
    "    The error's identifier, ``'kelvara:<mnemonic>'``, the same one the MATLAB\n"
    "    and Octave module raises for the same input.\n";
constexpr const char* kTypeErrorDoc =
    "A refused call whose input has the wrong type (e.g. complex or text).";

// KelvaraError(message, identifier='kelvara:error'), as a ValueError takes
// its message: str() is the message alone.
void initialiseError(py::handle self, py::object message, py::object identifier) {
    // Python's __new__ has stored both arguments in args by now; this call resets args to the
    // message, without which str() would show a tuple.
    py::handle(PyExc_ValueError).attr("__init__")(self, message);
    self.attr("identifier") = identifier;
}

}  // namespace

void addErrorTypes(py::module_& module) {
    errorType =
        PyErr_NewExceptionWithDoc("kelvara.KelvaraError", kErrorDoc, PyExc_ValueError, nullptr);
    if (errorType == nullptr) throw py::error_already_set();
    py::handle error(errorType);
    error.attr("__init__") =
        py::cpp_function(initialiseError, py::is_method(error), py::name("initialise_error"),
                         py::arg("message"), py::arg("identifier") = "kelvara:error");
    // KelvaraError comes first, so its __init__ is the one found and the identifier is set on this
    // type too.
    const py::tuple bases = py::make_tuple(error, py::handle(PyExc_TypeError));
    typeErrorType =
        PyErr_NewExceptionWithDoc("kelvara.KelvaraTypeError", kTypeErrorDoc, bases.ptr(), nullptr);
    if (typeErrorType == nullptr) throw py::error_already_set();
    module.add_object("KelvaraError", error);
    module.add_object("KelvaraTypeError", py::handle(typeErrorType));
}

void raiseRefusal(const char* identifier, const std::string& message, const std::string& caller,
                  bool wrongType) {
    const py::handle type(wrongType ? typeErrorType : errorType);
    const std::string text = caller.empty() ? message : caller + ": " + message;
    const py::object error = type(text, identifier);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

void raiseStatus(const pipeline::Status& status, const std::string& caller) {
    raiseRefusal(status.identifier().c_str(), status.message(), caller);
}

bool PythonInterruption::poll() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCheck_ < std::chrono::milliseconds(50)) return false;
    lastCheck_ = now;
    py::gil_scoped_acquire gil;
    // An interrupt leaves by the throw and not by the return value; unwinding gives the GIL back
    // while the exception stays set in the thread.
    if (PyErr_CheckSignals() != 0) throw PythonErrorPending{};
    return false;
}

}  // namespace kelvara::python
