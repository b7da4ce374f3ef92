// A whole fit for MetricLearner: the options the estimator has checked, those
// left to the data decided (pipeline/auto_choices.h), then the pipeline's fit
// (pipeline/fit.h), without the GIL on n_jobs threads, its text on sys.stdout.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host_arrays.h"
#include "pipeline/auto_choices.h"
#include "pipeline/fit.h"
#include "pipeline/options.h"
#include "python_errors.h"
#include "python_kernel.h"
#include "python_sink.h"
#include "stages.h"

namespace kelvara::python {

namespace {

using pipeline::Option;

// Case is ignored, so 'Auto' counts too. Anything but a string gives false, which lets callers
// test numbers, flags and None without a cast error. The lambda takes unsigned char because
// tolower is undefined for negative values.
bool isAuto(py::handle value) {
    if (!py::isinstance<py::str>(value)) return false;
    std::string text = value.cast<std::string>();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text == "auto";
}

// A numeric option by its kind's rule in the options table (the estimator has
// checked it; this keeps a direct call as safe).
double optionNumber(py::handle value, Option option, const Caller& caller) {
    // NumPy's view of the value decides what counts as a number: no dimensions, and an integer or
    // floating dtype. So 3 and a NumPy scalar pass, while [3.0] (one dimension), True (kind 'b')
    // and a complex number are refused.
    double v = 0;
    const py::array array = py::array::ensure(value);
    const char kind = array ? array.dtype().kind() : 0;
    if (!array || array.ndim() != 0 || (kind != 'i' && kind != 'u' && kind != 'f'))
        raiseRefusal("kelvara:badOption",
                     std::string(pipeline::optionName(option, pipeline::Host::python)) +
                         " must be a real number.",
                     caller.name);
    v = array.attr("item")().cast<double>();
    // The range is the options table's to judge; this function settles only the type.
    const pipeline::Status status = pipeline::checkOptionNumber(option, pipeline::pythonTerms(), v);
    if (!status.ok()) raiseStatus(status, caller.name);
    return v;
}

// None becomes an empty optional, which stays distinct from any number the user could give.
std::optional<double> optionalNumber(py::handle value, Option option, const Caller& caller) {
    if (value.is_none()) return std::nullopt;
    return optionNumber(value, option, caller);
}

// `out` must have room for two doubles, and is written only once the length is known to be two.
void twoNumbers(py::handle value, Option option, double out[2], const Caller& caller) {
    const RealVector pair = realVector(value, pipeline::optionName(option, pipeline::Host::python),
                                       caller, Values::anyReal);
    if (pair.size != 2)
        raiseRefusal("kelvara:badOption",
                     std::string(pipeline::optionName(option, pipeline::Host::python)) +
                         " must be two numbers.",
                     caller.name);
    out[0] = pair.data[0];
    out[1] = pair.data[1];
}

// An option's value in the estimator's dict, by its Python name in the table.
py::object given(const py::dict& options, Option option) {
    // A key missing from the dict raises Python's KeyError here, so the estimator has to pass each
    // option read this way, even when its value is None.
    return options[pipeline::optionName(option, pipeline::Host::python)];
}

// Every option into `options`, and which of them the data decide.
pipeline::LeftToData readOptions(const py::dict& o, pipeline::FitOptions& options,
                                 const Caller& caller) {
    // A true field in `left` means that the option was not read: `options` keeps its initial value
    // until decideFromData settles it. Which word leaves a value to the data differs: 'auto' for
    // gamma and standardize, None for max_iter and count.
    pipeline::LeftToData left;
    options.terms = pipeline::pythonTerms();
    options.factor.terms = options.terms;
    // The test for 'auto' has to come before optionNumber, which would refuse the string as not a
    // real number.
    left.gamma = isAuto(given(o, Option::gamma));
    if (!left.gamma) options.gamma = optionNumber(given(o, Option::gamma), Option::gamma, caller);
    options.thresh = optionNumber(given(o, Option::thresh), Option::thresh, caller);
    left.maxIters = given(o, Option::maxIters).is_none();
    if (!left.maxIters)
        options.maxIters = optionNumber(given(o, Option::maxIters), Option::maxIters, caller);
    left.standardize = isAuto(given(o, Option::standardize));
    if (!left.standardize)
        options.standardize = flag(given(o, Option::standardize), "standardize", caller);
    // None for sigma, rank or tol is no entry in `left`: the empty optional goes on to the factor
    // as it is.
    options.factor.sigma = optionalNumber(given(o, Option::sigma), Option::sigma, caller);
    options.factor.degree = optionNumber(given(o, Option::degree), Option::degree, caller);
    options.factor.offset = optionNumber(given(o, Option::offset), Option::offset, caller);
    options.factor.rank = optionalNumber(given(o, Option::rank), Option::rank, caller);
    options.factor.tol = optionalNumber(given(o, Option::tol), Option::tol, caller);
    left.count = given(o, Option::count).is_none();
    if (!left.count) options.count = optionNumber(given(o, Option::count), Option::count, caller);
    options.seed = optionNumber(given(o, Option::seed), Option::seed, caller);
    // The one option that may be absent from the dict, in which case pairDraw keeps its initial
    // value. py::str turns a value of another type into text, so that a number, say, gets the
    // refusal below instead of a cast error.
    const char* drawName = pipeline::optionName(Option::pairDraw, pipeline::Host::python);
    if (o.contains(drawName) &&
        !pipeline::parsePairDraw(py::str(o[drawName]).cast<std::string>().c_str(),
                                 options.pairDraw))
        raiseRefusal("kelvara:badOption",
                     "pair_draw must be 'uniform', 'stratified' or 'neighbours'.", caller.name);
    twoNumbers(given(o, Option::percentiles), Option::percentiles, options.percentiles, caller);
    if (!given(o, Option::bounds).is_none()) {
        // The two elements must exist before twoNumbers writes through data(). With None the
        // optional stays empty, which tells given bounds from none.
        options.bounds.emplace(2);
        twoNumbers(given(o, Option::bounds), Option::bounds, options.bounds->data(), caller);
    }
    return left;
}

// `kind` starts as user, which is the answer for a callable. A string that names no kernel falls
// through to the refusal, and so would 'auto', which fit handles before calling this.
pipeline::KernelKind kernelOf(py::handle kernel, const Caller& caller) {
    pipeline::KernelKind kind = pipeline::KernelKind::user;
    if (py::isinstance<py::str>(kernel)) {
        if (pipeline::parseKernelName(kernel.cast<std::string>().c_str(), kind).ok()) return kind;
    } else if (PyCallable_Check(kernel.ptr())) {
        return kind;
    }
    raiseRefusal("kelvara:badOption", "kernel must be 'linear', 'rbf', 'poly' or a callable.",
                 caller.name);
}

template <class T>
py::array_t<T> vectorOf(const std::vector<T>& values) {
    // Given no owner for the memory, pybind11 copies the values, so the array outlives the model's
    // vector.
    return py::array_t<T>(static_cast<py::ssize_t>(values.size()), values.data());
}

// `values` must be column-major and, unless empty, hold at least rows·cols doubles, since the copy
// takes its length from the shape and not from the container.
template <class Values>
FortranArray matrixOf(const Values& values, std::int64_t rows, std::int64_t cols) {
    FortranArray out = outputMatrix(rows, cols);
    // An empty container may have a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!values.empty())
        std::memcpy(out.mutable_data(), values.data(),
                    static_cast<std::size_t>(rows * cols) * sizeof(double));
    return out;
}

// G and Z made as NumPy arrays for the fit to write in place, so that they are
// returned as they are, with no copy (G as a view of its first r columns).
class PythonResults final : public pipeline::ResultStorage {
public:
    // The fit calls this while it runs without the GIL, so the lock is taken before NumPy is
    // touched. The returned pointer stays valid because the slot holds the array.
    double* provide(pipeline::ResultName name, std::int64_t rows, std::int64_t cols) override {
        py::gil_scoped_acquire gil;
        Slot& slot = slotOf(name);
        try {
            slot.array = outputMatrix(rows, cols);
        } catch (py::error_already_set&) {
            return nullptr;  // NumPy's MemoryError: the fit refuses kelvara:outOfMemory
        }
        // Set only after the array exists, so a failed allocation leaves take() with nothing to
        // return.
        slot.made = true;
        slot.columns = cols;
        double* data = slot.array.mutable_data();
        // The fit starts from zeros whatever the new array held.
        std::fill(data, data + rows * cols, 0.0);
        return data;
    }
    // Only the number is kept, and the slice is made later in take(). No Python object is touched,
    // so this needs no GIL.
    void shrink(pipeline::ResultName name, std::int64_t cols) override {
        slotOf(name).columns = cols;
    }

    // The array the fit wrote, or none.
    std::optional<py::object> take(pipeline::ResultName name) {
        // Needs the GIL. An array made with 50 columns and shrunk to 12 is returned as array[:,
        // 0:12], a view that keeps the full 50 columns in memory. The slot is then marked as not
        // made, so a second take of the same name gives none.
        Slot& slot = slotOf(name);
        if (!slot.made) return std::nullopt;
        py::object out = slot.array;
        if (slot.columns < slot.array.shape(1))
            out = slot.array[py::make_tuple(
                py::slice(py::none(), py::none(), py::none()),
                py::slice(py::int_(0), py::int_(slot.columns), py::none()))];
        slot.made = false;
        return out;
    }

private:
    // `columns` is how many leading columns are returned: the full width at first, fewer after
    // shrink().
    struct Slot {
        FortranArray array;
        bool made = false;
        std::int64_t columns = 0;
    };
    // G has the first slot and whatever is not G the second, so a third result name would
    // overwrite Z's array.
    Slot& slotOf(pipeline::ResultName name) {
        return slots_[name == pipeline::ResultName::G ? 0 : 1];
    }
    Slot slots_[2];
};

// The array written in place wins; the model's own values are copied only when no array was
// provided. As take() empties the slot, this is to be called once for each name.
py::object resultMatrix(PythonResults& results, pipeline::ResultName name,
                        const pipeline::ResultArray& values, std::int64_t rows, std::int64_t cols) {
    if (std::optional<py::object> array = results.take(name)) return *array;
    return matrixOf(values, rows, cols);
}

// With r the factor's rank, G is n×r, points r×d and pivot_rows r×r. G comes from `results` where
// it can, while the smaller parts are copied out of the model.
py::dict factorOf(const pipeline::FittedModel& model, std::int64_t n, std::int64_t d,
                  PythonResults& results) {
    const pipeline::Factor& f = model.factor;
    py::dict out;
    out["G"] = resultMatrix(results, pipeline::ResultName::G, model.G, n, f.rank);
    out["pivots"] = vectorOf(f.pivots);
    out["residual"] = f.residual;
    out["trace"] = f.trace;
    out["points"] = matrixOf(model.points, f.rank, d);
    out["pivot_rows"] = matrixOf(model.pivotRows, f.rank, f.rank);
    out["center"] = vectorOf(f.center);
    // The cast gives both branches of the conditional one type, as py::float_ and py::none have
    // none in common.
    out["sigma"] = f.sigma ? py::object(py::float_(*f.sigma)) : py::none();
    return out;
}

// The constraint table with its points numbered from 0, as Python numbers rows.
FortranArray zeroBasedTable(const pipeline::FittedModel& model) {
    // The table has four columns, so 200 values are 50 constraints. The shift to 0 is made on the
    // copy, and the model's table keeps its numbering.
    const std::int64_t c = static_cast<std::int64_t>(model.table.size() / 4);
    FortranArray table = matrixOf(model.table, c, 4);
    toZeroBased(table);
    return table;
}

// To be called with the GIL held and after the fit: `options` then holds what the data decided, so
// gamma, standardize, count and max_iter are reported as used, whether given or chosen.
py::dict resultOf(const pipeline::FittedModel& model, const pipeline::FitOptions& options,
                  std::int64_t n, std::int64_t d, double seconds, const std::string& caller,
                  PythonResults& results) {
    const std::int64_t r = model.factor.rank;
    py::dict out;
    out["factor"] = factorOf(model, n, d, results);
    out["B"] = matrixOf(model.B, r, r);
    out["embedding"] = resultMatrix(results, pipeline::ResultName::Z, model.Z, n, r);
    out["constraints"] = zeroBasedTable(model);
    out["bounds"] = vectorOf(model.bhat);
    out["center"] = vectorOf(model.center);
    out["scale"] = vectorOf(model.scale);
    out["gamma"] = options.gamma;
    out["standardize"] = options.standardize;
    out["count"] = options.count;
    out["max_iter"] = options.maxIters;
    py::dict info;
    info["projections"] = model.run.projections;
    info["sweeps"] = model.run.sweeps;
    info["conv"] = model.run.conv;
    info["stopped_by"] = pipeline::stopName(model);
    info["seconds"] = seconds;
    info["converged"] = model.converged;
    out["info"] = info;
    // An empty text means there is nothing to warn of, and becomes None. Otherwise the caller's
    // name is put in front.
    out["dropped_trace"] = model.factor.droppedTrace.empty()
                               ? py::none()
                               : py::object(py::str(caller + ": " + model.factor.droppedTrace));
    return out;
}

// These strings are what the estimator's report callable receives, so changing one changes what it
// has to match. The constraints stage is told as "pairs", and a stage without a case of its own as
// "map".
const char* stageName(pipeline::FitStage stage) {
    switch (stage) {
        case pipeline::FitStage::scaling:
            return "scaling";
        case pipeline::FitStage::factor:
            return "factor";
        case pipeline::FitStage::constraints:
            return "pairs";
        case pipeline::FitStage::projections:
            return "projections";
        default:
            return "map";
    }
}

// What a stage's line tells of the model so far.
py::dict stageDetails(pipeline::FitStage stage, const pipeline::FittedModel& model,
                      bool standardized) {
    // Each case reads the fields that belong to its own stage, because the model is still being
    // filled while the fit runs.
    py::dict details;
    switch (stage) {
        case pipeline::FitStage::scaling:
            details["features"] = model.center.size();
            details["standardize"] = standardized;
            break;
        case pipeline::FitStage::factor:
            details["rank"] = model.factor.rank;
            details["residual"] = model.factor.residual;
            details["trace"] = model.factor.trace;
            break;
        case pipeline::FitStage::constraints:
            details["count"] = model.table.size() / 4;
            details["bounds"] = py::make_tuple(model.bounds[0], model.bounds[1]);
            break;
        case pipeline::FitStage::projections:
            details["projections"] = model.run.projections;
            details["sweeps"] = model.run.sweeps;
            details["conv"] = model.run.conv;
            details["stopped_by"] = pipeline::stopName(model);
            details["converged"] = model.converged;
            break;
        default:
            // Rows are found from the size of Z: 600 values at rank 3 are 200 rows. A rank of 0
            // gives 0 rows rather than a division by zero.
            details["rows"] = model.factor.rank > 0 ? model.Z.size() / model.factor.rank : 0;
            details["rank"] = model.factor.rank;
            break;
    }
    return details;
}

// Each stage's end handed to the estimator's `report(stage, seconds, details)`.
class StageReport final : public pipeline::FitStageObserver {
public:
    // Neither argument is owned: `report` is a borrowed handle and the options a reference, so
    // both must outlive this object. The reference matters, as fit builds the observer before the
    // data decide standardize, and stageDone must read the decided value.
    StageReport(py::handle report, const pipeline::FitOptions& options)
        : report_(report), options_(options) {}

    void stageDone(pipeline::FitStage stage, double seconds,
                   const pipeline::FittedModel& model) override {
        // Called from the fit, which runs without the GIL; building the tuple and calling into
        // Python both need it.
        py::gil_scoped_acquire gil;
        callReport(report_, py::make_tuple(stageName(stage), seconds,
                                           stageDetails(stage, model, options_.standardize)));
    }

private:
    py::handle report_;
    const pipeline::FitOptions& options_;
};

// The options the data decided, for the defaults' line.
py::dict decidedDetails(const pipeline::LeftToData& left, const pipeline::FitOptions& options) {
    // Options the user gave are left out, so an empty dict means that none of these four was left
    // to the data. A gamma left to the data also brings `learnt` and `discriminant`.
    py::dict details;
    if (left.gamma) {
        details["gamma"] = options.gamma;
        details["learnt"] = options.learn;
        details["discriminant"] = options.discriminant;
    }
    if (left.standardize) details["standardize"] = options.standardize;
    if (left.count) details["count"] = options.count;
    if (left.maxIters) details["max_iter"] = options.maxIters;
    return details;
}

// Python's inputs are read and checked first, with the GIL held; the fit then works on plain views
// without it, and the result is built once it is held again. `points`, `labels` and `own` stay in
// this scope because the fit's input and options hold only pointers into them.
py::dict fit(py::handle X, py::handle classes, py::handle kernel, py::handle pairs,
             const py::dict& options, py::handle verbose, py::handle nJobs,
             const std::string& caller, py::handle report) {
    const Caller who{caller};
    const RealMatrix points = realMatrix(X, "X", who, Values::finite, 2);
    const std::int64_t n = points.view.rows, d = points.view.cols;
    std::optional<RealVector> labels;
    if (!classes.is_none()) {
        // anyReal where X asks for finite, since nan is how a row is marked as unlabelled.
        labels = realVector(classes, "classes", who, Values::anyReal);
        if (labels->size != n)
            raiseRefusal("kelvara:sizeMismatch",
                         "classes must hold a class number (or nan) for each of X's " +
                             std::to_string(n) + " rows.",
                         caller);
    }
    pipeline::FitOptions fitOptions;
    pipeline::LeftToData left = readOptions(options, fitOptions, who);
    // 'auto': linear or rbf, as the inner validation decides.
    left.kernel = py::isinstance<py::str>(kernel) && isAuto(kernel);
    // For 'auto', linear only fills the place until decideFromData has chosen. It also keeps
    // kernelOf from refusing the word, and the branch below from taking a string for a callable.
    fitOptions.factor.kernel = left.kernel ? pipeline::KernelKind::linear : kernelOf(kernel, who);
    // Declared out here and not inside the branch, because fitOptions.fitKernel points at it
    // throughout the run.
    std::optional<PythonKernel> user;
    if (fitOptions.factor.kernel == pipeline::KernelKind::user) {
        user.emplace(kernel);
        fitOptions.fitKernel = &*user;
    }
    std::optional<RealMatrix> own;
    if (!pairs.is_none()) {
        own = realMatrix(pairs, "pairs", who, Values::anyReal);
        fitOptions.pairs = own->view;
    }
    const double level = number(verbose, "verbose", pipeline::NumberKind::nonnegative, who);
    fitOptions.threads = threadsOf(nJobs, who);

    // A null pointer stands for no classes at all, which is different from classes that are all
    // nan.
    const pipeline::FitInput input{points.view, labels ? labels->data : nullptr};
    pipeline::FittedModel model;
    PythonResults results;
    pipeline::DataChoice choice;
    double seconds = 0;
    std::optional<StageReport> stages;
    if (!report.is_none()) stages.emplace(report, fitOptions);
    runWithoutGil(caller, [&](pipeline::Interruption& interruption) {
        const auto decideStart = std::chrono::steady_clock::now();
        // Writes its decisions into fitOptions, so it has to come before anything that reads
        // gamma, standardize, count, max_iter or the kernel as final.
        pipeline::Status status =
            pipeline::decideFromData(input, left, fitOptions, interruption, &choice);
        if (!status.ok()) return status;
        const auto start = std::chrono::steady_clock::now();
        if (stages) {
            // Only now: the inner fits of the choice of gamma are not the user's stages.
            fitOptions.stages = &*stages;
            // The lock lasts to the end of this block, so it is released again before fitModel
            // starts its long work. The time told is that of the deciding alone.
            py::gil_scoped_acquire gil;
            callReport(report,
                       py::make_tuple("defaults",
                                      std::chrono::duration<double>(start - decideStart).count(),
                                      decidedDetails(left, fitOptions)));
        }
        PythonSink plain(level >= 1, level >= 2);
        std::optional<ReportingSink> reporting;
        if (stages) reporting.emplace(report, level >= 2);
        // With a report callable the lines go to it, otherwise to plain text. The cast gives both
        // branches the base type, so the reference binds to the sink itself.
        ProgressSink& sink = reporting ? static_cast<ProgressSink&>(*reporting) : plain;
        pipeline::ProgressOutput progress;
        // At level 0 `progress` stays empty, even when there is a report callable.
        if (level >= 1) progress = {&sink, caller.c_str(), nullptr};
        // Only the fit itself writes into the returned arrays, not the choices' inner fits.
        fitOptions.storage = &results;
        status = pipeline::fitModel(input, fitOptions, sink, interruption, progress, model);
        // Counted from `start`: the deciding is left out, while the call that reported the
        // defaults is included.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status.ok()) printTimingMessage(sink, seconds);
        return status;
    });
    py::dict out = resultOf(model, fitOptions, n, d, seconds, caller, results);
    // Read after the run, so for 'auto' this names the kernel that was chosen and not the linear
    // one set at first.
    out["kernel"] = pipeline::kernelName(fitOptions.factor.kernel);
    out["learnt"] = choice.learnt;
    out["reason"] = choice.reason;
    return out;
}

// The options table in Python's words: (name, default as Python writes it,
// whether 'auto' or None leaves it to the data, summary), in help's order.
py::list optionTable() {
    // The pipeline owns the table and sets `count`, so an option added there shows up here with no
    // change to this loop.
    std::size_t count = 0;
    const pipeline::OptionEntry* table = pipeline::optionTable(&count);
    py::list rows;
    for (std::size_t k = 0; k < count; ++k)
        rows.append(py::make_tuple(table[k].pythonName, table[k].pythonDefault, table[k].fromData,
                                   table[k].summary));
    return rows;
}

}  // namespace

// The py::arg names are the keywords Python callers use, so renaming one breaks them. X, classes,
// kernel, pairs and options have no default and must be passed, as None where that is allowed;
// `caller` is the name that refusals and messages carry.
void bindFit(py::module_& m) {
    m.def("option_table", &optionTable,
          "The fit's options: (name, default as Python writes it, left to the data by 'auto' or "
          "None, summary), in the order help lists them.");
    m.def("fit", &fit, py::arg("X"), py::arg("classes"), py::arg("kernel"), py::arg("pairs"),
          py::arg("options"), py::arg("verbose") = 0, py::arg("n_jobs") = py::none(),
          py::arg("caller") = "fit", py::arg("report") = py::none(),
          "A whole fit: X (n, d); classes (n,) float class numbers, nan unlabelled, or None "
          "with own pairs; kernel a name or a callable k(A, B); pairs None or a (c, 3) or (c, 4) "
          "table numbered from 0; options a dict of gamma ('auto'), tol (the projections' "
          "threshold), "
          "max_iter (None), standardize ('auto'), sigma, degree, offset, n_components, "
          "factor_tol, count (None), random_state, "
          "percentiles and bounds; verbose 0, 1 or 2; report None or a callable told of each "
          "stage, report(stage, seconds, details), and of each progress line of the "
          "projections, report('progress', line), which the text then leaves to it (verbose=2: "
          "the module's lines shown too). Returns a dict of the model: factor, B, "
          "embedding, constraints (numbered from 0), bounds, center, scale, the options the "
          "data decided, info and dropped_trace (the warning's text, or None).");
}

}  // namespace kelvara::python
