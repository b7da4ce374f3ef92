/*
 * Turns the host's arrays into views, numbers and index lists for a command, makes its output
 * arrays, and carries its console text and interrupt checks. The readers test an array's type
 * before they touch its data; on a failure they write the refusal into the shared Outcome and
 * return false, so a command can chain them and return at the first false. expectArguments has to
 * run first, because the readers index prhs without looking at nrhs. Matrix views point into the
 * host's arrays, so they last only as long as those do.
 */
#include "gateway/core_call.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gateway/host_adapters.h"
#include "pipeline/stage_progress.h"
#include "solver/module_call.h"
#include "solver/text_format.h"

namespace kelvara::core {

namespace {

constexpr const char* kBadInput = "kelvara:badInput";

// Cuts text that does not fit and still ends it with a null: a 64-byte id keeps at most 63
// characters.
void copyText(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

// Why an input is not a real double matrix, or null when it is one.
const char* notRealMatrix(const mxArray* array) {
    // The first match names the cause, so order matters. Structs, text and function handles would
    // fail the double test too; asking first gives the user the more exact reason.
    if (mxIsStruct(array)) return "it is a struct";
    if (mxIsChar(array)) return "it is text";
    if (mxIsClass(array, "function_handle")) return "it is a function handle";
    if (!mxIsDouble(array)) return "it is not of class double";
    if (mxIsSparse(array)) return "it is sparse";
    if (mxIsComplex(array)) return "it is complex";
    // mxGetN folds the trailing dimensions together, so a 2×3×4 array would otherwise be read as
    // 2×12.
    if (dimensionCount(array) > 2) return "it has more than two dimensions";
    return nullptr;
}

bool refuseInput(const Call& call, Outcome& outcome, const char* name, const char* what,
                 const char* cause) {
    char message[320];
    formatLocaleIndependent(message, sizeof message, "%s must be %s; %s.", name, what, cause);
    return refuseCall(call, outcome, kBadInput, message);
}

// False for NaN and both infinities. Infinity equals its own floor, so the finite test is needed
// before callers cast to an integer.
bool isWhole(double value) {
    return std::isfinite(value) && value == std::floor(value);
}

}  // namespace

// Copies both texts into the outcome's fixed arrays, so callers may pass a local buffer. The
// caller's name counts towards the message's 1023 characters.
bool refuseCall(const Call& call, Outcome& outcome, const char* id, const char* message) {
    outcome.refused = true;
    copyText(outcome.id, sizeof outcome.id, id);
    std::snprintf(outcome.message, sizeof outcome.message, "%s: %s", call.caller, message);
    return false;
}

bool refuseCall(const Call& call, Outcome& outcome, const pipeline::Status& status) {
    return refuseCall(call, outcome, status.identifier().c_str(), status.message().c_str());
}

bool expectArguments(const Call& call, Outcome& outcome, int inputs, int outputs) {
    // The command's name first and the caller's last.
    const int given = call.nrhs - 2;
    char message[200];
    // Seven host arguments make five inputs. With fewer than two, the count is zero or negative
    // and is refused here when the command takes any input.
    if (given < inputs) {
        formatLocaleIndependent(message, sizeof message,
                                "this call takes %d inputs; it was given %d.", inputs, given);
        return refuseCall(call, outcome, errorId::tooFewInputs, message);
    }
    if (given > inputs) {
        formatLocaleIndependent(message, sizeof message,
                                "this call takes %d inputs; it was given %d.", inputs, given);
        return refuseCall(call, outcome, errorId::tooManyInputs, message);
    }
    if (call.nlhs > outputs) {
        formatLocaleIndependent(message, sizeof message,
                                "this call gives at most %d outputs; %d were asked for.", outputs,
                                call.nlhs);
        return refuseCall(call, outcome, errorId::tooManyOutputs, message);
    }
    return true;
}

// Empty text counts as empty here, so readers that take [] for none also test mxIsChar. A struct
// array with no elements does not count.
bool isEmptyInput(const mxArray* array) {
    return mxGetNumberOfElements(array) == 0 && !mxIsStruct(array);
}

// A 0×0 text has no rows and fails; a 1×0 text passes.
bool isTextRow(const mxArray* array) {
    return mxIsChar(array) && dimensionCount(array) == 2 && mxGetM(array) == 1;
}

bool readMatrix(const Call& call, Outcome& outcome, int index, const char* name,
                pipeline::MatrixView& view) {
    const mxArray* array = call.prhs[index];
    if (const char* cause = notRealMatrix(array))
        return refuseInput(call, outcome, name, "a real double matrix", cause);
    view = {mxGetPr(array), static_cast<std::int64_t>(mxGetM(array)),
            static_cast<std::int64_t>(mxGetN(array))};
    return true;
}

bool readScalar(const Call& call, Outcome& outcome, int index, const char* name, double& value) {
    const mxArray* array = call.prhs[index];
    const char* cause = notRealMatrix(array);
    // An empty array gets here as a real double and is refused for having no elements, which keeps
    // the read of element 0 in bounds. NaN and infinities pass, so range checks are left to the
    // callers.
    if (cause == nullptr && mxGetNumberOfElements(array) != 1) cause = "it is not a scalar";
    if (cause != nullptr) return refuseInput(call, outcome, name, "a real double scalar", cause);
    value = mxGetPr(array)[0];
    return true;
}

bool readOptionalScalar(const Call& call, Outcome& outcome, int index, const char* name,
                        std::optional<double>& value) {
    value.reset();
    // Empty text falls through to readScalar, which refuses it as text. The value was reset first,
    // so a refusal leaves none.
    if (isEmptyInput(call.prhs[index]) && !mxIsChar(call.prhs[index])) return true;
    double given = 0;
    if (!readScalar(call, outcome, index, name, given)) return false;
    value = given;
    return true;
}

bool readThreads(const Call& call, Outcome& outcome, int index, int& threads) {
    double value = 0;
    if (!readScalar(call, outcome, index, "Threads", value)) return false;
    // More threads than any machine has cores are no use, and would not fit int.
    if (!isWhole(value) || value < 0 || value > 65536)
        return refuseCall(call, outcome, errorId::badOption,
                          "Threads must be 0 (every core) or a positive whole number.");
    // The checks above make this cast exact.
    threads = static_cast<int>(value);
    return true;
}

bool readIndices(const Call& call, Outcome& outcome, int index, const char* name,
                 std::int64_t lowest, std::int64_t count, std::vector<std::int64_t>& rows) {
    rows.clear();
    const mxArray* array = call.prhs[index];
    if (isEmptyInput(array) && !mxIsChar(array)) return true;
    pipeline::MatrixView view{};
    if (!readMatrix(call, outcome, index, name, view)) return false;
    if (view.rows != 1 && view.cols != 1)
        return refuseInput(call, outcome, name, "a vector of indices", "it is a matrix");
    const std::int64_t length = view.rows * view.cols;
    // Every value is checked before any is stored, so a refusal leaves rows empty. The range is
    // compared as doubles, because casting an out-of-range double to an integer is undefined.
    for (std::int64_t k = 0; k < length; ++k) {
        const double v = view.data[k];
        if (!isWhole(v) || v < static_cast<double>(lowest) || v > static_cast<double>(count)) {
            char message[240];
            formatLocaleIndependent(message, sizeof message,
                                    "%s must hold whole numbers from %lld to %lld.", name,
                                    static_cast<long long>(lowest), static_cast<long long>(count));
            return refuseCall(call, outcome, errorId::badOption, message);
        }
    }
    rows.resize(static_cast<std::size_t>(length));
    // Order and duplicates are kept: [3 1 3] becomes 2, 0, 2.
    for (std::int64_t k = 0; k < length; ++k)
        rows[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(view.data[k]) - 1;
    return true;
}

mxArray* newOutput(const Call& call, Outcome& outcome, std::int64_t rows, std::int64_t cols) {
    // Tested before the narrowing casts below: 2^31 rows would not fit the 32-bit size.
    if (rows > INT32_MAX || cols > INT32_MAX) {
        refuseCall(call, outcome, errorId::tooLarge,
                   "an output would have more than 2^31 - 1 rows or columns.");
        return nullptr;
    }
    mxArray* out =
        createRealMatrix(static_cast<std::int32_t>(rows), static_cast<std::int32_t>(cols));
    // A null return means the refusal is already noted, so the command only has to return.
    if (out == nullptr)
        refuseCall(call, outcome, errorId::outOfMemory, "an output could not be made.");
    return out;
}

pipeline::MutableMatrixView viewOf(mxArray* array) {
    return {mxGetPr(array), static_cast<std::int64_t>(mxGetM(array)),
            static_cast<std::int64_t>(mxGetN(array))};
}

void HostConsole::write(const char* text) {
    // The text is already formatted: never hand it to the host as a format.
    if (display_ != Display::off) mexPrintf("%s", text);
}

void HostConsole::writeProgress(const char* text) {
    if (display_ == Display::iter || (stageLines_ && display_ != Display::off))
        mexPrintf("%s", text);
}

void HostConsole::refresh() {
    if (!HostInterruption().poll()) mexEvalString("drawnow;");
}

void HostConsole::poll() {
    if (HostInterruption().poll()) throw Stopped{};
}

bool readDisplay(const Call& call, Outcome& outcome, const mxArray* value, Display& display) {
    // Room for seven characters and the terminator. Longer text fails to read and gets the same
    // refusal as an unknown word.
    char text[8] = "";
    bool on = false;
    if (!isTextRow(value) || getString(value, text, sizeof text) != 0)
        return refuseCall(call, outcome, pipeline::badDisplayOption());
    const pipeline::Status status = pipeline::parseDisplayOption(text, on);
    if (!status.ok()) return refuseCall(call, outcome, status);
    // The parser has already accepted the word, so one that is on and is not "iter" is taken as
    // final.
    display = !on ? Display::off : std::strcmp(text, "iter") == 0 ? Display::iter : Display::final;
    return true;
}

// The host acts on it once the stage has returned (see the gateway).
bool HostInterruption::poll() {
    // The object holds no state, so the temporaries made in refresh and poll ask the same question
    // as one handed to a stage.
    return hostInterruptPending();
}

}  // namespace kelvara::core
