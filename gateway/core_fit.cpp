/*
 * Carries out a whole fit for the host: checks X, the class numbers and the options struct, has
 * the data settle the options left open, runs the fit and packs the model into one host struct.
 * The readers gather everything in a FitRequest, and each returns false once a refusal has been
 * put into the Outcome, so their || chains stop at the first one. The order is fixed: the options
 * are read before the choices, the choices come before the fit, and the output is built only from
 * a fitted model. G and Z go straight into host arrays held by HostResults, which the model struct
 * then takes over. Arrays made along the way have one owner at a time, and fitCommand releases
 * what is left.
 */
#include "gateway/core_fit.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "gateway/handle_kernel.h"
#include "gateway/mex_interface.h"
#include "pipeline/auto_choices.h"
#include "pipeline/constraints.h"
#include "pipeline/fit.h"
#include "pipeline/options.h"
#include "pipeline/scaling.h"
#include "solver/module_call.h"
#include "solver/text_format.h"

namespace kelvara::core {

namespace {

namespace pipeline = kelvara::pipeline;
using pipeline::Option;

// Position in prhs, counting the command name: 0 is the command, 1 is X, 2 the class numbers and 3
// the options struct.
constexpr int kOptionsInput = 3;

// What the options struct asks for, beside the fit's own options.
struct FitRequest {
    // Where an option is left to the data, the value here keeps its default until decideFromData
    // has run; before that, read it together with the matching flag in `left`.
    pipeline::FitOptions options;
    pipeline::LeftToData left;
    // Handed to decideFromData to fill; its reason text ends up as Reason in the model's options.
    pipeline::DataChoice choice;
    Display display = Display::off;
    // Set only together with KernelKind::user. It points into the caller's options struct and is
    // not owned here, so it must not be destroyed.
    const mxArray* kernelHandle = nullptr;
};

// A good status leaves the outcome untouched; any other goes to refuseCall, whose result is
// returned. The callers rely on that being false to stop their || chains.
bool checked(const Call& call, Outcome& outcome, const pipeline::Status& status) {
    return status.ok() || refuseCall(call, outcome, status);
}

// Null means the refusal has already been made, so callers just return false. A struct array, such
// as 1x2, is refused with the same message as a missing field.
const mxArray* optionField(const Call& call, Outcome& outcome, const char* name) {
    const mxArray* options = call.prhs[kOptionsInput];
    const mxArray* value = mxIsStruct(options) && mxGetNumberOfElements(options) == 1
                               ? kelvara::getField(options, name)
                               : nullptr;
    if (value == nullptr) {
        char message[160];
        std::snprintf(message, sizeof message, "the options must be a struct with the field %s.",
                      name);
        refuseCall(call, outcome, "kelvara:badInput", message);
    }
    return value;
}

// A short text row, lower-cased; false for anything else.
bool readText(const mxArray* value, char* text, int size) {
    // A failed getString counts as not being such a text, so a caller's small buffer also limits
    // the length it accepts.
    if (!isTextRow(value) || kelvara::getString(value, text, size) != 0) return false;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char* c = text; *c; ++c)
        *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return true;
}

// [] or 'auto': the data decide.
bool leftToData(const mxArray* value) {
    // Eight chars hold 'auto' in any case, so 'AUTO' counts too. A text that does not fit fails in
    // readText and is then turned down below for being char.
    char text[8];
    if (readText(value, text, sizeof text)) return std::strcmp(text, "auto") == 0;
    // The char test keeps '' from passing as []: only an empty input that is not text leaves an
    // option to the data.
    return isEmptyInput(value) && !mxIsChar(value);
}

// A real double scalar meeting its option's rule; where `left` is asked for,
// [] or 'auto' instead leaves the option to the data (and sets it).
bool readNumber(const Call& call, Outcome& outcome, Option option, double& value,
                bool* left = nullptr) {
    const char* name = pipeline::optionName(option, pipeline::Host::toolbox);
    const mxArray* array = optionField(call, outcome, name);
    if (array == nullptr) return false;
    // This has to come before the type check, which would refuse both 'auto' and []. When it
    // returns here, `value` is untouched and keeps the caller's default.
    if (left != nullptr) {
        *left = leftToData(array);
        if (*left) return true;
    }
    // Only doubles pass, so a logical true has to reach this command already converted to 1.
    if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array) ||
        mxGetNumberOfElements(array) != 1) {
        char message[160];
        std::snprintf(message, sizeof message, "%s must be a real number (a numeric scalar).",
                      name);
        return refuseCall(call, outcome, errorId::badOption, message);
    }
    // Stored before the rule is checked: after a false return `value` may hold the refused number
    // and must not be used.
    value = mxGetPr(array)[0];
    return checked(call, outcome,
                   pipeline::checkOptionNumber(option, pipeline::HostTerms(), value));
}

// Turns the flag from readNumber into an empty optional, so an option left open cannot be mistaken
// for a given 0.
bool readOptionalNumber(const Call& call, Outcome& outcome, Option option,
                        std::optional<double>& value) {
    double given = 0;
    bool left = false;
    if (!readNumber(call, outcome, option, given, &left)) return false;
    if (left)
        value.reset();
    else
        value = given;
    return true;
}

// The values of an option that takes a few numbers ([] for none).
bool readValues(const Call& call, Outcome& outcome, const char* name,
                pipeline::MatrixView& values) {
    const mxArray* array = optionField(call, outcome, name);
    if (array == nullptr) return false;
    // Tested before the type check so that [] gives a null view with 0 rows and 0 columns. Callers
    // must look at the size before they read the data.
    if (isEmptyInput(array) && !mxIsChar(array)) {
        values = {nullptr, 0, 0};
        return true;
    }
    const bool real = mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array) &&
                      dimensionCount(array) == 2;
    if (!real) {
        char message[160];
        std::snprintf(message, sizeof message, "%s must be a real double matrix.", name);
        return refuseCall(call, outcome, errorId::badOption, message);
    }
    // The view borrows the host's own array without a copy, so it is good only while the call's
    // inputs live.
    values = {mxGetPr(array), static_cast<std::int64_t>(mxGetM(array)),
              static_cast<std::int64_t>(mxGetN(array))};
    return true;
}

bool readDisplayOption(const Call& call, Outcome& outcome, Display& display) {
    const mxArray* array = optionField(call, outcome, "Display");
    return array != nullptr && readDisplay(call, outcome, array, display);
}

// Ends in one of three ways: a handle kept for fitCommand to bind, 'auto' flagged in request.left,
// or a name parsed into the factor options. [] does not work like 'auto' here unless it passes as
// a text row.
bool readKernel(const Call& call, Outcome& outcome, FitRequest& request) {
    const mxArray* array = optionField(call, outcome, "Kernel");
    if (array == nullptr) return false;
    if (mxIsClass(array, "function_handle")) {
        request.options.factor.kernel = pipeline::KernelKind::user;
        request.kernelHandle = array;
        return true;
    }
    char name[16];
    // The text check comes before the test for 'auto', so a kernel given as a number or a struct
    // gets the kernel's own refusal.
    if (!isTextRow(array) || kelvara::getString(array, name, sizeof name) != 0)
        return checked(call, outcome, pipeline::badKernelOption());
    // 'auto': linear or rbf, as the inner validation decides.
    request.left.kernel = leftToData(array);
    if (request.left.kernel) return true;
    return checked(call, outcome, pipeline::parseKernelName(name, request.options.factor.kernel));
}

bool readStandardize(const Call& call, Outcome& outcome, FitRequest& request) {
    double value = 0;
    if (!readNumber(call, outcome, Option::standardize, value, &request.left.standardize))
        return false;
    if (request.left.standardize) return true;
    // Written as a negated "is 0 or 1" so that NaN, which equals neither, is refused as well as
    // values such as 0.5.
    if (!(value == 0 || value == 1))
        return refuseCall(call, outcome, errorId::badOption,
                          "Standardize must be true or false (or 1 or 0).");
    request.options.standardize = value == 1;
    return true;
}

bool readFactorOptions(const Call& call, Outcome& outcome, FitRequest& request) {
    pipeline::FactorOptions& factor = request.options.factor;
    if (!readKernel(call, outcome, request) ||
        !readOptionalNumber(call, outcome, Option::sigma, factor.sigma) ||
        !readNumber(call, outcome, Option::degree, factor.degree) ||
        !readNumber(call, outcome, Option::offset, factor.offset) ||
        !readOptionalNumber(call, outcome, Option::rank, factor.rank) ||
        !readOptionalNumber(call, outcome, Option::tol, factor.tol))
        return false;
    // The numbers' rules; a function handle is bound to its points only once
    // the points are known.
    pipeline::FactorOptions numbers = factor;
    // Only the copy is set to linear, so the check does not meet a user kernel that has no points
    // yet, while the request keeps the kernel that was chosen.
    numbers.kernel = pipeline::KernelKind::linear;
    return checked(call, outcome, pipeline::checkFactorOptions(numbers));
}

// 'uniform' (the default, also when the field is absent), 'stratified' or
// 'neighbours'.
bool readPairDraw(const Call& call, Outcome& outcome, pipeline::PairDraw& draw) {
    const mxArray* options = call.prhs[kOptionsInput];
    // Unlike optionField, this does not check that the options are a scalar struct. It relies on
    // an earlier reader in the chain having done so, so it must not be moved to the front of
    // readFitOptions.
    const mxArray* value = kelvara::getField(options, "PairDraw");
    char text[16];
    // `draw` is left alone here, so an absent field means the default already in FitOptions.
    if (value == nullptr) return true;
    if (readText(value, text, sizeof text) && pipeline::parsePairDraw(text, draw)) return true;
    return refuseCall(call, outcome, errorId::badOption,
                      "PairDraw must be 'uniform', 'stratified' or 'neighbours'.");
}

bool readPairOptions(const Call& call, Outcome& outcome, FitRequest& request) {
    pipeline::FitOptions& options = request.options;
    pipeline::MatrixView percentiles{}, bounds{};
    if (!readNumber(call, outcome, Option::count, options.count, &request.left.count) ||
        !readNumber(call, outcome, Option::seed, options.seed) ||
        !readPairDraw(call, outcome, options.pairDraw) ||
        !readValues(call, outcome, "Percentiles", percentiles) ||
        !checked(
            call, outcome,
            pipeline::checkPercentiles(percentiles.data, percentiles.rows * percentiles.cols)) ||
        !readValues(call, outcome, "Bounds", bounds) ||
        !readValues(call, outcome, "Pairs", options.pairs))
        return false;
    // Both values are read without a size test, so checkPercentiles must have passed first: []
    // arrives as a null view that these lines could not read.
    options.percentiles[0] = percentiles.data[0];
    options.percentiles[1] = percentiles.data[1];
    // A count of 0 means [] was given, and options.bounds then stays as it was. Otherwise the
    // values are copied, while options.pairs remains a view of the host's array.
    const std::int64_t given = bounds.rows * bounds.cols;
    if (given > 0) {
        if (!checked(call, outcome, pipeline::checkBounds(bounds.data, given))) return false;
        options.bounds = std::vector<double>(bounds.data, bounds.data + given);
    }
    return true;
}

// The order of the chain decides which refusal the user sees when several options are bad. It also
// lets readPairDraw count on the options being a scalar struct, which the readers before it have
// established.
bool readFitOptions(const Call& call, Outcome& outcome, FitRequest& request) {
    pipeline::FitOptions& options = request.options;
    double threads = 0;
    if (!readNumber(call, outcome, Option::gamma, options.gamma, &request.left.gamma) ||
        !readNumber(call, outcome, Option::thresh, options.thresh) ||
        !readNumber(call, outcome, Option::maxIters, options.maxIters, &request.left.maxIters) ||
        !readDisplayOption(call, outcome, request.display) ||
        !readStandardize(call, outcome, request) || !readFactorOptions(call, outcome, request) ||
        !readPairOptions(call, outcome, request) ||
        !readNumber(call, outcome, Option::threads, threads))
        return false;
    // More threads than any machine has cores are no use, and would not fit int.
    options.threads = threads > 65536 ? 65536 : static_cast<int>(threads);
    return true;
}

// The class numbers, one per row of X, or [] (no labels) with own pairs.
bool readClasses(const Call& call, Outcome& outcome, std::int64_t n, const double*& classes) {
    const mxArray* array = call.prhs[2];
    classes = nullptr;
    // No refusal yet, because own pairs can stand in for labels; fitCommand decides once the
    // options are known. The null pointer is what tells it that there are none.
    if (isEmptyInput(array) && !mxIsChar(array)) return true;
    pipeline::MatrixView values{};
    if (!readMatrix(call, outcome, 2, "the class numbers", values)) return false;
    // Both the shape and the count must fit: for 150 rows of X, 150x1 and 1x150 pass, while 10x15
    // is refused although it holds 150 values.
    if (!((values.rows == 1 || values.cols == 1) && values.rows * values.cols == n)) {
        char message[160];
        formatLocaleIndependent(message, sizeof message,
                                "the class numbers must be a vector of %lld values.",
                                static_cast<long long>(n));
        return refuseCall(call, outcome, "kelvara:sizeMismatch", message);
    }
    classes = values.data;
    return true;
}

// The caller's own pairs against X, before any search (the fit checks them
// again as it makes its table).
bool checkPairs(const Call& call, Outcome& outcome, pipeline::MatrixView pairs,
                pipeline::MatrixView X) {
    // Only the 0x0 view that readValues gives for [] is skipped; a table with no rows but some
    // columns still goes to the check.
    if (pairs.rows == 0 && pairs.cols == 0) return true;
    // Scratch room for the checker's output, four columns per pair: 25 pairs take 100 doubles. It
    // is dropped on return, as only the status matters here.
    std::vector<double> table(static_cast<std::size_t>(4 * pairs.rows));
    return checked(call, outcome, pipeline::checkOwnPairs(pairs, X, {table.data(), pairs.rows, 4}));
}

// ---- The model's struct ----

// Builds the output's arrays; the first that cannot be made marks it failed,
// and the whole struct is then destroyed at once.
class ModelBuilder {
public:
    mxArray* matrix(const double* data, std::int64_t rows, std::int64_t cols) {
        // Sizes are compared as 64-bit values before the casts below, which would otherwise cut
        // them down to a wrong int32. Once one step has failed, nothing more is allocated.
        if (failed_ || rows > INT32_MAX || cols > INT32_MAX) return fail();
        mxArray* out =
            createRealMatrix(static_cast<std::int32_t>(rows), static_cast<std::int32_t>(cols));
        if (out == nullptr) return fail();
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (rows * cols > 0)
            std::memcpy(mxGetPr(out), data, static_cast<std::size_t>(rows * cols) * sizeof(double));
        return out;
    }
    // An array made elsewhere, such as a result the fit wrote in place.
    mxArray* adopt(mxArray* array) {
        if (array != nullptr && !failed_) return array;
        // The builder owns the array from the moment it is passed in, so after an earlier failure
        // it has to destroy it here or nobody would.
        if (array != nullptr) mxDestroyArray(array);
        return fail();
    }
    mxArray* scalar(double value) { return matrix(&value, 1, 1); }
    mxArray* text(const char* value) {
        mxArray* out = failed_ ? nullptr : mxCreateString(value);
        return out != nullptr ? out : fail();
    }
    mxArray* record(int count, const char** names) {
        mxArray* out = failed_ ? nullptr : createScalarStruct(count, names);
        return out != nullptr ? out : fail();
    }
    // Sets the field when both are there; a value without its struct is destroyed.
    void set(mxArray* record, const char* name, mxArray* value) {
        // Once set, the value belongs to the struct and goes with it. If the value is null nothing
        // is set, and failed() tells modelOutput that the struct is incomplete.
        if (record != nullptr && value != nullptr)
            kelvara::setField(record, name, value);
        else if (value != nullptr)
            mxDestroyArray(value);
    }
    bool failed() const { return failed_; }

private:
    mxArray* fail() {
        failed_ = true;
        return nullptr;
    }
    bool failed_ = false;
};

// G and Z made as host arrays for the fit to write in place, so that they are
// returned as they are, with no copy. Released by the command on its way out
// when the model does not take them, never while the host unwinds (then the
// host reclaims them).
class HostResults final : public pipeline::ResultStorage {
public:
    // Null tells the fit that the array was too large or could not be made. Asking again for the
    // same name destroys the earlier array, so pointers from the first call must no longer be
    // used.
    double* provide(pipeline::ResultName name, std::int64_t rows, std::int64_t cols) override {
        mxArray*& slot = slotOf(name);
        if (slot != nullptr) mxDestroyArray(slot);
        slot = nullptr;
        if (rows <= INT32_MAX && cols <= INT32_MAX)
            slot =
                createRealMatrix(static_cast<std::int32_t>(rows), static_cast<std::int32_t>(cols));
        return slot != nullptr ? mxGetPr(slot) : nullptr;
    }
    void shrink(pipeline::ResultName name, std::int64_t cols) override {
        // The host stores columns one after another, so the first `cols` columns already lie where
        // the smaller array needs them, and only the column count changes.
        if (mxArray* slot = slotOf(name)) setColumns(slot, static_cast<std::int32_t>(cols));
    }
    // The array, now the caller's.
    mxArray* take(pipeline::ResultName name) {
        mxArray* array = slotOf(name);
        // Clearing the slot passes on ownership: release() then skips it, and a second take() of
        // the same name gives null.
        slotOf(name) = nullptr;
        return array;
    }
    void release() {
        for (mxArray*& slot : slots_) {
            if (slot != nullptr) mxDestroyArray(slot);
            slot = nullptr;
        }
    }

private:
    mxArray*& slotOf(pipeline::ResultName name) {
        return slots_[name == pipeline::ResultName::G ? 0 : 1];
    }
    mxArray* slots_[2] = {nullptr, nullptr};
};

// A result in the host's array the fit wrote, or else a copy of the model's own.
mxArray* resultArray(ModelBuilder& build, HostResults& results, pipeline::ResultName name,
                     const pipeline::ResultArray& values, std::int64_t rows, std::int64_t cols) {
    // From take() to adopt() the array moves from HostResults to the builder, so it stays out of
    // reach of results.release() and is not destroyed twice.
    if (mxArray* array = results.take(name)) return build.adopt(array);
    return build.matrix(values.data(), rows, cols);
}

mxArray* factorRecord(ModelBuilder& build, HostResults& results, const pipeline::FittedModel& model,
                      std::int64_t n) {
    const pipeline::Factor& factor = model.factor;
    const std::int64_t r = factor.rank, d = static_cast<std::int64_t>(model.center.size());
    const char* names[] = {"G", "pivots", "residual", "trace", "points", "center", "sigma"};
    mxArray* record = build.record(7, names);
    std::vector<double> pivots(static_cast<std::size_t>(r));
    // The pipeline counts rows from 0 and the host from 1, so pivot 0 is reported as 1 and pivot
    // 41 as 42.
    for (std::int64_t k = 0; k < r; ++k) pivots[k] = static_cast<double>(factor.pivots[k] + 1);
    build.set(record, "G", resultArray(build, results, pipeline::ResultName::G, model.G, n, r));
    build.set(record, "pivots", build.matrix(pivots.data(), 1, r));
    build.set(record, "residual", build.scalar(factor.residual));
    build.set(record, "trace", build.scalar(factor.trace));
    build.set(record, "points", build.matrix(model.points.data(), r, d));
    build.set(record, "center", build.matrix(factor.center.data(), 1, d));
    const double sigma = factor.sigma ? *factor.sigma : 0;
    // With no sigma the size is 0x0, which the host shows as []; the placeholder 0 above is then
    // never copied.
    build.set(record, "sigma", build.matrix(&sigma, factor.sigma ? 1 : 0, factor.sigma ? 1 : 0));
    return record;
}

// The run's account, as kelvara_mex reports it, and whether it converged.
mxArray* infoRecord(ModelBuilder& build, const pipeline::FittedModel& model) {
    const char* names[] = {"projections", "sweeps", "conv", "stoppedBy", "seconds", "converged"};
    mxArray* record = build.record(6, names);
    build.set(record, "projections", build.scalar(static_cast<double>(model.run.projections)));
    build.set(record, "sweeps", build.scalar(static_cast<double>(model.run.sweeps)));
    build.set(record, "conv", build.scalar(model.run.conv));
    build.set(record, "stoppedBy", build.text(pipeline::stopName(model)));
    build.set(record, "seconds", build.scalar(model.seconds));
    build.set(record, "converged", build.scalar(model.converged ? 1 : 0));
    return record;
}

// Must be given the options after decideFromData has had them, so that it reports the values the
// fit used and not the defaults from before the choices.
mxArray* decidedRecord(ModelBuilder& build, const pipeline::FitOptions& options,
                       const pipeline::DataChoice& choice) {
    const char* names[] = {"Gamma",  "Standardize", "Count", "MaxIters",
                           "Kernel", "Learn",       "Reason"};
    mxArray* record = build.record(7, names);
    build.set(record, "Gamma", build.scalar(options.gamma));
    build.set(record, "Standardize", build.scalar(options.standardize ? 1 : 0));
    build.set(record, "Count", build.scalar(options.count));
    build.set(record, "MaxIters", build.scalar(options.maxIters));
    build.set(record, "Kernel", build.text(pipeline::kernelName(options.factor.kernel)));
    build.set(record, "Learn", build.scalar(options.learn ? 1 : 0));
    build.set(record, "Reason", build.text(choice.reason.c_str()));
    return record;
}

bool modelOutput(const Call& call, Outcome& outcome, const pipeline::FittedModel& model,
                 const FitRequest& request, std::int64_t n, HostResults& results) {
    const pipeline::FitOptions& options = request.options;
    // Sizes come from the model itself: r is the rank reached, d the number of features, and c
    // below the number of constraints. Only n has to be passed in.
    const std::int64_t r = model.factor.rank, d = static_cast<std::int64_t>(model.center.size());
    const std::int64_t c = static_cast<std::int64_t>(model.bhat.size());
    ModelBuilder build;
    const char* names[] = {"center",      "scale",  "factor", "B",       "Z",
                           "constraints", "bounds", "info",   "options", "droppedTrace"};
    mxArray* out = build.record(10, names);
    build.set(out, "center", build.matrix(model.center.data(), 1, d));
    build.set(out, "scale", build.matrix(model.scale.data(), 1, d));
    build.set(out, "factor", factorRecord(build, results, model, n));
    build.set(out, "B", build.matrix(model.B.data(), r, r));
    build.set(out, "Z", resultArray(build, results, pipeline::ResultName::Z, model.Z, n, r));
    build.set(out, "constraints", build.matrix(model.table.data(), c, 4));
    build.set(out, "bounds", build.matrix(model.bhat.data(), c, 1));
    build.set(out, "info", infoRecord(build, model));
    build.set(out, "options", decidedRecord(build, options, request.choice));
    build.set(out, "droppedTrace", build.text(model.factor.droppedTrace.c_str()));
    // One test covers all the steps above. Destroying `out` also frees the fields already set in
    // it, including a G or Z that was adopted; if `out` itself was never made, set() has already
    // destroyed the values meant for it.
    if (build.failed()) {
        if (out != nullptr) mxDestroyArray(out);
        return refuseCall(call, outcome, errorId::outOfMemory, "an output could not be made.");
    }
    call.plhs[0] = out;
    return true;
}

// ---- The fit ----

// The user's function handle for whole fits: bound to the points each factor
// reads (the standardised ones, an inner fit's own, or those a held-out map
// stacks), which it is given as one host array. The array is released by the
// command on its way out, never while the host unwinds (then the host
// reclaims it).
class HandleFitKernel final : public pipeline::FitKernel {
public:
    HandleFitKernel(const mxArray* handle, Outcome& outcome) : handle_(handle), outcome_(outcome) {}

    pipeline::Status bindPoints(pipeline::MatrixView points) override {
        // Each factor binds its own points, so the previous array has to go first. This also
        // empties kernel_, so if the new array cannot be made, evaluate refuses and does not go on
        // with old points.
        release();
        if (points.rows <= INT32_MAX && points.cols <= INT32_MAX)
            bound_ = createRealMatrix(static_cast<std::int32_t>(points.rows),
                                      static_cast<std::int32_t>(points.cols));
        if (bound_ == nullptr)
            return pipeline::Status::refuse(errorId::outOfMemory,
                                            "the kernel's points could not be passed on.");
        if (points.rows * points.cols > 0)
            std::memcpy(mxGetPr(bound_), points.data,
                        static_cast<std::size_t>(points.rows * points.cols) * sizeof(double));
        // The view is taken of bound_, not of `points`, so the kernel reads the same host array
        // that it passes on and does not depend on the caller's storage.
        kernel_.emplace(handle_, bound_, viewOf(bound_), outcome_);
        return pipeline::Status::done();
    }
    pipeline::Status evaluate(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                              pipeline::MutableMatrixView out) override {
        if (!kernel_) return pipeline::badKernelOption();
        return kernel_->evaluate(rows, others, out);
    }
    void release() {
        // The kernel goes before the array, because it was built with that array and a view of its
        // data. Calling release() twice does no harm, as both members are left empty.
        kernel_.reset();
        if (bound_ != nullptr) mxDestroyArray(bound_);
        bound_ = nullptr;
    }

private:
    const mxArray* handle_;
    Outcome& outcome_;
    mxArray* bound_ = nullptr;
    std::optional<HandleKernel> kernel_;
};

// The fit itself (after the choices, whose inner fits keep their own storage),
// writing G and Z into `results`.
bool runFit(const Call& call, Outcome& outcome, const pipeline::FitInput& input,
            const FitRequest& request, HostResults& results, pipeline::FittedModel& model) {
    HostConsole sink(request.display, false), stageLines(request.display, true);
    const pipeline::ProgressOutput progress{&stageLines, call.caller, nullptr};
    HostInterruption interruption;
    // A copy, so that the pointer to `results` reaches this fit alone and is not left behind in
    // the request.
    pipeline::FitOptions options = request.options;
    options.storage = &results;
    pipeline::Status status = pipeline::Status::done();
    try {
        status = pipeline::fitModel(input, options, sink, interruption, progress, model);
        // The module's time, wherever its stop message showed.
        if (status.ok() || status.identifier() == "kelvara:breakdown")
            printTimingMessage(sink, model.seconds);
    } catch (const HostConsole::Stopped&) {
        status = pipeline::interruptedByUser();
    }
    return checked(call, outcome, status);
}

// The options left open decided, then the fit.
bool decideAndFit(const Call& call, Outcome& outcome, const pipeline::FitInput& input,
                  FitRequest& request, HostResults& results, pipeline::FittedModel& model) {
    pipeline::FitOptions& options = request.options;
    // Data that no named kernel can take are refused before any search.
    const bool named = options.factor.kernel != pipeline::KernelKind::user;
    // Applies only when Standardize was given as 0. If it is left open the scaling is not yet
    // known, and a user's handle is not held to this check.
    if (named && !request.left.standardize && !options.standardize &&
        !checked(call, outcome, pipeline::checkScale(input.X)))
        return false;
    HostInterruption interruption;
    if (!checked(
            call, outcome,
            pipeline::decideFromData(input, request.left, options, interruption, &request.choice)))
        return false;
    // A Count that the user gave was checked when it was read, but one decided from the data has
    // not been. With own pairs nothing is drawn, so it is not checked.
    if (request.left.count && options.pairs.rows == 0 &&
        !checked(call, outcome,
                 pipeline::checkOptionNumber(Option::count, pipeline::HostTerms(), options.count)))
        return false;
    return runFit(call, outcome, input, request, results, model);
}

}  // namespace

bool fitCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView X{};
    const double* classes = nullptr;
    FitRequest request;
    // X comes first because readClasses compares its length with X.rows; the options come last, so
    // faults in the data are reported before faults in the options.
    if (!expectArguments(call, outcome, 3, 1) || !readMatrix(call, outcome, 1, "X", X) ||
        !checked(call, outcome, pipeline::checkFinite(X, "X")) ||
        !readClasses(call, outcome, X.rows, classes) || !readFitOptions(call, outcome, request))
        return false;
    pipeline::FitOptions& options = request.options;
    if (classes == nullptr && options.pairs.rows == 0)
        return refuseCall(call, outcome, "kelvara:badLabels",
                          "the class numbers are needed, unless own Pairs are given.");
    const pipeline::FitInput input{X, classes};
    if (!checkPairs(call, outcome, options.pairs, X)) return false;
    // Made even for a named kernel, when the handle is null and it is never bound. The options
    // hold only a pointer to it, so it has to stay in scope until the fit is over.
    HandleFitKernel kernel(request.kernelHandle, outcome);
    if (options.factor.kernel == pipeline::KernelKind::user) options.fitKernel = &kernel;
    pipeline::FittedModel model;
    HostResults results;
    const bool fitted = decideAndFit(call, outcome, input, request, results, model);
    // Done whether or not the fit succeeded, and before the output is built, so the copy of the
    // points is not held while the model's arrays are made.
    kernel.release();
    const bool given = fitted && modelOutput(call, outcome, model, request, X.rows, results);
    // Frees G and Z when the fit was refused and they were never taken. After modelOutput has
    // taken them the slots are null and this does nothing.
    results.release();
    return given;
}

}  // namespace kelvara::core
