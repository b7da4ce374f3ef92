// kelvara._core: the projection solver for Python. Converts only: the inputs,
// described as the module's InputViews, are checked by the module's own checks
// (solver/module_call.h) and run by its own sequence (solver/module_run.h: the
// projections, the timing message, G·B and the finiteness of the outputs), so a
// Python call gives the MEX module's bits, console text and refusals, the
// refusals in Python's words (pythonCallTerms: arguments by name, indices from
// 0). The pipeline's stages are bound beside it (stages.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/working_storage.h"
#include "python_errors.h"
#include "python_sink.h"
#include "solver/module_call.h"
#include "solver/module_run.h"
#include "solver/projection_solver.h"
#include "stages.h"

namespace py = pybind11;

namespace {

using kelvara::InputKind;
using kelvara::InputView;
using kelvara::python::PythonErrorPending;
using kelvara::python::PythonSink;
using Clock = std::chrono::steady_clock;

// Kinds of input as the Python side classifies them (kelvara/_learn.py).
enum PythonKind { kReal = 0, kComplex = 1, kSparse = 2, kOther = 3 };

// An input as (kind, (rows, columns, dimensions), array or None); a real input's
// array is float64, two-dimensional and column-major.
InputView viewOf(const py::tuple& input, py::object* keep) {
    InputView view;
    const int kind = input[0].cast<int>();
    const py::tuple shape = input[1].cast<py::tuple>();
    view.rows = shape[0].cast<std::size_t>();
    view.columns = shape[1].cast<std::size_t>();
    view.dimensions = shape[2].cast<std::size_t>();
    switch (kind) {
        case kReal: {
            auto array = input[2].cast<py::array_t<double, py::array::f_style>>();
            view.kind = InputKind::realDouble;
            view.values = array.data();
            *keep = array;
            break;
        }
        case kComplex:
            view.kind = InputKind::complexDouble;
            break;
        case kSparse:
            view.kind = InputKind::sparseDouble;
            break;
        default:
            view.kind = InputKind::other;
    }
    return view;
}

// The table with its point indices moved from Python's 0-based to the core's
// 1-based numbering: the first four columns, the caller's array untouched.
std::vector<double> oneBasedTable(const InputView& table) {
    if (table.kind != InputKind::realDouble || table.columns < 4 || table.dimensions > 2) return {};
    const std::size_t rows = table.rows;
    std::vector<double> copy(table.values, table.values + 4 * rows);
    for (std::size_t k = 0; k < 2 * rows; ++k) copy[k] = copy[k] + 1.0;
    return copy;
}

// `display` as the Display field of a one-element options struct; `text`
// keeps its characters.
InputView displayFieldOf(const py::object& display, std::string* text) {
    InputView view;
    view.rows = 1;
    if (!py::isinstance<py::str>(display)) return view;
    *text = display.cast<std::string>();
    view.kind = InputKind::text;
    view.columns = text->size();
    view.text = text->data();
    view.textLength = text->size();
    return view;
}

// Raised at the caller's line of Python, past kelvara's own frames.
void warn(const char* category, const char* text) {
    const py::module_ errors = py::module_::import("kelvara._errors");
    errors.attr("warn")(text, errors.attr(category));
}

py::tuple learn(const py::tuple& tableIn, const py::tuple& factorIn, const py::tuple& threshIn,
                const py::tuple& gammaIn, const py::tuple& maxItersIn, const py::object& display) {
    const Clock::time_point start = Clock::now();
    py::object keep[5];
    kelvara::ModuleInputs inputs;
    inputs.table = viewOf(tableIn, &keep[0]);
    inputs.factor = viewOf(factorIn, &keep[1]);
    inputs.thresh = viewOf(threshIn, &keep[2]);
    inputs.gamma = viewOf(gammaIn, &keep[3]);
    inputs.maxIters = viewOf(maxItersIn, &keep[4]);

    const std::vector<double> oneBased = oneBasedTable(inputs.table);
    if (!oneBased.empty()) inputs.table.values = oneBased.data();
    // The points give the checks n: in Python, G's row count.
    inputs.points.rows = inputs.factor.rows;
    std::string displayText;
    const InputView displayField = displayFieldOf(display, &displayText);
    inputs.options.kind = InputKind::structure;
    inputs.options.elements = 1;
    inputs.options.displayField = &displayField;

    kelvara::CallArguments in{};
    kelvara::ArgumentFault fault{};
    if (!kelvara::readArguments(inputs, kelvara::heapWorkingStorage(), &in, &fault,
                                kelvara::pythonCallTerms())) {
        const bool wrongType = std::strcmp(fault.id, kelvara::errorId::notRealDouble) == 0 ||
                               (std::strcmp(fault.id, kelvara::errorId::badOption) == 0 &&
                                displayField.kind != InputKind::text);
        kelvara::python::raiseRefusal(fault.id, fault.message, "", wrongType);
    }

    if (in.ignored.count > 0) {
        char text[kelvara::kWarningLength];
        kelvara::describeIgnoredConstraints(in, text, sizeof text);
        warn("IgnoredConstraintWarning", text);
    }

    const py::ssize_t n = in.n, r = in.r, c = in.table.rows;
    py::array_t<double, py::array::f_style> gb({n, r});
    py::array_t<double> bhat(c);
    py::array_t<double, py::array::f_style> B({r, r});
    double* gbData = gb.mutable_data();
    double* bhatData = bhat.mutable_data();
    double* bData = B.mutable_data();

    kelvara::ModuleRun run;
    try {
        py::gil_scoped_release released;
        PythonSink sink(in.display != kelvara::Display::off, in.display == kelvara::Display::iter);
        std::vector<double> bounds(static_cast<std::size_t>(c == 0 ? 1 : c));
        run = kelvara::runModule(
            in, sink, start, kelvara::heapWorkingStorage(), bData, bounds.data(), [] {},
            [gbData] { return gbData; });
        if (c > 0)
            std::memcpy(bhatData, bounds.data(), static_cast<std::size_t>(c) * sizeof(double));
    } catch (const PythonErrorPending&) {
        throw py::error_already_set();
    }
    const kelvara::ProjectionResult& result = run.result;
    const double seconds = run.seconds;
    const bool finite = run.finiteProduct && run.finiteBounds && run.finiteFactor;

    if (!finite) {
        char text[kelvara::kWarningLength];
        kelvara::describeNonFiniteResult(in, text, sizeof text);
        warn("NonFiniteWarning", text);
    }

    py::dict info;
    info["projections"] = result.projections;
    info["sweeps"] = result.sweeps;
    info["conv"] = result.conv;
    info["stopped_by"] = kelvara::stopReasonName(result.stoppedBy);
    info["seconds"] = seconds;
    return py::make_tuple(gb, bhat, B, info);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() =
        "kelvara's core: the projection solver (use kelvara.learn) and the pipeline's stages.";
    kelvara::python::addErrorTypes(m);
    m.def("learn", &learn, py::arg("table"), py::arg("factor"), py::arg("thresh"), py::arg("gamma"),
          py::arg("max_iters"), py::arg("display"));
    kelvara::python::bindPointStages(m);
    kelvara::python::bindPairStages(m);
    kelvara::python::bindNeighbourStages(m);
    kelvara::python::bindFit(m);
}
