// kelvara_core: [outputs...] = kelvara_core(command, inputs..., caller)
//
// The toolbox's way into the pipeline. `command` names a stage, the inputs
// are that stage's, and `caller`, the last input, is the name of the toolbox
// function the user called without its "kelvara_" (so 'fit' for kelvara_fit),
// which starts every refusal. Each command converts the host's arrays into
// views, runs the stage on outputs the host made (they stay where they are)
// and returns. Refusals are kept as text until the command has returned and
// with it every piece of the pipeline's storage; only then is the host's error
// raised, so nothing of ours is freed, or left, while the host unwinds.
//
//   [center, scale] = kelvara_core('scaling', X, standardize, caller)
//   kelvara_core('checkScale', X, caller)
//   [G, pivots, residual, trace, center, sigma, dropped] = kelvara_core('factor', X, kernel,
//       sigma, degree, offset, rank, tol, threads, [display,] caller)
//   [indices, squared] = kelvara_core('nearest', A, T, k, exclude, among, threads, caller)
//   D = kelvara_core('distances', A, B, threads, caller)
//   table = kelvara_core('pairs', classes, G, X, count, seed, threads, caller)
//   [table, bounds] = kelvara_core('bounds', table, G, percentiles, given, threads, caller)
//   model = kelvara_core('fit', X, classes, options, caller)   (gateway/core_fit.h)
//
// Points are rows; indices are 1-based ([] for none, and 0 in `exclude` for a
// query that leaves nothing out); sigma, rank and tol may be [] for their
// defaults; standardize is 0 or 1; threads 0 for every core.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "gateway/core_call.h"
#include "gateway/core_fit.h"
#include "gateway/core_point_commands.h"
#include "gateway/handle_kernel.h"
#include "gateway/host_adapters.h"
#include "gateway/mex_interface.h"
#include "pipeline/constraints.h"
#include "pipeline/factor.h"
#include "pipeline/neighbours.h"
#include "pipeline/pair_distances.h"
#include "pipeline/scaling.h"
#include "solver/module_call.h"

namespace {

using kelvara::core::Call;
using kelvara::core::Outcome;
namespace core = kelvara::core;
namespace pipeline = kelvara::pipeline;

bool setOutput(const Call& call, int slot, mxArray* value) {
    // The host guarantees slots only for the outputs asked for (and one).
    if (slot < (call.nlhs > 1 ? call.nlhs : 1))
        call.plhs[slot] = value;
    else
        mxDestroyArray(value);
    return true;
}

bool scalarOutput(const Call& call, Outcome& outcome, int slot, double value) {
    mxArray* out = core::newOutput(call, outcome, 1, 1);
    if (out == nullptr) return false;
    mxGetPr(out)[0] = value;
    return setOutput(call, slot, out);
}

bool checked(const Call& call, Outcome& outcome, const pipeline::Status& status) {
    return status.ok() || core::refuseCall(call, outcome, status);
}

bool scalingCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView X{};
    double standardize = 0;
    if (!core::expectArguments(call, outcome, 2, 2) ||
        !core::readMatrix(call, outcome, 1, "X", X) ||
        !core::readScalar(call, outcome, 2, "standardize", standardize))
        return false;
    if (!checked(call, outcome, pipeline::checkFinite(X, "X"))) return false;
    mxArray* center = core::newOutput(call, outcome, 1, X.cols);
    mxArray* scale = center ? core::newOutput(call, outcome, 1, X.cols) : nullptr;
    if (scale == nullptr) return false;
    pipeline::featureScaling(X, standardize != 0, mxGetPr(center), mxGetPr(scale));
    return setOutput(call, 0, center) && setOutput(call, 1, scale);
}

bool checkScaleCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView X{};
    if (!core::expectArguments(call, outcome, 1, 0) || !core::readMatrix(call, outcome, 1, "X", X))
        return false;
    return checked(call, outcome, pipeline::checkScale(X));
}

// The Kernel option: a name, or the user's function handle.
bool readKernel(const Call& call, Outcome& outcome, core::HandleKernel& handle,
                pipeline::FactorOptions& options) {
    const mxArray* kernel = call.prhs[2];
    if (mxIsClass(kernel, "function_handle")) {
        options.kernel = pipeline::KernelKind::user;
        options.userKernel = &handle;
        return true;
    }
    char name[16];
    if (!core::isTextRow(kernel) || kelvara::getString(kernel, name, sizeof name) != 0)
        return checked(call, outcome, pipeline::badKernelOption());
    return checked(call, outcome, pipeline::parseKernelName(name, options.kernel));
}

// A number option: [] for its default where it has one, else a real scalar.
bool readNumberOption(const Call& call, Outcome& outcome, int index, const char* name,
                      pipeline::NumberKind kind, std::optional<double>& value) {
    const mxArray* array = call.prhs[index];
    const bool scalar = mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array) &&
                        mxGetNumberOfElements(array) == 1;
    if (!scalar && !(core::isEmptyInput(array) && mxIsDouble(array)))
        return checked(call, outcome, pipeline::numberOptionRefusal(name, kind, {}));
    return core::readOptionalScalar(call, outcome, index, name, value);
}

bool readFactorOptions(const Call& call, Outcome& outcome, core::HandleKernel& handle,
                       pipeline::FactorOptions& options) {
    using pipeline::NumberKind;
    std::optional<double> degree, offset;
    if (!readKernel(call, outcome, handle, options) ||
        !readNumberOption(call, outcome, 3, "Sigma", NumberKind::positive, options.sigma) ||
        !readNumberOption(call, outcome, 4, "Degree", NumberKind::positive, degree) ||
        !readNumberOption(call, outcome, 5, "Offset", NumberKind::finite, offset) ||
        !readNumberOption(call, outcome, 6, "Rank", NumberKind::whole, options.rank) ||
        !readNumberOption(call, outcome, 7, "Tol", NumberKind::nonnegative, options.tol) ||
        !core::readThreads(call, outcome, 8, options.threads))
        return false;
    if (degree) options.degree = *degree;
    if (offset) options.offset = *offset;
    return checked(call, outcome, pipeline::checkFactorOptions(options));
}

// G's pivots (1-based), centre, Sigma and the dropped trace's text, after G.
bool factorOutputs(const Call& call, Outcome& outcome, const pipeline::Factor& factor,
                   std::int64_t d) {
    mxArray* pivots = core::newOutput(call, outcome, 1, factor.rank);
    if (pivots == nullptr) return false;
    for (std::int64_t k = 0; k < factor.rank; ++k)
        mxGetPr(pivots)[k] = static_cast<double>(factor.pivots[k] + 1);
    setOutput(call, 1, pivots);
    if (!scalarOutput(call, outcome, 2, factor.residual) ||
        !scalarOutput(call, outcome, 3, factor.trace))
        return false;
    mxArray* center = core::newOutput(call, outcome, 1, d);
    if (center == nullptr) return false;
    for (std::int64_t j = 0; j < d; ++j) mxGetPr(center)[j] = factor.center[j];
    setOutput(call, 4, center);
    mxArray* sigma = core::newOutput(call, outcome, factor.sigma ? 1 : 0, factor.sigma ? 1 : 0);
    if (sigma == nullptr) return false;
    if (factor.sigma) mxGetPr(sigma)[0] = *factor.sigma;
    setOutput(call, 5, sigma);
    mxArray* dropped = mxCreateString(factor.droppedTrace.c_str());
    if (dropped == nullptr)
        return core::refuseCall(call, outcome, kelvara::errorId::outOfMemory,
                                "an output could not be made.");
    return setOutput(call, 6, dropped);
}

bool factorCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView X{};
    pipeline::FactorOptions options;
    // Display, after the threads, may be left out: 'off'.
    const bool displayGiven = call.nrhs - 2 == 9;
    kelvara::Display display = kelvara::Display::off;
    if (!core::expectArguments(call, outcome, displayGiven ? 9 : 8, 7) ||
        !core::readMatrix(call, outcome, 1, "X", X))
        return false;
    core::HandleKernel handle(call.prhs[2], call.prhs[1], X, outcome);
    if (!readFactorOptions(call, outcome, handle, options) ||
        (displayGiven && !core::readDisplay(call, outcome, call.prhs[9], display)))
        return false;
    mxArray* G =
        core::newOutput(call, outcome, X.rows, pipeline::factorColumnLimit(X.rows, options));
    if (G == nullptr) return false;
    pipeline::Factor factor;
    core::HostInterruption interruption;
    core::HostConsole console(display, true);
    const pipeline::ProgressOutput progress{&console, call.caller, nullptr};
    const pipeline::Status status =
        pipeline::factorKernel(X, options, core::viewOf(G), factor, interruption, progress);
    if (!checked(call, outcome, status)) return false;
    // Column-major: the first r columns are already where an n×r array keeps them.
    kelvara::setColumns(G, static_cast<std::int32_t>(factor.rank));
    setOutput(call, 0, G);
    return factorOutputs(call, outcome, factor, X.cols);
}

bool nearestCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView A{}, T{};
    double k = 0;
    pipeline::NeighbourSearch search;
    std::vector<std::int64_t> exclude, among;
    if (!core::expectArguments(call, outcome, 6, 2) ||
        !core::readMatrix(call, outcome, 1, "A", A) ||
        !core::readMatrix(call, outcome, 2, "T", T) ||
        !core::readScalar(call, outcome, 3, "K", k) ||
        !core::readIndices(call, outcome, 5, "the rows searched", 1, A.rows, among))
        return false;
    const std::int64_t searched = among.empty() && core::isEmptyInput(call.prhs[5])
                                      ? A.rows
                                      : static_cast<std::int64_t>(among.size());
    if (!core::readIndices(call, outcome, 4, "the rows left out", 0, searched, exclude) ||
        !core::readThreads(call, outcome, 6, search.threads))
        return false;
    if (!exclude.empty() && static_cast<std::int64_t>(exclude.size()) != T.rows)
        return core::refuseCall(call, outcome, "kelvara:sizeMismatch",
                                "the rows left out must be one for each query (0 for none).");
    if (!checked(call, outcome, pipeline::checkFinite(A, "A")) ||
        !checked(call, outcome, pipeline::checkFinite(T, "T")))
        return false;
    if (!(k >= 1 && k <= static_cast<double>(searched)) || k != static_cast<std::int64_t>(k))
        return core::refuseCall(
            call, outcome, kelvara::errorId::badOption,
            "K must be a whole number from 1 to the number of points searched.");
    search.k = static_cast<std::int64_t>(k);
    if (!core::isEmptyInput(call.prhs[5])) {
        search.among = among.data();
        search.amongCount = searched;
    }
    if (!exclude.empty()) search.exclude = exclude.data();

    mxArray* indices = core::newOutput(call, outcome, T.rows, search.k);
    mxArray* squared = indices ? core::newOutput(call, outcome, T.rows, search.k) : nullptr;
    if (squared == nullptr) return false;
    std::vector<std::int64_t> found(static_cast<std::size_t>(T.rows * search.k));
    core::HostInterruption interruption;
    const pipeline::Status status = pipeline::findNearest(
        A, T, search, {found.data(), T.rows, search.k}, core::viewOf(squared), interruption);
    if (!checked(call, outcome, status)) return false;
    double* out = mxGetPr(indices);
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = static_cast<double>(found[i] + 1);
    return setOutput(call, 0, indices) && setOutput(call, 1, squared);
}

bool distancesCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView A{}, B{};
    int threads = 0;
    if (!core::expectArguments(call, outcome, 3, 1) ||
        !core::readMatrix(call, outcome, 1, "A", A) ||
        !core::readMatrix(call, outcome, 2, "B", B) ||
        !core::readThreads(call, outcome, 3, threads))
        return false;
    if (!checked(call, outcome, pipeline::checkFinite(A, "A")) ||
        !checked(call, outcome, pipeline::checkFinite(B, "B")))
        return false;
    if (A.cols != B.cols)
        return core::refuseCall(call, outcome, "kelvara:sizeMismatch",
                                "A and B must have as many columns (features) as each other.");
    mxArray* D = core::newOutput(call, outcome, A.rows, B.rows);
    if (D == nullptr) return false;
    core::HostInterruption interruption;
    if (!checked(call, outcome,
                 pipeline::pairDistances(A, B, core::viewOf(D), threads, interruption)))
        return false;
    return setOutput(call, 0, D);
}

// A vector of `count` values, or kelvara:badInput / kelvara:sizeMismatch.
bool readVector(const Call& call, Outcome& outcome, int index, const char* name, std::int64_t count,
                pipeline::MatrixView& values) {
    if (!core::readMatrix(call, outcome, index, name, values)) return false;
    if ((values.rows == 1 || values.cols == 1) && values.rows * values.cols == count) return true;
    char message[200];
    std::snprintf(message, sizeof message, "%s must be a vector of %lld values.", name,
                  static_cast<long long>(count));
    return core::refuseCall(call, outcome, "kelvara:sizeMismatch", message);
}

bool pairsCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView classes{}, G{}, X{};
    double count = 0, seed = 0;
    int threads = 0;
    if (!core::expectArguments(call, outcome, 6, 1) ||
        !core::readMatrix(call, outcome, 2, "G", G) ||
        !readVector(call, outcome, 1, "the class numbers", G.rows, classes) ||
        !core::readMatrix(call, outcome, 3, "X", X) ||
        !core::readScalar(call, outcome, 4, "Count", count) ||
        !core::readScalar(call, outcome, 5, "Seed", seed) ||
        !core::readThreads(call, outcome, 6, threads))
        return false;
    if (X.rows != 0 && X.rows != G.rows)
        return core::refuseCall(call, outcome, "kelvara:sizeMismatch",
                                "X must be [] or have as many rows as G.");
    if (!checked(call, outcome, pipeline::checkFinite(G, "G")) ||
        !checked(call, outcome, pipeline::checkCount(count, "Count")) ||
        !checked(call, outcome, pipeline::checkSeed(seed)))
        return false;
    const auto rows = static_cast<std::int64_t>(count);
    mxArray* table = core::newOutput(call, outcome, rows, 4);
    if (table == nullptr) return false;
    core::HostInterruption interruption;
    const pipeline::PairSource source{classes.data, G, X};
    if (!checked(
            call, outcome,
            pipeline::drawPairs(source, rows, seed, core::viewOf(table), threads, interruption)))
        return false;
    return setOutput(call, 0, table);
}

// Each row [p q direction bound] names two rows of G: the bounds read them.
bool checkTableRows(const Call& call, Outcome& outcome, pipeline::MatrixView table,
                    std::int64_t n) {
    for (std::int64_t i = 0; i < table.rows; ++i) {
        const double p = table(i, 0), q = table(i, 1), direction = table(i, 2);
        const bool point = p >= 1 && q >= 1 && p <= static_cast<double>(n) &&
                           q <= static_cast<double>(n) && p == static_cast<std::int64_t>(p) &&
                           q == static_cast<std::int64_t>(q);
        if (!point || !(direction == 1 || direction == -1)) {
            char message[240];
            std::snprintf(message, sizeof message,
                          "row %lld of the table must be [p q direction bound] with p and q rows "
                          "of G (1 to %lld) and the direction 1 or -1.",
                          static_cast<long long>(i + 1), static_cast<long long>(n));
            return core::refuseCall(call, outcome, "kelvara:badInput", message);
        }
    }
    return true;
}

bool boundsCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView table{}, G{}, percentiles{}, given{};
    int threads = 0;
    if (!core::expectArguments(call, outcome, 5, 2) ||
        !core::readMatrix(call, outcome, 1, "the table", table) ||
        !core::readMatrix(call, outcome, 2, "G", G) ||
        !core::readMatrix(call, outcome, 3, "Percentiles", percentiles) ||
        !core::readMatrix(call, outcome, 4, "Bounds", given) ||
        !core::readThreads(call, outcome, 5, threads))
        return false;
    const std::int64_t givenCount = given.rows * given.cols;
    if (table.cols != 4)
        return core::refuseCall(call, outcome, "kelvara:sizeMismatch",
                                "the table must have four columns [p q direction bound].");
    if (!checkTableRows(call, outcome, table, G.rows) ||
        !checked(call, outcome, pipeline::checkFinite(G, "G")) ||
        !checked(
            call, outcome,
            pipeline::checkPercentiles(percentiles.data, percentiles.rows * percentiles.cols)) ||
        (givenCount > 0 && !checked(call, outcome, pipeline::checkBounds(given.data, givenCount))))
        return false;
    mxArray* filled = core::newOutput(call, outcome, table.rows, 4);
    mxArray* bounds = filled ? core::newOutput(call, outcome, 1, 2) : nullptr;
    if (bounds == nullptr) return false;
    if (table.rows > 0)
        std::memcpy(mxGetPr(filled), table.data,
                    static_cast<std::size_t>(table.rows * 4) * sizeof(double));
    core::HostInterruption interruption;
    if (!checked(call, outcome,
                 pipeline::fillBounds(core::viewOf(filled), G, percentiles.data,
                                      givenCount > 0 ? given.data : nullptr, mxGetPr(bounds),
                                      threads, interruption)))
        return false;
    return setOutput(call, 0, filled) && setOutput(call, 1, bounds);
}

struct Command {
    const char* name;
    bool (*run)(const Call&, Outcome&);
};

constexpr Command kCommands[] = {
    {"scaling", scalingCommand}, {"checkScale", checkScaleCommand}, {"factor", factorCommand},
    {"nearest", nearestCommand}, {"distances", distancesCommand},   {"pairs", pairsCommand},
    {"bounds", boundsCommand},   {"fit", core::fitCommand},
};

// The caller's name: a short char row of letters, digits, '_' and '.'; a
// model's method as "model.<method>".
bool readCaller(int nrhs, const mxArray* prhs[], Call& call) {
    std::snprintf(call.caller, sizeof call.caller, "kelvara_core");
    if (nrhs < 2 || !core::isTextRow(prhs[nrhs - 1])) return false;
    char name[48];
    if (kelvara::getString(prhs[nrhs - 1], name, sizeof name) != 0 || name[0] == '\0') return false;
    for (const char* c = name; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_' && *c != '.') return false;
    // "model.predict": the model's method, called by its own name.
    if (std::strncmp(name, "model.", 6) == 0 && name[6] != '\0')
        std::snprintf(call.caller, sizeof call.caller, "%s", name + 6);
    else
        std::snprintf(call.caller, sizeof call.caller, "kelvara_%s", name);
    return true;
}

void runCommand(Call& call, Outcome& outcome) {
    if (!readCaller(call.nrhs, call.prhs, call)) {
        core::refuseCall(
            call, outcome, kelvara::errorId::tooFewInputs,
            "call it as kelvara_core(command, inputs..., caller), the command and the "
            "caller's name (such as 'fit') as char rows; the kelvara_* functions call it "
            "so.");
        return;
    }
    char name[24] = "";
    if (core::isTextRow(call.prhs[0])) kelvara::getString(call.prhs[0], name, sizeof name);
    for (const Command& command : kCommands)
        if (std::strcmp(name, command.name) == 0) {
            command.run(call, outcome);
            return;
        }
    if (const core::CommandRun run = core::pointCommand(name)) {
        run(call, outcome);
        return;
    }
    core::refuseCall(call, outcome, "kelvara:badInput",
                     "the first input must name a command: 'scaling', 'checkScale', 'factor', "
                     "'nearest', 'distances', 'pairs', 'bounds', 'fit', 'transform', 'metric', "
                     "'mappedDistances', 'mappedNearest', 'classify' or 'vote'.");
}

// The refusal as the host's error, its text as it is: Octave's
// mexErrMsgIdAndTxt would put this module's name before the caller's, so
// there the error is raised by Octave's own error function, given a struct.
[[noreturn]] void raiseRefusal(const Outcome& outcome) {
#if defined(KELVARA_HOST_MEX_H)
    const char* fields[] = {"message", "identifier"};
    mxArray* error = kelvara::createScalarStruct(2, fields);
    if (error != nullptr) {
        kelvara::setField(error, "message", mxCreateString(outcome.message));
        kelvara::setField(error, "identifier", mxCreateString(outcome.id));
        mexCallMATLAB(0, nullptr, 1, &error, "error");
    }
#endif
    kelvara::raiseHostError(outcome.id, outcome.message);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    Call call{nlhs, plhs, nrhs, prhs, {}};
    Outcome outcome;
    runCommand(call, outcome);
    // Everything the command held is gone: the host's own error passes on as
    // it was, and a refusal becomes one.
    if (outcome.thrown) std::rethrow_exception(outcome.thrown);
    if (outcome.hostException != nullptr) {
        mxArray* exception = outcome.hostException;
        mexCallMATLAB(0, nullptr, 1, &exception, "rethrow");
    }
    if (outcome.refused) {
        // An interrupt the host noticed is delivered by the host itself, as at
        // a progress line; otherwise the call ends with the module's error.
        if (std::strcmp(outcome.id, kelvara::errorId::interrupted) == 0) mexEvalString("drawnow;");
        raiseRefusal(outcome);
    }
}
