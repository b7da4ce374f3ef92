// kelvara_core's commands on a fitted model's points.
//
//   [Z, Z0] = kelvara_core('transform', MAP, X, threads, display, caller)
//   [M, C] = kelvara_core('metric', MAP, threads, caller)
//   D = kelvara_core('mappedDistances', MAP, A, B, threads, caller)
//   [indices, distances] = kelvara_core('mappedNearest', MAP, Z, XTRAIN, XQUERY, k, threads,
//       display, caller)
//   [classes, scores] = kelvara_core('classify', MAP, Z, classes, X, k, leaveOneOut, classCount,
//       threads, display, caller)
//   winners = kelvara_core('vote', classes, caller)
//
// MAP is the struct of what a model keeps to map points (center, scale,
// kernel, sigma, degree, offset, kernelCenter, points, pivotRows, B; see
// pipeline/transform.h), its kernel a name or the user's function handle. Z
// holds the searched points' learnt coordinates; in 'mappedNearest' XTRAIN
// ([] for none) replaces them, mapped, and in 'classify' MAP may be [] for
// points X already in Z's space. Class numbers are 1 … C, NaN for none.
#include "gateway/core_point_commands.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "gateway/handle_kernel.h"
#include "gateway/host_adapters.h"
#include "pipeline/metric.h"
#include "pipeline/neighbour_votes.h"
#include "pipeline/neighbours.h"
#include "pipeline/pair_distances.h"
#include "pipeline/scaling.h"
#include "pipeline/stage_progress.h"
#include "pipeline/transform.h"
#include "solver/module_call.h"
#include "solver/text_format.h"

namespace kelvara::core {

namespace {

namespace pipeline = kelvara::pipeline;

// Two identifiers separate two kinds of refusal. kBadInput is for an argument or a map field that
// is absent or of the wrong type, and for a class count out of range; kBadModel is for a map whose
// parts have readable types but contradict each other, and for a user kernel whose block does not
// fit.
constexpr const char* kBadInput = "kelvara:badInput";
constexpr const char* kBadModel = "kelvara:badModel";

// Hands a finished array to the host, or destroys it when the caller did not ask for that slot.
// With nlhs 0 or 1 only slot 0 is stored, so a statement without outputs still gets its first
// result; a slot 1 array is then destroyed here. After the call the array is no longer the
// command's to use.
bool giveOutput(const Call& call, int slot, mxArray* value) {
    // The host guarantees slots only for the outputs asked for (and one).
    if (slot < (call.nlhs > 1 ? call.nlhs : 1))
        call.plhs[slot] = value;
    else
        mxDestroyArray(value);
    // The result is true whether the array was stored or destroyed, so that a command can end with
    // a chain of giveOutput calls joined by && without the second being skipped.
    return true;
}

// Turns a pipeline status into the bool that the readers and commands chain with || and &&. A
// refusal is recorded through refuseCall, and its result is passed on as the failure, so a caller
// only has to return false.
bool checked(const Call& call, Outcome& outcome, const pipeline::Status& status) {
    return status.ok() || refuseCall(call, outcome, status);
}

// The arguments reach the format in a fixed order: the text first, then the two numbers. A format
// must therefore start with %s and take its numbers as %lld after it. The message about K in
// mappedNearestCommand has its numbers before its text, which is why it is formatted there
// instead.
bool refuseFormatted(const Call& call, Outcome& outcome, const char* id, const char* format,
                     const char* text, long long a = 0, long long b = 0) {
    char message[400];
    formatLocaleIndependent(message, sizeof message, format, text, a, b);
    return refuseCall(call, outcome, id, message);
}

// The rest of the code reads such arrays through mxGetPr as rows times cols plain doubles. A
// sparse array stores only its nonzero elements there, and an array of more than two dimensions
// would not be described by its rows and columns as a matrix, so both are turned away.
bool isRealDouble(const mxArray* array) {
    return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array) &&
           dimensionCount(array) == 2;
}

// Wraps the host's own memory without copying it, so the view lasts only as long as the array. The
// elements lie column by column, as the host stores them. Call isRealDouble first, since nothing
// is tested here.
pipeline::MatrixView viewOfInput(const mxArray* array) {
    return {mxGetPr(array), static_cast<std::int64_t>(mxGetM(array)),
            static_cast<std::int64_t>(mxGetN(array))};
}

// What MAP holds, as views of the host's arrays, and the user's kernel.
struct ModelMap {
    // Its data pointers lead into the MAP argument's fields, so a ModelMap owns nothing and must
    // not outlive the command call.
    pipeline::PointMap map{};
    // Set together with KernelKind::user in readKernel. checkModelMap and mapPoints test this
    // pointer, not the kind, to choose between the named and the user's kernel.
    const mxArray* handle = nullptr;  // the user's function, or null for a named kernel
    // Filled at the end of readModelMap and 0 until then, so readPoints, which compares widths
    // with it, has to come after readModelMap in a command's chain.
    std::int64_t features = 0;
};

// Finds a field without looking at its type, which differs from field to field: a matrix, a scalar
// or [], or a kernel name or handle. On failure value is null and the refusal is already recorded,
// so callers just return false.
bool mapField(const Call& call, Outcome& outcome, const mxArray* map, const char* name,
              const mxArray*& value) {
    value = getField(map, name);
    if (value != nullptr) return true;
    return refuseFormatted(call, outcome, kBadInput,
                           "the model's map has no field '%s'; the kelvara_* functions make it.",
                           name);
}

bool matrixField(const Call& call, Outcome& outcome, const mxArray* map, const char* name,
                 pipeline::MatrixView& view) {
    const mxArray* value = nullptr;
    if (!mapField(call, outcome, map, name, value)) return false;
    // An empty double matrix passes, which is how a map without a kernel centre gets through;
    // whether the sizes agree is settled later, in readModelMap.
    if (!isRealDouble(value))
        return refuseFormatted(call, outcome, kBadInput,
                               "the model's map's %s must be a real double matrix.", name);
    view = viewOfInput(value);
    return true;
}

// [] for none, or a real double scalar.
bool scalarField(const Call& call, Outcome& outcome, const mxArray* map, const char* name,
                 std::optional<double>& number) {
    const mxArray* value = nullptr;
    if (!mapField(call, outcome, map, name, value)) return false;
    // Cleared first, so that [] leaves the optional empty rather than holding an earlier value.
    // The caller can then tell a parameter that is absent from one that is 0.
    number.reset();
    // Empty counts as none only for a double array: an empty text or cell goes on to the next test
    // and is refused.
    if (mxIsDouble(value) && mxGetNumberOfElements(value) == 0) return true;
    if (!isRealDouble(value) || mxGetNumberOfElements(value) != 1)
        return refuseFormatted(call, outcome, kBadInput,
                               "the model's map's %s must be [] or a real double scalar.", name);
    number = mxGetPr(value)[0];
    return true;
}

bool refuseModel(const Call& call, Outcome& outcome, const char* what) {
    return refuseFormatted(call, outcome, kBadModel,
                           "MODEL is not a fitted model: %s; fit it again rather than editing it.",
                           what);
}

// Fills the kernel's kind and parameters. All three parameters of a named kernel must be [] or a
// real scalar, but a missing or infinite value is refused only where that kernel needs it: a
// linear kernel with sigma [] is accepted, an 'rbf' one is not.
bool readKernel(const Call& call, Outcome& outcome, const mxArray* map, ModelMap& model) {
    const mxArray* kernel = nullptr;
    if (!mapField(call, outcome, map, "kernel", kernel)) return false;
    if (mxIsClass(kernel, "function_handle")) {
        model.handle = kernel;
        model.map.kernel.kind = pipeline::KernelKind::user;
        // A function handle carries its own parameters, so sigma, degree and offset are not even
        // looked up, and a map with a handle may lack those fields.
        return true;
    }
    char name[16];
    if (!isTextRow(kernel) || getString(kernel, name, sizeof name) != 0 ||
        !pipeline::parseKernelName(name, model.map.kernel.kind).ok())
        return refuseModel(call, outcome, "its kernel is neither a kernel name nor a function");
    std::optional<double> sigma, degree, offset;
    if (!scalarField(call, outcome, map, "sigma", sigma) ||
        !scalarField(call, outcome, map, "degree", degree) ||
        !scalarField(call, outcome, map, "offset", offset))
        return false;
    const pipeline::KernelKind kind = model.map.kernel.kind;
    // Written as the negation of what is wanted, so that NaN is refused too: NaN > 0 is false. The
    // test for a value comes before *sigma, because reading an empty optional is undefined.
    if (kind == pipeline::KernelKind::rbf && !(sigma && *sigma > 0 && std::isfinite(*sigma)))
        return refuseModel(call, outcome, "its 'rbf' kernel has no finite positive sigma");
    if (kind == pipeline::KernelKind::poly &&
        !(degree && offset && std::isfinite(*degree) && std::isfinite(*offset)))
        return refuseModel(call, outcome, "its 'poly' kernel has no finite degree and offset");
    // Only parameters that are present are copied; for [] the kernel keeps the value it was
    // constructed with.
    if (sigma) model.map.kernel.sigma = *sigma;
    if (degree) model.map.kernel.degree = *degree;
    if (offset) model.map.kernel.offset = *offset;
    return true;
}

// Reads the whole map and ties its parts to one feature count. It compares only center, scale,
// kernelCenter and points; pivotRows and B are read as matrices here, and the commands then call
// checkModelMap for the pipeline's own checks before they use the map.
bool readModelMap(const Call& call, Outcome& outcome, int index, ModelMap& model) {
    const mxArray* map = call.prhs[index];
    if (!mxIsStruct(map) || mxGetNumberOfElements(map) != 1)
        return refuseCall(call, outcome, kBadInput,
                          "MAP must be a struct of the model's parts; the kelvara_* functions "
                          "make it.");
    pipeline::MatrixView center{}, scale{}, kernelCenter{};
    pipeline::PointMap& m = model.map;
    if (!matrixField(call, outcome, map, "center", center) ||
        !matrixField(call, outcome, map, "scale", scale) ||
        !matrixField(call, outcome, map, "kernelCenter", kernelCenter) ||
        !matrixField(call, outcome, map, "points", m.points) ||
        !matrixField(call, outcome, map, "pivotRows", m.pivotRows) ||
        !matrixField(call, outcome, map, "B", m.B) || !readKernel(call, outcome, map, model))
        return false;
    // Counting elements lets a centre be a row or a column. With a 1×4 center, a 4×1 scale, points
    // of 4 columns and a kernelCenter of 4 elements or none, d is 4 and the map is accepted. A 2×2
    // center also has 4 elements, but the test for a row or column below refuses it.
    const std::int64_t d = center.rows * center.cols;
    const std::int64_t centred = kernelCenter.rows * kernelCenter.cols;
    if (scale.rows * scale.cols != d || (centred != 0 && centred != d) || m.points.cols != d ||
        (center.rows != 1 && center.cols != 1) || (scale.rows != 1 && scale.cols != 1))
        return refuseModel(call, outcome,
                           "its standardisation, its kernel's centre and its points do not have "
                           "the same features");
    m.center = center.data;
    m.scale = scale.data;
    // A null pointer stands for a kernel without a centre, whatever the empty array's own data
    // pointer is. metricCommand relies on this to recognise such a model.
    m.kernelCenter = centred != 0 ? kernelCenter.data : nullptr;
    model.features = d;
    return true;
}

// The user's kernel k(A, B) through its function handle, on copies of the
// rows the pipeline gives.
class HandlePointKernel final : public pipeline::PointKernel {
public:
    // Keeps a reference to the call's outcome, so that an error inside the user's function is
    // recorded there while evaluate returns only a plain refusal to the pipeline. The outcome must
    // therefore outlive this object, as it does in mapPoints.
    HandlePointKernel(const mxArray* handle, Outcome& outcome)
        : handle_(handle), outcome_(outcome) {}

    // Called back by the pipeline for blocks of k(A, B). The rows are copied into host arrays, the
    // function is run on them, and its answer is copied into out after its type and size are
    // checked, since the function may return anything. For A of 5 rows and B of 3, out is 5×3 and
    // a 3×5 answer is refused.
    pipeline::Status evaluate(pipeline::MatrixView A, pipeline::MatrixView B,
                              pipeline::MutableMatrixView out) override {
        mxArray* a = copyOf(A);
        // b is null when either copy fails, so the single test below covers both cases, and a is
        // destroyed if it was the second copy that failed.
        mxArray* b = a == nullptr ? nullptr : copyOf(B);
        if (b == nullptr) {
            if (a != nullptr) mxDestroyArray(a);
            return pipeline::Status::refuse(errorId::outOfMemory,
                                            "the kernel's points could not be passed on.");
        }
        mxArray* block = nullptr;
        const bool called = callKernelHandle(handle_, a, b, outcome_, block);
        // Both copies are released before the result is looked at, so that no path below has to do
        // it, and a stage with many blocks does not pile up copies.
        mxDestroyArray(a);
        mxDestroyArray(b);
        // The refusal only ends the stage: the gateway then raises the function's own error.
        if (!called) return pipeline::Status::refuse("kelvara:badKernel", "the kernel failed.");
        pipeline::Status status = pipeline::Status::done();
        if (block == nullptr || !isRealDouble(block) ||
            static_cast<std::int64_t>(mxGetM(block)) != out.rows ||
            static_cast<std::int64_t>(mxGetN(block)) != out.cols)
            status = pipeline::Status::refuse(
                kBadModel,
                "the model's kernel gives complex values or a block of the wrong size for "
                "these points.");
        else if (out.rows * out.cols > 0)
            std::memcpy(out.data, mxGetPr(block),
                        static_cast<std::size_t>(out.rows * out.cols) * sizeof(double));
        // The block belongs to this method once the call has succeeded, so it is destroyed whether
        // it was copied or refused.
        if (block != nullptr) mxDestroyArray(block);
        return status;
    }

private:
    // A view has no stride, so its columns lie one after the other and a single memcpy moves the
    // whole matrix. An empty view skips the copy, as its data pointer may be null.
    static mxArray* copyOf(pipeline::MatrixView M) {
        mxArray* out =
            createRealMatrix(static_cast<std::int32_t>(M.rows), static_cast<std::int32_t>(M.cols));
        if (out != nullptr && M.rows * M.cols > 0)
            std::memcpy(mxGetPr(out), M.data,
                        static_cast<std::size_t>(M.rows * M.cols) * sizeof(double));
        return out;
    }

    const mxArray* handle_;
    Outcome& outcome_;
};

// Runs after the other arguments are read and before any mapping. A user's kernel has its own
// choice of check, since its values can only be had by calling the function.
bool checkModelMap(const Call& call, Outcome& outcome, const ModelMap& model) {
    return checked(call, outcome,
                   model.handle == nullptr ? pipeline::checkPointMap(model.map)
                                           : pipeline::checkPointMapParts(model.map));
}

// Points to map: finite, with the model's features.
bool readPoints(const Call& call, Outcome& outcome, int index, const char* name,
                const ModelMap& model, pipeline::MatrixView& X) {
    // The tests run in order of what they need: first that X is a matrix, then that its values are
    // finite, then its width. For a model with 4 features, a finite 10×3 X is told that it must
    // have 4 columns, not 3.
    if (!readMatrix(call, outcome, index, name, X) ||
        !checked(call, outcome, pipeline::checkFinite(X, name)))
        return false;
    if (X.cols == model.features) return true;
    return refuseFormatted(call, outcome, "kelvara:sizeMismatch",
                           "%s must have %lld columns (features), not %lld.", name,
                           static_cast<long long>(model.features), static_cast<long long>(X.cols));
}

// The rows of X in the learnt space (Z, m×r) and, unless a null view, the
// starting one (G0).
bool mapPoints(const Call& call, Outcome& outcome, const ModelMap& model, pipeline::MatrixView X,
               pipeline::MutableMatrixView Z, pipeline::MutableMatrixView G0, int threads,
               const pipeline::ProgressOutput& progress, pipeline::MappedRows& mapped) {
    // Passed to the pipeline by reference along with the kernel below, so both live on this frame
    // until the stage has returned.
    HostInterruption interruption;
    if (model.handle == nullptr)
        return checked(call, outcome,
                       pipeline::transformPoints(model.map, X, Z, G0, threads, interruption, mapped,
                                                 progress));
    HandlePointKernel kernel(model.handle, outcome);
    return checked(call, outcome,
                   pipeline::transformPointsWith(model.map, kernel, X, Z, G0, threads, interruption,
                                                 mapped, progress));
}

// Mapped points that the search or the distances take: refused when their
// coordinates are not all finite.
bool mapFinitePoints(const Call& call, Outcome& outcome, const ModelMap& model,
                     pipeline::MatrixView X, const char* name, int threads,
                     std::vector<double>& Z) {
    // Each mapped row has one coordinate for each row of the map's points. With 10 rows in X and 3
    // rows in points, Z becomes a 10×3 matrix of 30 doubles, stored by columns.
    const std::int64_t r = model.map.points.rows;
    Z.assign(static_cast<std::size_t>(X.rows * r), 0.0);
    pipeline::MappedRows mapped{};
    if (!mapPoints(call, outcome, model, X, {Z.data(), X.rows, r}, {nullptr, 0, 0}, threads, {},
                   mapped))
        return false;
    // Finite points can still overflow in the kernel, for instance in a high power of a
    // polynomial, so checking the input in readPoints is not enough for a search that compares
    // distances. transformCommand calls mapPoints directly and does not read this count.
    if (mapped.nonFinite == 0) return true;
    return refuseFormatted(call, outcome, "kelvara:nonFinite",
                           "%s maps to coordinates that are not finite under this model (values "
                           "too large for its kernel); scale the points or refit with "
                           "standardisation.",
                           name);
}

bool readDisplay(const Call& call, Outcome& outcome, int index, bool& on) {
    char text[16];
    const mxArray* value = call.prhs[index];
    // A value that is not text, or that getString cannot put into the small buffer, gets the same
    // refusal about the display option as an unknown word would be given by the pipeline.
    if (!isTextRow(value) || getString(value, text, sizeof text) != 0)
        return checked(call, outcome, pipeline::badDisplayOption());
    return checked(call, outcome, pipeline::parseDisplayOption(text, on));
}

// The searched points' learnt coordinates (the model's Z): finite, with a
// column for each of the map's coordinates.
bool readCoordinates(const Call& call, Outcome& outcome, int index, const char* name,
                     std::int64_t columns, pipeline::MatrixView& Z) {
    if (!readMatrix(call, outcome, index, name, Z) ||
        !checked(call, outcome, pipeline::checkFinite(Z, name)))
        return false;
    // A negative count means that any width will do. classifyCommand passes -1 when there is no
    // map, and the width of Z then becomes the one that the query points must have.
    if (columns < 0 || Z.cols == columns) return true;
    return refuseFormatted(call, outcome, "kelvara:sizeMismatch",
                           "%s must have a column for each of the %lld learnt coordinates, not "
                           "%lld.",
                           name, static_cast<long long>(columns), static_cast<long long>(Z.cols));
}

bool readNeighbourCount(const Call& call, Outcome& outcome, int index, std::int64_t& k) {
    double value = 0;
    if (!readScalar(call, outcome, index, "K", value)) return false;
    // The first test is negated so that NaN fails it. Infinity equals its own floor, so it needs
    // the test of its own. 0, -3 and 2.5 are refused as well.
    if (!(value >= 1) || !std::isfinite(value) || value != std::floor(value))
        return refuseCall(call, outcome, errorId::badOption,
                          "K must be a positive whole number of neighbours.");
    // More neighbours than any set of points holds: all of them vote.
    k = value < 0x1p62 ? static_cast<std::int64_t>(value) : std::int64_t{1} << 62;
    return true;
}

// The values must be stored by columns and number rows times cols, since their size, not the
// array's, decides how much is copied. On failure null is returned and newOutput has been given
// the outcome to record why.
mxArray* hostCopy(const Call& call, Outcome& outcome, const std::vector<double>& values,
                  std::int64_t rows, std::int64_t cols) {
    mxArray* out = newOutput(call, outcome, rows, cols);
    if (out != nullptr && !values.empty())
        std::memcpy(mxGetPr(out), values.data(), values.size() * sizeof(double));
    return out;
}

bool transformCommand(const Call& call, Outcome& outcome) {
    ModelMap model;
    pipeline::MatrixView X{};
    int threads = 0;
    bool display = false;
    // The chain stops at the first refusal, so its order matters: readPoints needs the feature
    // count from readModelMap, and readDisplay reads the argument after the threads only once
    // expectArguments has accepted the count.
    if (!expectArguments(call, outcome, 4, 2) || !readModelMap(call, outcome, 1, model) ||
        !readPoints(call, outcome, 2, "X", model, X) || !readThreads(call, outcome, 3, threads) ||
        !readDisplay(call, outcome, 4, display) || !checkModelMap(call, outcome, model))
        return false;
    const std::int64_t r = model.map.points.rows;
    mxArray* Z = newOutput(call, outcome, X.rows, r);
    // The starting coordinates are allocated only when a second output was asked for. Otherwise G0
    // stays null and mapPoints gets a null view, which tells it to leave them out.
    mxArray* G0 = Z && call.nlhs > 1 ? newOutput(call, outcome, X.rows, r) : nullptr;
    if (Z == nullptr || (call.nlhs > 1 && G0 == nullptr)) return false;
    HostProgressSink sink(Display::iter);
    // The sink exists either way, but the pipeline gets its address only when display is on; a
    // null sink means no progress output.
    const pipeline::ProgressOutput progress{display ? &sink : nullptr, call.caller, nullptr};
    pipeline::MappedRows mapped{};
    if (!mapPoints(call, outcome, model, X, viewOf(Z),
                   G0 ? viewOf(G0) : pipeline::MutableMatrixView{nullptr, 0, 0}, threads, progress,
                   mapped))
        return false;
    giveOutput(call, 0, Z);
    return G0 == nullptr || giveOutput(call, 1, G0);
}

// Writes a linear model as a d×d matrix M and a 1×d centre C. Each element of C undoes the
// standardisation of the kernel's centre: with a center of 10, a scale of 2 and a kernelCenter of
// 0.5, it is 10 + 2 · 0.5 = 11.
bool metricCommand(const Call& call, Outcome& outcome) {
    ModelMap model;
    int threads = 0;
    if (!expectArguments(call, outcome, 2, 2) || !readModelMap(call, outcome, 1, model) ||
        !readThreads(call, outcome, 2, threads))
        return false;
    // The null test also protects the loop below, which reads kernelCenter for every feature. A
    // user's handle has the kind user, so it is refused here too, before checkModelMap looks at
    // the map.
    if (model.map.kernel.kind != pipeline::KernelKind::linear || model.map.kernelCenter == nullptr)
        return refuseCall(call, outcome, "kelvara:notLinear",
                          "MODEL was learnt on a kernel other than the linear one, whose learnt "
                          "distances no d-by-d matrix gives; use kelvara_transform or "
                          "kelvara_distance.");
    if (!checkModelMap(call, outcome, model)) return false;
    const std::int64_t d = model.features;
    mxArray* M = newOutput(call, outcome, d, d);
    mxArray* C = M ? newOutput(call, outcome, 1, d) : nullptr;
    if (C == nullptr) return false;
    const pipeline::PointMap& map = model.map;
    HostInterruption interruption;
    if (!checked(call, outcome,
                 pipeline::linearMetric(map.points, map.kernelCenter, map.pivotRows, map.B,
                                        map.scale, viewOf(M), threads, interruption)))
        return false;
    // The learnt kernel's centre in raw units: the standardisation's and the factor's.
    for (std::int64_t j = 0; j < d; ++j)
        mxGetPr(C)[j] = map.center[j] + map.scale[j] * map.kernelCenter[j];
    return giveOutput(call, 0, M) && giveOutput(call, 1, C);
}

bool mappedDistancesCommand(const Call& call, Outcome& outcome) {
    ModelMap model;
    pipeline::MatrixView A{}, B{};
    int threads = 0;
    // This is worked out before expectArguments has run, so the count is tested first to keep
    // prhs[3] from being read when it is not there. The 6 are the command's name, its four
    // arguments and the caller.
    const bool withB = call.nrhs == 6 && !isEmptyInput(call.prhs[3]);
    if (!expectArguments(call, outcome, 4, 1) || !readModelMap(call, outcome, 1, model) ||
        !readPoints(call, outcome, 2, "A", model, A) ||
        (withB && !readPoints(call, outcome, 3, "B", model, B)) ||
        !readThreads(call, outcome, 4, threads) || !checkModelMap(call, outcome, model))
        return false;
    const std::int64_t r = model.map.points.rows;
    std::vector<double> ZA, ZB;
    if (!mapFinitePoints(call, outcome, model, A, "A", threads, ZA) ||
        (withB && !mapFinitePoints(call, outcome, model, B, "B", threads, ZB)))
        return false;
    const pipeline::MatrixView za{ZA.data(), A.rows, r};
    // Without B the distances are among A's own rows: the same coordinates serve both sides, so A
    // is mapped once and D is square. The views point into ZA and ZB, which must stay unchanged
    // until pairDistances returns.
    const pipeline::MatrixView zb = withB ? pipeline::MatrixView{ZB.data(), B.rows, r} : za;
    mxArray* D = newOutput(call, outcome, za.rows, zb.rows);
    if (D == nullptr) return false;
    HostInterruption interruption;
    if (!checked(call, outcome, pipeline::pairDistances(za, zb, viewOf(D), threads, interruption)))
        return false;
    return giveOutput(call, 0, D);
}

bool mappedNearestCommand(const Call& call, Outcome& outcome) {
    ModelMap model;
    pipeline::MatrixView Z{}, Xtrain{}, Xquery{};
    std::int64_t k = 0;
    pipeline::NeighbourSearch search;
    bool display = false;
    // As in mappedDistancesCommand, the count is tested before prhs[3] is read; 9 is the command's
    // name, seven arguments and the caller.
    const bool withTrain = call.nrhs == 9 && !isEmptyInput(call.prhs[3]);
    if (!expectArguments(call, outcome, 7, 2) || !readModelMap(call, outcome, 1, model) ||
        !readCoordinates(call, outcome, 2, "MODEL.Z", model.map.points.rows, Z) ||
        (withTrain && !readPoints(call, outcome, 3, "XTRAIN", model, Xtrain)) ||
        !readPoints(call, outcome, 4, "XQUERY", model, Xquery) ||
        !readNeighbourCount(call, outcome, 5, k) ||
        !readThreads(call, outcome, 6, search.threads) || !readDisplay(call, outcome, 7, display) ||
        !checkModelMap(call, outcome, model))
        return false;
    const std::int64_t searched = withTrain ? Xtrain.rows : Z.rows;
    // Unlike in classifyCommand, each neighbour here fills a column of the outputs, so K cannot
    // exceed the points searched. The test also has to come before the m·k buffers are sized,
    // because readNeighbourCount can give a k as large as 2^62.
    if (k > searched) {
        char message[160];
        formatLocaleIndependent(message, sizeof message, "K (%lld) is more than the %lld %s.",
                                static_cast<long long>(k), static_cast<long long>(searched),
                                withTrain ? "rows of XTRAIN" : "training points");
        return refuseCall(call, outcome, errorId::badOption, message);
    }
    const std::int64_t r = model.map.points.rows;
    std::vector<double> queries, train;
    if (!mapFinitePoints(call, outcome, model, Xquery, "XQUERY", search.threads, queries) ||
        (withTrain &&
         !mapFinitePoints(call, outcome, model, Xtrain, "XTRAIN", search.threads, train)))
        return false;
    // The searched points are either the freshly mapped XTRAIN or the model's own coordinates.
    // Both have r columns, as the queries do: readCoordinates held Z to that width.
    const pipeline::MatrixView points =
        withTrain ? pipeline::MatrixView{train.data(), Xtrain.rows, r} : Z;
    const std::int64_t m = Xquery.rows;
    HostProgressSink sink(Display::iter);
    search.k = k;
    search.progress = display ? &sink : nullptr;
    search.name = call.caller;
    std::vector<std::int64_t> found(static_cast<std::size_t>(m * k));
    std::vector<double> squared(found.size());
    HostInterruption interruption;
    if (!checked(call, outcome,
                 pipeline::findNearest(points, {queries.data(), m, r}, search, {found.data(), m, k},
                                       {squared.data(), m, k}, interruption)))
        return false;
    // Both arrays are made even if only the indices were asked for, since giveOutput destroys the
    // one that has no slot.
    mxArray* indices = newOutput(call, outcome, m, k);
    mxArray* distances = indices ? newOutput(call, outcome, m, k) : nullptr;
    if (distances == nullptr) return false;
    // The buffers and the outputs are both m×k by columns, so one running index serves all four.
    // With m = 5, e = 7 is the third query's second neighbour. An index 0 becomes the host's 1,
    // and a squared distance of 9 becomes 3.
    for (std::size_t e = 0; e < found.size(); ++e) {
        mxGetPr(indices)[e] = static_cast<double>(found[e] + 1);
        mxGetPr(distances)[e] = std::sqrt(squared[e]);
    }
    return giveOutput(call, 0, indices) && giveOutput(call, 1, distances);
}

// Class numbers 1 … count (NaN: none, where `unlabelled` allows it), 0-based.
bool readClassNumbers(const Call& call, Outcome& outcome, int index, std::int64_t count,
                      bool unlabelled, pipeline::MatrixView& view,
                      std::vector<std::int64_t>& classes) {
    if (!readMatrix(call, outcome, index, "the class numbers", view)) return false;
    // The numbers keep the matrix's column order, so view still gives the shape to read them by;
    // voteCommand uses its rows and columns for this.
    classes.resize(static_cast<std::size_t>(view.rows * view.cols));
    for (std::size_t e = 0; e < classes.size(); ++e) {
        const double c = view.data[e];
        if (unlabelled && std::isnan(c)) {
            classes[e] = pipeline::kUnlabelled;
            continue;
        }
        // The range is tested before the conversion to an integer, which would be undefined for a
        // huge value or NaN. With a count of 3, the numbers 1, 3 and NaN become 0, 2 and
        // kUnlabelled where NaN is allowed, while 4 and 1.5 are refused.
        if (!(c >= 1 && c <= static_cast<double>(count)) || c != std::floor(c))
            return refuseCall(call, outcome, "kelvara:badLabels",
                              unlabelled ? "the class numbers must be whole numbers from 1 to the "
                                           "number of classes, or NaN for none."
                                         : "the class numbers must be positive whole numbers.");
        classes[e] = static_cast<std::int64_t>(c) - 1;
    }
    return true;
}

bool readFlag(const Call& call, Outcome& outcome, int index, const char* name, bool& flag) {
    double value = 0;
    if (!readScalar(call, outcome, index, name, value)) return false;
    // Compares with exactly 0 and 1, so 2 or NaN is refused instead of being taken as true.
    if (value != 0 && value != 1)
        return refuseFormatted(call, outcome, errorId::badOption, "%s must be true or false.",
                               name);
    flag = value != 0;
    return true;
}

bool readClassCount(const Call& call, Outcome& outcome, int index, std::int64_t& count) {
    double value = 0;
    if (!readScalar(call, outcome, index, "the number of classes", value)) return false;
    // The limit is the largest 32-bit signed integer. The count becomes the number of columns in
    // the scores and the upper bound for readClassNumbers, so it has to be known before the class
    // numbers are read.
    if (!(value >= 1 && value <= 2147483647.0) || value != std::floor(value))
        return refuseCall(call, outcome, kBadInput,
                          "the number of classes must be a positive whole number.");
    count = static_cast<std::int64_t>(value);
    return true;
}

// Works in two modes. With a MAP, X holds raw points that are mapped first; with [] for MAP, X is
// already in Z's space and only has to match its width. After X is settled, both modes go through
// the same vote.
bool classifyCommand(const Call& call, Outcome& outcome) {
    ModelMap model;
    const bool mapped = call.nrhs == 11 && !isEmptyInput(call.prhs[1]);
    pipeline::MatrixView Z{}, classView{}, X{};
    std::int64_t classCount = 0;
    std::vector<std::int64_t> classes;
    pipeline::NeighbourVote vote;
    bool display = false;
    if (!expectArguments(call, outcome, 9, 2) ||
        (mapped && !readModelMap(call, outcome, 1, model)) ||
        !readCoordinates(call, outcome, 2, mapped ? "MODEL.Z" : "ZTRAIN",
                         mapped ? model.map.points.rows : -1, Z) ||
        !readClassCount(call, outcome, 7, classCount) ||
        !readClassNumbers(call, outcome, 3, classCount, true, classView, classes))
        return false;
    // classes.data() is passed on without a length, so the vote can only rely on Z's row count;
    // this test is what makes the two agree.
    if (static_cast<std::int64_t>(classes.size()) != Z.rows)
        return refuseCall(call, outcome, "kelvara:sizeMismatch",
                          "the class numbers must be one for each training point.");
    if (mapped ? !readPoints(call, outcome, 4, "XNEW", model, X)
               : !readCoordinates(call, outcome, 4, "ZTEST", Z.cols, X))
        return false;
    if (!readNeighbourCount(call, outcome, 5, vote.search.k) ||
        !readFlag(call, outcome, 6, "LeaveOneOut", vote.leaveOneOut) ||
        !readThreads(call, outcome, 8, vote.search.threads) ||
        !readDisplay(call, outcome, 9, display) || (mapped && !checkModelMap(call, outcome, model)))
        return false;
    std::vector<double> mappedQueries;
    if (mapped) {
        if (!mapFinitePoints(call, outcome, model, X, "XNEW", vote.search.threads, mappedQueries))
            return false;
        // From here X is the view of the mapped queries, with the same rows but the learnt
        // coordinates as columns. mappedQueries owns that memory, so it is declared outside the
        // block to last until the vote is over.
        X = {mappedQueries.data(), X.rows, model.map.points.rows};
    }
    const std::int64_t m = X.rows;
    HostProgressSink sink(Display::iter);
    vote.search.progress = display ? &sink : nullptr;
    vote.search.name = call.caller;
    std::vector<std::int64_t> winners(static_cast<std::size_t>(m));
    std::vector<double> shares(static_cast<std::size_t>(m * classCount));
    pipeline::MutableMatrixView scores{shares.data(), m, classCount};
    HostInterruption interruption;
    // K is not compared with the number of training points here; a larger one is left to the vote.
    // The scores are passed as null when only the classes were asked for, so the pipeline need not
    // fill them.
    if (!checked(call, outcome,
                 pipeline::classifyByNeighbours(Z, classes.data(), X, vote, winners.data(),
                                                call.nlhs > 1 ? &scores : nullptr, interruption)))
        return false;
    mxArray* predicted = newOutput(call, outcome, m, 1);
    mxArray* scoreOutput =
        predicted && call.nlhs > 1 ? hostCopy(call, outcome, shares, m, classCount) : nullptr;
    if (predicted == nullptr || (call.nlhs > 1 && scoreOutput == nullptr)) return false;
    for (std::int64_t i = 0; i < m; ++i)
        mxGetPr(predicted)[i] = static_cast<double>(winners[i] + 1);
    giveOutput(call, 0, predicted);
    return scoreOutput == nullptr || giveOutput(call, 1, scoreOutput);
}

// Takes one row of class numbers for each point and returns one winner a row. No class count is
// given, so any whole number up to INT32_MAX is accepted, and NaN is refused because every entry
// must be a class.
bool voteCommand(const Call& call, Outcome& outcome) {
    pipeline::MatrixView view{};
    std::vector<std::int64_t> classes;
    if (!expectArguments(call, outcome, 1, 1) ||
        !readClassNumbers(call, outcome, 1, INT32_MAX, false, view, classes))
        return false;
    std::vector<std::int64_t> winners(static_cast<std::size_t>(view.rows));
    // Gives no status to check, so the class numbers have to be tested before it, as
    // readClassNumbers does. The winners are 0-based and get their 1 back in the loop below.
    pipeline::voteClasses({classes.data(), view.rows, view.cols}, winners.data());
    mxArray* out = newOutput(call, outcome, view.rows, 1);
    if (out == nullptr) return false;
    for (std::int64_t i = 0; i < view.rows; ++i)
        mxGetPr(out)[i] = static_cast<double>(winners[i] + 1);
    return giveOutput(call, 0, out);
}

}  // namespace

// Looks a command up by its exact name, case included. Null means that the name is none of these,
// so the caller must test the result before running it. A new command needs its function above and
// an entry in this table.
CommandRun pointCommand(const char* name) {
    struct Entry {
        const char* name;
        CommandRun run;
    };
    static constexpr Entry kEntries[] = {
        {"transform", transformCommand},
        {"metric", metricCommand},
        {"mappedDistances", mappedDistancesCommand},
        {"mappedNearest", mappedNearestCommand},
        {"classify", classifyCommand},
        {"vote", voteCommand},
    };
    for (const Entry& entry : kEntries)
        if (std::strcmp(name, entry.name) == 0) return entry.run;
    return nullptr;
}

}  // namespace kelvara::core
