// The module's call, whatever the host: the checks its inputs must pass before
// any work is done, and the error identifiers it raises. Each host describes
// its arrays as InputViews and raises the fault in its own way; every check
// only reads the inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/working_storage.h"
#include "solver/constraint_check.h"
#include "solver/projection_solver.h"

namespace kelvara {

// Error and warning identifiers, as the host reports them to the user.
namespace errorId {
constexpr const char* tooFewInputs = "kelvara:tooFewInputs";
constexpr const char* tooManyInputs = "kelvara:tooManyInputs";
constexpr const char* tooManyOutputs = "kelvara:tooManyOutputs";
constexpr const char* notRealDouble = "kelvara:notRealDouble";  // inputs 1, 3, 4, 5, 6
constexpr const char* emptyInput = "kelvara:emptyInput";        // inputs 4, 5, 6
constexpr const char* notMatrix = "kelvara:notMatrix";          // inputs 1, 3 with > 2 dims
constexpr const char* tooFewColumns = "kelvara:tooFewColumns";  // constraint table
constexpr const char* tooLarge = "kelvara:tooLarge";            // a size beyond 32 bits, or r·r
constexpr const char* rowMismatch = "kelvara:rowMismatch";      // G's rows differ from n
constexpr const char* noColumns = "kelvara:noColumns";          // G has r = 0
constexpr const char* badGamma = "kelvara:badGamma";
constexpr const char* badMaxIters = "kelvara:badMaxIters";
constexpr const char* badThresh = "kelvara:badThresh";
constexpr const char* badConstraint = "kelvara:badConstraint";
constexpr const char* badOption = "kelvara:badOption";  // input 7's Display
constexpr const char* outOfMemory = "kelvara:outOfMemory";
constexpr const char* interrupted = "kelvara:interrupted";              // Ctrl-C in a MATLAB build
constexpr const char* nonFinite = "kelvara:nonFinite";                  // a warning, not an error
constexpr const char* ignoredConstraint = "kelvara:ignoredConstraint";  // a warning
}  // namespace errorId

constexpr int kInputCount = 7;
constexpr int kMaxOutputs = 4;  // G·B, the final bounds, B, and the run's info

// What the console shows: every message, only the stop and timing messages, or nothing.
enum class Display { iter, final, off };

// How a host's refusals and warnings name the call's inputs and number its
// rows, points and columns: kelvara_mex's words (inputs by position, counted
// from 1) unless a host gives its own (Python: arguments by name, from 0).
struct CallTerms {
    const char* table = "The constraint table (input 1)";
    const char* tableSubject = "The constraint table";  // a sentence about the table as a whole
    const char* tableOf = "the constraint table";       // "Row 3 of ..."
    const char* factor = "G (input 3)";
    const char* thresh = "thresh (input 4)";
    const char* gamma = "gamma (input 5)";
    const char* maxIters = "maxIters (input 6)";
    const char* maxItersName = "maxIters";
    const char* display = "The Display option (a field of input 7)";
    int indexBase = 1;
};

// Python's words for kelvara.learn.
CallTerms pythonCallTerms();

// Everything the solver needs, taken out of the inputs' views.
struct CallArguments {
    ConstraintTable table;
    const double* G;
    std::int32_t n;
    std::int32_t r;
    SolverParameters params;
    Display display;
    IgnoredConstraints ignored;  // directions that truncate to 0
    CallTerms terms;             // how the warnings about this call speak
};

// Room for a warning's text.
constexpr std::size_t kWarningLength = 320;

// The warning for constraints whose direction truncates to 0, into `text`.
void describeIgnoredConstraints(const CallArguments& arguments, char* text, std::size_t size);

// The warning for a result that holds Inf or NaN, into `text`: G's first
// non-finite entry when G holds one, else a numerical breakdown.
void describeNonFiniteResult(const CallArguments& arguments, char* text, std::size_t size);

// What the checks tell apart in an input.
enum class InputKind { realDouble, complexDouble, sparseDouble, text, structure, other };

// One input as its host holds it. Of an input that is no real double the
// checks read only the kind and the rows, and of the options' struct and its
// Display field what is said of each below, so a host need describe no more.
struct InputView {
    InputKind kind = InputKind::other;
    std::size_t rows = 0;
    std::size_t columns = 0;         // the product of the dimensions after the first
    std::size_t dimensions = 2;      // at least 2, trailing singleton ones dropped
    const double* values = nullptr;  // realDouble: rows·columns, column-major
    // text: its characters; null when the host's text is longer than any
    // option's value (kOptionTextRoom).
    const char* text = nullptr;
    std::size_t textLength = 0;
    // structure: its element count, and its first element's Display field
    // (null: none).
    std::size_t elements = 0;
    const InputView* displayField = nullptr;
};

// Room for an option's text with its terminating NUL: every value the module
// takes fits, so a host may describe a longer text without its characters.
constexpr std::size_t kOptionTextRoom = 8;

// The seven inputs in their order: the constraint table, the points (only
// their row count n is read), G, thresh, gamma, maxIters and the options.
struct ModuleInputs {
    InputView table, points, factor, thresh, gamma, maxIters, options;
};

// A refused call: the identifier and a plain message for the user. The message
// is held in place (no heap), so raising it leaves nothing to clean up.
struct ArgumentFault {
    const char* id;
    char message[320];
};

// Checks the numbers of outputs asked for and of inputs given, which come
// before any input is read; on a wrong one fills `fault` and returns false.
bool checkCallCounts(int outputs, int inputs, ArgumentFault* fault);

// Checks the inputs and fills `arguments`, which points into them; on the
// first problem found, fills `fault` and returns false. `storage` lends the
// constraint check its scratch.
bool readArguments(const ModuleInputs& inputs, WorkingStorage& storage, CallArguments* arguments,
                   ArgumentFault* fault, const CallTerms& terms = CallTerms());

}  // namespace kelvara
