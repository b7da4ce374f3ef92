// kelvara._core: the projection solver for Python. Converts only: the inputs are
// checked by the module's own argument checks (through argument_views.h) and
// run by the module's own sequence (gateway/module_run.h: the projections, the
// timing message, G·B and the finiteness of the outputs), so a Python call gives the MEX module's
// bits, console text and refusals, the refusals in Python's words (pythonCallTerms: arguments by
// name, indices from 0). The pipeline's stages are bound beside it (stages.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "argument_views.h"
#include "gateway/argument_checks.h"
#include "gateway/module_run.h"
#include "kernels/matrix_products.h"
#include "kernels/working_storage.h"
#include "python_errors.h"
#include "python_sink.h"
#include "solver/projection_solver.h"
#include "stages.h"

namespace py = pybind11;

namespace {

using kelvara::python::ArgumentView;
using kelvara::python::PythonErrorPending;
using kelvara::python::PythonSink;
using Clock = std::chrono::steady_clock;

// Kinds of input as the Python side classifies them (kelvara/_learn.py).
enum InputKind { kReal = 0, kComplex = 1, kSparse = 2, kOther = 3 };

// An input as (kind, (rows, columns, dimensions), array or None); a real input's
// array is float64, two-dimensional and column-major.
ArgumentView viewOf(const py::tuple& input, py::object* keep) {
    ArgumentView view;
    const int kind = input[0].cast<int>();
    const py::tuple shape = input[1].cast<py::tuple>();
    view.rows = shape[0].cast<std::size_t>();
    view.columns = shape[1].cast<std::size_t>();
    view.dimensions = shape[2].cast<int>();
    switch (kind) {
        case kReal: {
            auto array = input[2].cast<py::array_t<double, py::array::f_style>>();
            view.kind = ArgumentView::Kind::realDouble;
            view.data = array.data();
            *keep = array;
            break;
        }
        case kComplex:
            view.kind = ArgumentView::Kind::complexDouble;
            break;
        case kSparse:
            view.kind = ArgumentView::Kind::sparseDouble;
            break;
        default:
            view.kind = ArgumentView::Kind::other;
    }
    return view;
}

// The table with its point indices moved from Python's 0-based to the core's
// 1-based numbering: the first four columns, the caller's array untouched.
std::vector<double> oneBasedTable(const ArgumentView& table) {
    if (table.kind != ArgumentView::Kind::realDouble || table.columns < 4 || table.dimensions > 2)
        return {};
    const std::size_t rows = table.rows;
    std::vector<double> copy(table.data, table.data + 4 * rows);
    for (std::size_t k = 0; k < 2 * rows; ++k) copy[k] = copy[k] + 1.0;
    return copy;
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
    ArgumentView table = viewOf(tableIn, &keep[0]);
    const ArgumentView factor = viewOf(factorIn, &keep[1]);
    const ArgumentView thresh = viewOf(threshIn, &keep[2]);
    const ArgumentView gamma = viewOf(gammaIn, &keep[3]);
    const ArgumentView maxIters = viewOf(maxItersIn, &keep[4]);

    const std::vector<double> oneBased = oneBasedTable(table);
    if (!oneBased.empty()) table.data = oneBased.data();
    // Input 2 gives the checks n: in Python, G's row count.
    ArgumentView points;
    points.rows = factor.rows;
    ArgumentView displayText;
    ArgumentView options;
    options.kind = ArgumentView::Kind::structure;
    options.display = &displayText;
    const bool displayIsText = py::isinstance<py::str>(display);
    if (displayIsText) {
        displayText.kind = ArgumentView::Kind::text;
        displayText.text = display.cast<std::string>();
        displayText.rows = 1;
        displayText.columns = displayText.text.size();
    } else {
        displayText.kind = ArgumentView::Kind::other;
        displayText.rows = displayText.columns = 1;
    }

    const mxArray* inputs[kelvara::kInputCount] = {&table, &points,   &factor, &thresh,
                                                   &gamma, &maxIters, &options};
    kelvara::CallArguments in{};
    kelvara::ArgumentFault fault{};
    if (!kelvara::readArguments(kelvara::kMaxOutputs, kelvara::kInputCount, inputs,
                                kelvara::heapWorkingStorage(), &in, &fault,
                                kelvara::pythonCallTerms())) {
        const bool wrongType =
            std::strcmp(fault.id, kelvara::errorId::notRealDouble) == 0 ||
            (std::strcmp(fault.id, kelvara::errorId::badOption) == 0 && !displayIsText);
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
