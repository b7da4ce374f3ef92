/*
 * Turns a host's description of its seven arrays into the typed arguments the solver runs on, or
 * into an identifier and a message when one of them is unfit. Counts come first through
 * checkCallCounts, then readArguments goes from kinds and shapes to scalar values, the Display
 * option and finally the constraints, so each step may rely on what the earlier ones settled.
 * Refusals go through one helper that fills the fault and yields false. The two describe functions
 * word warnings later from the same CallArguments, whose terms keep the host's names and index
 * base.
 */
#include "solver/module_call.h"

#include <cmath>
#include <cstdarg>
#include <initializer_list>
#include <string_view>

#include "solver/constraint_check.h"
#include "solver/text_format.h"

namespace kelvara {
namespace {

// Sizes are held to this limit before they are narrowed to std::int32_t, which keeps those casts
// lossless.
constexpr std::size_t kMax32 = 2147483647;

#if defined(__MINGW_PRINTF_FORMAT)
// The formats are checked as C99 printf's (%zu among them), not msvcrt's.
__attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)))
#elif defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
bool refuse(ArgumentFault* fault, const char* id, const char* format, ...) {
    // The pointer is stored, not the characters, so an id must outlive the fault; the errorId
    // constants do. Returning false lets a check refuse and leave in one statement.
    fault->id = id;
    va_list args;
    va_start(args, format);
    formatLocaleIndependentList(fault->message, sizeof fault->message, format, args);
    va_end(args);
    return false;
}

// Pairs an input with the host's name for it so that one loop can check several. It holds a
// reference, so it must not outlive the ModuleInputs it was built from.
struct InputName {
    const InputView& view;
    const char* name;
};

// G's entry (i, j), 0-based, as the host writes it: G(i+1, j+1) or G[i, j].
void factorEntry(const CallTerms& terms, std::int64_t i, std::int64_t j, char* text,
                 std::size_t size) {
    // Widened to long long because %lld requires exactly that type, which std::int64_t need not
    // be.
    const long long row = static_cast<long long>(i), column = static_cast<long long>(j);
    if (terms.indexBase == 0)
        formatLocaleIndependent(text, size, "G[%lld, %lld]", row, column);
    else
        formatLocaleIndependent(text, size, "G(%lld, %lld)", row + 1, column + 1);
}

bool isRealDouble(const InputView& input) {
    return input.kind == InputKind::realDouble;
}

// Since columns is the product of the later dimensions, a zero anywhere in a higher-dimensional
// array is caught too.
bool isEmpty(const InputView& input) {
    return input.rows == 0 || input.columns == 0;
}

// The null test must precede the string_view, which may not be built from a null pointer with a
// length. The comparison is exact, so 'Iter' or 'iter ' does not match 'iter'.
bool isChoice(const InputView& value, const char* choice) {
    return value.kind == InputKind::text && value.rows == 1 && value.text != nullptr &&
           std::string_view(value.text, value.textLength) == choice;
}

// The options are read only when they are a struct with a Display field;
// every other value is left unread and the console shows every message.
bool readDisplay(const InputView& options, Display* display, ArgumentFault* fault,
                 const CallTerms& terms) {
    *display = Display::iter;
    if (options.kind != InputKind::structure || options.elements == 0) return true;
    // Element 1 answers for the whole array: all elements share the fields.
    const InputView* value = options.displayField;
    // Tested before the element count, so a struct array without a Display field is accepted and
    // keeps the default.
    if (value == nullptr) return true;
    if (options.elements != 1)
        return refuse(fault, errorId::badOption,
                      "The options (input 7) must be a single struct, not a struct array.");
    const struct {
        const char* name;
        Display display;
    } choices[] = {{"iter", Display::iter}, {"final", Display::final}, {"off", Display::off}};
    for (const auto& choice : choices)
        if (isChoice(*value, choice.name)) {
            *display = choice.display;
            return true;
        }
    return refuse(fault, errorId::badOption, "%s must be 'iter', 'final' or 'off'.", terms.display);
}

}  // namespace

CallTerms pythonCallTerms() {
    CallTerms terms;
    terms.table = terms.tableSubject = terms.tableOf = "C";
    terms.factor = "G";
    terms.thresh = "thresh";
    terms.gamma = "gamma";
    terms.maxIters = terms.maxItersName = "max_iters";
    terms.display = "display";
    terms.indexBase = 0;
    return terms;
}

// Inputs are judged before outputs: a call with 6 inputs and 5 outputs is told about its inputs.
bool checkCallCounts(int outputs, int inputs, ArgumentFault* fault) {
    if (inputs < kInputCount)
        return refuse(fault, errorId::tooFewInputs,
                      "Seven inputs are needed (constraints, points, G, thresh, gamma, "
                      "maxIters, and one that is not read), not %d.",
                      inputs);
    if (inputs > kInputCount)
        return refuse(fault, errorId::tooManyInputs, "Seven inputs are taken, not %d.", inputs);
    if (outputs > kMaxOutputs)
        return refuse(fault, errorId::tooManyOutputs,
                      "At most four outputs are returned (G*B, the final bounds, B, info), "
                      "not %d.",
                      outputs);
    return true;
}

// Fills `arguments` in stages, so after a false return it may be partly set and must not be used:
// terms come first, sizes and pointers before the constraint check, `ignored` last.
bool readArguments(const ModuleInputs& inputs, WorkingStorage& storage, CallArguments* arguments,
                   ArgumentFault* fault, const CallTerms& terms) {
    arguments->terms = terms;
    const InputName kTable{inputs.table, terms.table}, kFactor{inputs.factor, terms.factor},
        kThresh{inputs.thresh, terms.thresh}, kGamma{inputs.gamma, terms.gamma},
        kMaxIters{inputs.maxIters, terms.maxIters};
    // Kinds are settled first because values and dimensions are relied on below only for real
    // doubles. The points are left out, as nothing but their row count is used.
    for (const InputName& in : {kTable, kFactor, kThresh, kGamma, kMaxIters})
        if (!isRealDouble(in.view))
            return refuse(fault, errorId::notRealDouble,
                          "%s must be a real, non-sparse double array.", in.name);
    // Makes the reads of values[0] below valid. The table is not tested here: one with zero rows
    // is allowed, and runProjections then returns at once with B as the identity.
    for (const InputName& in : {kThresh, kGamma, kMaxIters})
        if (isEmpty(in.view))
            return refuse(fault, errorId::emptyInput, "%s must not be empty.", in.name);

    for (const InputName& in : {kTable, kFactor}) {
        const std::size_t dims = in.view.dimensions;
        if (dims > 2)
            return refuse(fault, errorId::notMatrix,
                          "%s must be a matrix (two dimensions), not an array of %zu "
                          "dimensions.",
                          in.name, dims);
    }

    const InputView& table = inputs.table;
    const InputView& factor = inputs.factor;
    const std::size_t tableColumns = table.columns;
    // Further columns are accepted; runProjections reads the first four.
    if (tableColumns < 4)
        return refuse(fault, errorId::tooFewColumns,
                      "%s must have at least four columns (point, point, direction, bound), "
                      "not %zu.",
                      terms.tableSubject, tableColumns);
    const std::size_t c = table.rows;
    if (c > kMax32)
        return refuse(fault, errorId::tooLarge, "%s has %zu rows; at most %zu are supported.",
                      terms.tableSubject, c, kMax32);
    const std::size_t n = inputs.points.rows;
    if (n > kMax32)
        return refuse(fault, errorId::tooLarge,
                      "Input 2 has %zu rows (points); at most %zu are supported.", n, kMax32);
    const std::size_t factorRows = factor.rows;
    // n also serves as the stride between G's columns, so a differing row count would make the
    // solver read the wrong entries.
    if (factorRows != n)
        return refuse(fault, errorId::rowMismatch,
                      "%s must have one row per point: n is the row count of input 2, %zu, and "
                      "G has %zu rows.",
                      terms.factor, n, factorRows);
    const std::size_t r = factor.columns;
    if (r == 0) return refuse(fault, errorId::noColumns, "G must have at least one column.");
    // r·r in 64 bits: r is at most the element count of an array that exists.
    if (r > kMax32 || static_cast<std::uint64_t>(r) * r > kMax32)
        return refuse(fault, errorId::tooLarge,
                      "G has %zu columns; B needs r*r entries, at most %zu.", r, kMax32);

    // Only the first element counts; a longer array is accepted and the rest of it ignored.
    const double thresh = inputs.thresh.values[0];
    const double gamma = inputs.gamma.values[0];
    const double maxIters = inputs.maxIters.values[0];
    // An infinite gamma would turn gamma / (gamma + 1) in the projections into NaN.
    if (!(std::isfinite(gamma) && gamma > 0.0))
        return refuse(fault, errorId::badGamma, "gamma must be a finite positive number, not %g.",
                      gamma);
    // NaN would pass both range comparisons in iterationLimit and reach an undefined conversion.
    // Infinities are fine, since they are clamped there: Inf becomes 2147483647.
    if (std::isnan(maxIters))
        return refuse(fault, errorId::badMaxIters, "%s must be a number, not NaN.",
                      terms.maxItersName);
    if (std::isnan(thresh))
        return refuse(fault, errorId::badThresh,
                      "thresh must be a number, not NaN (a NaN would disable the "
                      "convergence test).");
    Display display = Display::iter;
    if (!readDisplay(inputs.options, &display, fault, terms)) return false;

    // The pointers are borrowed from the host's arrays, which must stay alive and unchanged while
    // `arguments` is in use.
    arguments->table = ConstraintTable{table.values, static_cast<std::int32_t>(c)};
    arguments->G = factor.values;
    arguments->n = static_cast<std::int32_t>(n);
    arguments->r = static_cast<std::int32_t>(r);
    arguments->params = SolverParameters{thresh, gamma, iterationLimit(maxIters)};
    arguments->display = display;

    // Runs after the size checks because it indexes the table and G by these sizes.
    const ConstraintProblem problem =
        findUnsoundConstraint(arguments->table, arguments->G, arguments->n, arguments->r, storage);
    // Rows come 0-based and columns 1-based, hence the - 1 on columns alone. Table row 4, column 2
    // prints as row 5, column 2 with base 1, and as row 4, column 1 with base 0.
    const long long base = terms.indexBase;
    if (problem.fault == ConstraintFault::rowNotFinite) {
        char entry[64];
        factorEntry(terms, problem.factorRow, problem.factorColumn, entry, sizeof entry);
        return refuse(fault, errorId::badConstraint,
                      "Row %lld of %s cannot be used: its point in column %lld is row %lld of G, "
                      "and %s is not finite.",
                      static_cast<long long>(problem.row) + base, terms.tableOf,
                      problem.column - 1 + base, static_cast<long long>(problem.factorRow) + base,
                      entry);
    }
    if (problem.fault != ConstraintFault::none)
        return refuse(
            fault, errorId::badConstraint, "Row %lld of %s cannot be used: %s (column %lld).",
            static_cast<long long>(problem.row) + base, terms.tableOf,
            describeConstraintFault(problem.fault, terms.indexBase), problem.column - 1 + base);
    // Must follow the constraint check, which refuses directions that do not truncate to -1, 0 or
    // 1; findIgnoredConstraints requires that.
    arguments->ignored = findIgnoredConstraints(arguments->table);
    return true;
}

// Call it only when ignored.count is above 0, as `first` means nothing otherwise.
void describeIgnoredConstraints(const CallArguments& arguments, char* text, std::size_t size) {
    const ConstraintTable& t = arguments.table;
    // Column 3 starts after two full columns: with 10 rows and first = 4 the index is 24. The
    // 64-bit cast keeps 2 * rows from overflowing.
    const double direction =
        t.data[arguments.ignored.first + 2 * static_cast<std::int64_t>(t.rows)];
    // Stays empty for a single ignored row; a count of 3 gives " (and 2 more)".
    char more[48] = "";
    if (arguments.ignored.count > 1)
        formatLocaleIndependent(more, sizeof more, " (and %lld more)",
                                static_cast<long long>(arguments.ignored.count - 1));
    formatLocaleIndependent(
        text, size,
        "Row %lld of %s%s has direction %g, which truncates to 0: such a "
        "constraint is ignored. Use 1 for similar points, -1 for dissimilar "
        "ones.",
        static_cast<long long>(arguments.ignored.first) + arguments.terms.indexBase,
        arguments.terms.tableOf, more, direction);
}

void describeNonFiniteResult(const CallArguments& arguments, char* text, std::size_t size) {
    // Declaring n as 64-bit first makes the product 64-bit as well, as n * r can exceed 32 bits.
    const std::int64_t n = arguments.n, count = n * arguments.r;
    // Scans down the columns, so k = 7 with n = 5 is row 2, column 1. With n = 0 the loop never
    // runs, and k % n cannot divide by zero.
    for (std::int64_t k = 0; k < count; ++k)
        if (!std::isfinite(arguments.G[k])) {
            char entry[64];
            factorEntry(arguments.terms, k % n, k / n, entry, sizeof entry);
            formatLocaleIndependent(
                text, size,
                "The result holds values that are not finite (Inf or NaN): G holds non-finite "
                "values (the first is %s, in a row no constraint uses), and they pass into G*B.",
                entry);
            return;
        }
    // Reached only when every entry of G is finite, which leaves the projections themselves as the
    // source.
    formatLocaleIndependent(text, size, "%s",
                            "The result holds values that are not finite (Inf or NaN): the "
                            "projections broke down numerically.");
}

}  // namespace kelvara
