// The stages on points: standardisation, the starting kernel's factor, the
// map of points into a learnt space, and the linear kernel's metric.
#include <pybind11/numpy.h>

#include <string>

#include "host_arrays.h"
#include "pipeline/coordinates.h"
#include "pipeline/factor.h"
#include "pipeline/metric.h"
#include "pipeline/scaling.h"
#include "pipeline/transform.h"
#include "python_errors.h"
#include "python_kernel.h"
#include "stages.h"

namespace kelvara::python {

namespace {

using pipeline::NumberKind;

// Inputs are read and both arrays allocated while the GIL is held. The raw pointers are taken then
// too, so the stage writes through c and s without touching a Python object. The two arrays hold
// one value a column of X: a (100, 5) matrix gives two arrays of 5.
py::tuple featureScaling(py::handle X, py::handle standardize, const std::string& caller) {
    const Caller who{caller};
    const RealMatrix points = realMatrix(X, "X", who);
    const bool wanted = flag(standardize, "standardize", who);
    FortranArray center(points.view.cols), scale(points.view.cols);
    double* c = center.mutable_data();
    double* s = scale.mutable_data();
    // The interruption is left unused and the status is fixed to done, so a Ctrl-C pressed here
    // takes effect after the scaling has finished.
    runWithoutGil(caller, [&](pipeline::Interruption&) {
        pipeline::featureScaling(points.view, wanted, c, s);
        return pipeline::Status::done();
    });
    return py::make_tuple(center, scale);
}

// Returns nothing: a refusal leaves as the Status of the lambda, which runWithoutGil raises under
// the caller's name.
void checkScale(py::handle X, const std::string& caller) {
    const RealMatrix points = realMatrix(X, "X", {caller});
    runWithoutGil(caller, [&](pipeline::Interruption&) {
        return pipeline::checkScale(points.view, pipeline::pythonTerms());
    });
}

// The kernel option: a name, or a callable (FactorOptions::userKernel is set
// by the caller, which owns the PythonKernel).
pipeline::KernelKind kernelKind(py::handle kernel, const Caller& caller) {
    // Starts as user, the answer for a callable; parseKernelName replaces it when the option is a
    // name it knows.
    pipeline::KernelKind kind = pipeline::KernelKind::user;
    // Text is judged as a name alone. An unknown one such as 'cubic' skips the callable test below
    // and falls through to the refusal.
    if (py::isinstance<py::str>(kernel)) {
        const pipeline::Status status =
            pipeline::parseKernelName(kernel.cast<std::string>().c_str(), kind);
        if (status.ok()) return kind;
    } else if (PyCallable_Check(kernel.ptr())) {
        return kind;
    }
    // Reached by an unknown name and by an object that is neither text nor callable. raiseRefusal
    // does not return, so no value is needed after it.
    raiseRefusal("kelvara:badOption",
                 "kernel must be 'linear', 'rbf', 'poly' or a callable k(A, B) that returns "
                 "the (len(A), len(B)) block of kernel values.",
                 caller.name);
}

// Reads the options with the GIL held, gives the pipeline a G as wide as the rank could become,
// then trims G to the rank reached and packs the result into a dict. The options must be complete
// before G is allocated, because its width depends on them.
py::dict factor(py::handle X, py::handle kernel, py::handle sigma, py::handle degree,
                py::handle offset, py::handle rank, py::handle tol, py::handle nJobs,
                const std::string& caller) {
    const Caller who{caller};
    const RealMatrix points = realMatrix(X, "X", who);
    pipeline::FactorOptions options;
    options.terms = pipeline::pythonTerms();
    options.kernel = kernelKind(kernel, who);
    // Sigma, Rank and Tol go through optionalNumber because None is their default in the binding;
    // Degree and Offset have numeric defaults and are read as plain numbers.
    options.sigma = optionalNumber(sigma, "Sigma", NumberKind::positive, who);
    options.degree = number(degree, "Degree", NumberKind::positive, who);
    options.offset = number(offset, "Offset", NumberKind::finite, who);
    options.rank = optionalNumber(rank, "Rank", NumberKind::whole, who);
    options.tol = optionalNumber(tol, "Tol", NumberKind::nonnegative, who);
    options.threads = threadsOf(nJobs, who);
    // Declared outside the branch because options keeps a bare pointer to it: the kernel has to
    // live until factorKernel has returned.
    std::optional<PythonKernel> user;
    if (options.kernel == pipeline::KernelKind::user) {
        // The array and the view describe the same matrix, so the callable is given the very
        // values the factor works on. It is built in place and not moved afterwards, which keeps
        // the address stored in options valid.
        user.emplace(kernel, points.array, points.view);
        options.userKernel = &*user;
    }

    const std::int64_t n = points.view.rows;
    // The rank is known only after the run, so G is allocated at its upper limit. With n = 1000, a
    // limit of 200 and a final rank of 37, G starts as (1000, 200) and ends as (1000, 37), its
    // first 37000 values.
    FortranArray G = outputMatrix(n, pipeline::factorColumnLimit(n, options));
    pipeline::MutableMatrixView g = viewOf(G);
    pipeline::Factor result;
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        return pipeline::factorKernel(points.view, options, g, result, interruption);
    });
    // Column-major: the first r columns are the start of the storage, kept in place.
    if (result.rank < g.cols)
        G.attr("resize")(py::make_tuple(n, result.rank), py::arg("refcheck") = false);
    // Built without a base object, this array and the centre's copy their values, so they outlive
    // result. The view g must not be used from here on, since the resize may have moved G's
    // storage.
    py::array_t<std::int64_t> pivots(static_cast<py::ssize_t>(result.pivots.size()),
                                     result.pivots.data());
    py::array_t<double> center(static_cast<py::ssize_t>(result.center.size()),
                               result.center.data());
    py::dict out;
    out["G"] = G;
    out["pivots"] = pivots;
    out["residual"] = result.residual;
    out["trace"] = result.trace;
    out["center"] = center;
    // Both arms are made py::object so that the conditional has one type; None says that the
    // factor reported no sigma.
    out["sigma"] = result.sigma ? py::object(py::float_(*result.sigma)) : py::none();
    // A dropped trace is a warning and not a refusal, so its text is returned for the Python side,
    // with the same "caller: " prefix that raiseRefusal puts on errors.
    out["dropped_trace"] = result.droppedTrace.empty()
                               ? py::none()
                               : py::object(py::str(caller + ": " + result.droppedTrace));
    return out;
}

// A vector of a model, `size` values long.
RealVector modelVector(py::handle value, const char* name, std::int64_t size,
                       const Caller& caller) {
    // The length is checked here because transform and linearMetric pass on the bare data pointer
    // with no length beside it. For 5 features, a vector of 4 values is refused before anything
    // reads a fifth.
    RealVector vector = realVector(value, name, caller);
    if (vector.size != size)
        raiseRefusal("kelvara:sizeMismatch",
                     std::string(name) + " must hold " + std::to_string(size) +
                         " values, one a feature (here " + std::to_string(vector.size) + ").",
                     caller.name);
    return vector;
}

// The shape must match exactly, in both directions: a (20, 5) matrix is refused where (5, 20) is
// wanted, although both hold 100 values.
RealMatrix modelMatrix(py::handle value, const char* name, std::int64_t rows, std::int64_t cols,
                       const Caller& caller) {
    RealMatrix matrix = realMatrix(value, name, caller, Values::finite, 0);
    if (matrix.view.rows != rows || matrix.view.cols != cols)
        raiseRefusal("kelvara:sizeMismatch",
                     std::string(name) + " must be (" + std::to_string(rows) + ", " +
                         std::to_string(cols) + "), not (" + std::to_string(matrix.view.rows) +
                         ", " + std::to_string(matrix.view.cols) + ").",
                     caller.name);
    return matrix;
}

// Checks a model's parts against each other, gathers them in a PointMap of borrowed pointers, and
// has the pipeline map X through it. Returns Z alone, or the tuple (Z, G0) when want_g0 is set, so
// the shape of the result depends on that flag.
py::object transform(py::handle X, py::handle center, py::handle scale, py::handle kernel,
                     py::handle kernelCenter, py::handle pivotPoints, py::handle pivotRows,
                     py::handle B, py::handle sigma, py::handle degree, py::handle offset,
                     py::handle g0Wanted, py::handle nJobs, py::handle checkWanted,
                     const std::string& caller) {
    const Caller who{caller};
    const bool wantG0 = flag(g0Wanted, "want_g0", who);
    const bool checkModel = flag(checkWanted, "check_model", who);
    const RealMatrix points = realMatrix(X, "X", who, Values::finite, 0);
    // X fixes the number of features d, and the pivots' points fix r; the other parts are measured
    // against these two. With X of (100, 5) and 20 pivots, center and scale need 5 values, points
    // 5 columns, and pivot_rows and B the shape (20, 20).
    const std::int64_t d = points.view.cols;
    const RealMatrix pivots = realMatrix(pivotPoints, "points", who, Values::finite, 0);
    const std::int64_t r = pivots.view.rows;
    // These vectors and the matrices below must stay in scope until transformPoints returns, since
    // the map stores their pointers and views.
    const RealVector shift = modelVector(center, "center", d, who);
    const RealVector divisor = modelVector(scale, "scale", d, who);
    const RealMatrix L = modelMatrix(pivotRows, "pivot_rows", r, r, who);
    const RealMatrix learnt = modelMatrix(B, "B", r, r, who);
    // Only the columns need a test, as r was taken from this matrix's own rows.
    if (pivots.view.cols != d)
        raiseRefusal("kelvara:sizeMismatch",
                     "points must have X's " + std::to_string(d) + " columns, one a feature.",
                     caller);
    // The kernel and its centre start empty and are filled in below, before the map is checked or
    // used.
    pipeline::PointMap map{shift.data, divisor.data, {}, nullptr, pivots.view, L.view, learnt.view};
    map.kernel.kind = kernelKind(kernel, who);
    // kernelKind also accepts a callable, but the map built here carries none. A model with a
    // user's kernel goes through coordinates, which takes the kernel values ready made.
    if (map.kernel.kind == pipeline::KernelKind::user)
        raiseRefusal("kelvara:badOption", "transform maps points of the named kernels only.",
                     caller);
    map.kernel.sigma = number(sigma, "Sigma", NumberKind::positive, who);
    map.kernel.degree = number(degree, "Degree", NumberKind::positive, who);
    map.kernel.offset = number(offset, "Offset", NumberKind::finite, who);
    // Kept outside the branch so that the pointer in map.kernelCenter stays valid for the run;
    // when kernel_center is None the pointer stays null.
    std::optional<RealVector> kernelShift;
    if (!kernelCenter.is_none()) {
        kernelShift = modelVector(kernelCenter, "kernel_center", d, who);
        map.kernelCenter = kernelShift->data;
    }
    const int threads = threadsOf(nJobs, who);
    // The factor against its own kernel, as the toolbox checks it: a model
    // edited by hand (another kernel, centre or points) is no model.
    if (checkModel) {
        // The check reads the whole map, so it has to follow the kernel's numbers and centre. It
        // runs with the GIL held and before Z is allocated.
        const pipeline::Status sound = pipeline::checkPointMap(map);
        if (!sound.ok()) {
            std::string message = sound.message();
            // rfind with position 0 is a prefix test, and "MODEL " is 6 characters long: "MODEL
            // has no pivots" would become "the model has no pivots". Because the text may change,
            // raiseRefusal is called here and not raiseStatus.
            if (message.rfind("MODEL ", 0) == 0) message = "the model " + message.substr(6);
            raiseRefusal(sound.identifier().c_str(), message, caller);
        }
    }

    FortranArray Z = outputMatrix(points.view.rows, r);
    // Without want_g0 this array has no rows and costs no storage for values, yet viewOf still has
    // an array to describe.
    FortranArray G0 = outputMatrix(wantG0 ? points.view.rows : 0, r);
    pipeline::MutableMatrixView z = viewOf(Z), g0 = viewOf(G0);
    // The null pointer marks G0 as not wanted, whatever address the empty array has.
    if (!wantG0) g0.data = nullptr;
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        // Filled because transformPoints asks for it; the returned Status alone decides the
        // outcome here.
        pipeline::MappedRows mapped{};
        return pipeline::transformPoints(map, points.view, z, g0, threads, interruption, mapped);
    });
    if (wantG0) return py::make_tuple(Z, G0);
    return std::move(Z);
}

// A user's kernel model's map of points: their kernel values K (m, r) against
// the pivots' points, computed by the caller, mapped as transform maps them.
py::object coordinates(py::handle kernelValues, py::handle pivotRows, py::handle B,
                       py::handle g0Wanted, py::handle nJobs, const std::string& caller) {
    const Caller who{caller};
    const bool wantG0 = flag(g0Wanted, "want_g0", who);
    // K is read with Values::anyReal, unlike the model's own matrices, which are read as finite.
    // Its columns fix r: for a K of (100, 20), pivot_rows and B must both be (20, 20).
    const RealMatrix K = realMatrix(kernelValues, "K", who, Values::anyReal, 0);
    const std::int64_t m = K.view.rows, r = K.view.cols;
    const RealMatrix L = modelMatrix(pivotRows, "pivot_rows", r, r, who);
    const RealMatrix learnt = modelMatrix(B, "B", r, r, who);
    const int threads = threadsOf(nJobs, who);
    FortranArray Z = outputMatrix(m, r);
    FortranArray G0 = outputMatrix(wantG0 ? m : 0, r);
    pipeline::MutableMatrixView z = viewOf(Z), g0 = viewOf(G0);
    if (!wantG0) g0.data = nullptr;
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        // mapKernelRows returns a record and not a Status, so its completed flag is translated:
        // rows left unmapped become an interruption and not a half-filled Z that looks finished.
        const pipeline::MappedRows mapped =
            pipeline::mapKernelRows(K.view, L.view, learnt.view, z, g0, threads, interruption);
        return mapped.completed ? pipeline::Status::done() : pipeline::interruptedByUser();
    });
    if (wantG0) return py::make_tuple(Z, G0);
    return std::move(Z);
}

// The pivots' points give both sizes, r rows and d columns, and the result is (d, d) however many
// pivots there are: 20 pivots of 5 features give a (5, 5) metric. Unlike kernel_center in
// transform, factor_center may not be None here, because its length is checked without a test for
// it.
FortranArray linearMetric(py::handle pivotPoints, py::handle factorCenter, py::handle pivotRows,
                          py::handle B, py::handle scale, py::handle nJobs,
                          const std::string& caller) {
    const Caller who{caller};
    const RealMatrix pivots = realMatrix(pivotPoints, "points", who, Values::finite, 0);
    const std::int64_t r = pivots.view.rows, d = pivots.view.cols;
    const RealVector shift = modelVector(factorCenter, "factor_center", d, who);
    const RealVector divisor = modelVector(scale, "scale", d, who);
    const RealMatrix L = modelMatrix(pivotRows, "pivot_rows", r, r, who);
    const RealMatrix learnt = modelMatrix(B, "B", r, r, who);
    const int threads = threadsOf(nJobs, who);
    FortranArray M = outputMatrix(d, d);
    pipeline::MutableMatrixView m = viewOf(M);
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        return pipeline::linearMetric(pivots.view, shift.data, L.view, learnt.view, divisor.data, m,
                                      threads, interruption);
    });
    return M;
}

}  // namespace

// Arrays and options arrive as plain handles, so pybind11 converts none of them and the readers
// above word the refusals. Each function takes a caller with its own name as default; a Python
// wrapper can pass the name its user called instead.
void bindPointStages(py::module_& m) {
    m.def("feature_scaling", &featureScaling, py::arg("X"), py::arg("standardize"),
          py::arg("caller") = "feature_scaling",
          "Each feature's centre and scale: the mean and sample deviation with "
          "standardize, else 0 and 1.");
    m.def("check_scale", &checkScale, py::arg("X"), py::arg("caller") = "check_scale",
          "Refuses points whose squared distances overflow or underflow double.");
    m.def("factor", &factor, py::arg("X"), py::arg("kernel") = "linear",
          py::arg("sigma") = py::none(), py::arg("degree") = 2, py::arg("offset") = 1,
          py::arg("rank") = py::none(), py::arg("tol") = py::none(), py::arg("n_jobs") = py::none(),
          py::arg("caller") = "factor",
          "The starting kernel's factor G (G @ G.T ~ K) by pivoted incomplete Cholesky: a dict "
          "of G, pivots (0-based), residual, trace, center, sigma and dropped_trace (the "
          "warning's text, or None).");
    // sigma defaults to 1 here and not to None as in factor, because transform reads it with
    // number, which wants a value.
    m.def("transform", &transform, py::arg("X"), py::arg("center"), py::arg("scale"),
          py::arg("kernel"), py::arg("kernel_center"), py::arg("points"), py::arg("pivot_rows"),
          py::arg("B"), py::arg("sigma") = 1, py::arg("degree") = 2, py::arg("offset") = 1,
          py::arg("want_g0") = false, py::arg("n_jobs") = py::none(), py::arg("check_model") = true,
          py::arg("caller") = "transform",
          "Points in a learnt space: Z (and, with want_g0, their rows of the starting factor).");
    m.def("coordinates", &coordinates, py::arg("K"), py::arg("pivot_rows"), py::arg("B"),
          py::arg("want_g0") = false, py::arg("n_jobs") = py::none(),
          py::arg("caller") = "coordinates",
          "Points in a learnt space from their kernel values K (m, r) against the factor's "
          "pivots: Z (and, with want_g0, their rows of the starting factor).");
    m.def("linear_metric", &linearMetric, py::arg("points"), py::arg("factor_center"),
          py::arg("pivot_rows"), py::arg("B"), py::arg("scale"), py::arg("n_jobs") = py::none(),
          py::arg("caller") = "linear_metric",
          "The learnt metric M of the linear kernel on raw points.");
}

}  // namespace kelvara::python
