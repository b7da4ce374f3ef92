// The module's call on views alone, as any host describes its inputs: every
// refusal of the shared table with kelvara_mex's identifier and text, the
// options' Display, what the arguments point at, and the run sequence against
// the solver's own run.
#include "solver/module_call.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "solver/module_run.h"
#include "tests/support/refusal_table.h"
#include "tests/support/test_support.h"

namespace kelvara {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using testing::Problem;

// Views of a call and the storage they point into.
struct ViewedCall {
    ModuleInputs inputs;
    // By default the counts of a valid call; the "nlhs" and "nrhs" changes overwrite them.
    int outputs = 2, inputCount = kInputCount;
    std::deque<std::vector<double>> arrays;  // a deque: a view's values never move
    // Owns the characters that displayField.text points to.
    std::string displayText;
    InputView displayField;

    // Takes over the values, column-major, and returns a view of them. The caller must pass rows *
    // columns values, as the size is not compared. Earlier views stay valid when more arrays are
    // added.
    InputView matrix(std::vector<double> values, std::size_t rows, std::size_t columns) {
        arrays.push_back(std::move(values));
        InputView view;
        view.kind = InputKind::realDouble;
        view.rows = rows;
        view.columns = columns;
        view.values = arrays.back().data();
        return view;
    }
    // Makes the options a single struct whose Display field is one row of text. It replaces the
    // whole options view, so a case that wants a flawed struct calls this first and then spoils
    // one member.
    void setDisplay(const std::string& text) {
        displayText = text;
        displayField = InputView{};
        displayField.kind = InputKind::text;
        displayField.rows = 1;
        displayField.columns = text.size();
        displayField.text = displayText.data();
        // The length comes from the string object, not from a search for a NUL, so "off\0" counts
        // as 4 characters.
        displayField.textLength = displayText.size();
        inputs.options = InputView{};
        inputs.options.kind = InputKind::structure;
        inputs.options.elements = 1;
        inputs.options.displayField = &displayField;
    }
};

// The views point to copies of the problem's values, so the problem itself may be a temporary.
ViewedCall viewsOf(const Problem& p) {
    ViewedCall call;
    call.inputs.table = call.matrix(p.table, p.c(), 4);
    // Zeros will do, because only the number of points matters to these tests.
    call.inputs.points = call.matrix(std::vector<double>(p.n), p.n, 1);
    call.inputs.factor = call.matrix(p.G, p.n, p.r);
    call.inputs.thresh = call.matrix({p.thresh}, 1, 1);
    call.inputs.gamma = call.matrix({p.gamma}, 1, 1);
    call.inputs.maxIters = call.matrix({p.maxIters}, 1, 1);
    // A 0-by-0 double stands for options that were not given; the Display tests expect `iter` for
    // it.
    call.inputs.options = call.matrix({}, 0, 0);
    return call;
}

// `k` is the input's position counted from 1, as the refusal table gives it: 3 is the factor. It
// must lie in 1 to 7. The reference lets callers replace the view in place.
InputView& slot(ModuleInputs& inputs, std::size_t k) {
    InputView* slots[] = {&inputs.table, &inputs.points,   &inputs.factor, &inputs.thresh,
                          &inputs.gamma, &inputs.maxIters, &inputs.options};
    return *slots[k - 1];
}

// A host's class or kind as the checks see it; its size kept.
InputKind kindOf(const std::string& name) {
    if (name == "complex") return InputKind::complexDouble;
    if (name == "sparse") return InputKind::sparseDouble;
    if (name == "char") return InputKind::text;
    return InputKind::other;  // single, integers, logical, cell
}

// The input's values with rows or columns cut or zero ones added.
std::vector<double> resized(const InputView& old, std::size_t rows, std::size_t columns) {
    // The source is indexed with the old row count and the result with the new one. Growing the
    // 2-by-2 values 1, 2, 3, 4 to three rows gives 1, 2, 0, 3, 4, 0; copying the run as it stands
    // would shift the second column.
    std::vector<double> values(rows * columns, 0.0);
    for (std::size_t j = 0; j < columns && j < old.columns; ++j)
        for (std::size_t i = 0; i < rows && i < old.rows; ++i)
            values[i + j * rows] = old.values[i + j * old.rows];
    return values;
}

// The valid call with a refusal case's changes made, as views.
ViewedCall viewsFor(const testing::RefusalCase& refusal) {
    // Works in two passes. Changes to numbers are made to the problem first, then the views are
    // built, and changes of kind, shape or count are made to the views. In each change w[0] names
    // it and the rest are its operands.
    Problem p;
    const double n = static_cast<double>(p.n);
    for (const auto& w : refusal.changes) {
        if (w[0] == "append") {
            std::vector<double> table;
            // The table is column-major, so a new row means one value after each column, not four
            // at the end. With 4 rows, the 16 values become 20 and the new ones land at indices 4,
            // 9, 14 and 19.
            for (std::size_t col = 0; col < 4; ++col) {
                table.insert(table.end(), p.table.begin() + col * p.c(),
                             p.table.begin() + (col + 1) * p.c());
                table.push_back(testing::caseNumber(w[1 + col], n));
            }
            p.table = table;
        } else if (w[0] == "gset") {
            // Row and column count from 1, and "end" means the last column. With n = 6, row 2 and
            // column 3 give index 1 + 2 * 6 = 13.
            const std::size_t j = w[2] == "end" ? p.r : std::stoul(w[2]);
            p.G[(std::stoul(w[1]) - 1) + (j - 1) * p.n] = testing::caseNumber(w[3], n);
        } else if (w[0] == "gcopy") {
            // Copies row w[1] over row w[2] in all r columns, so the two points become equal.
            for (std::size_t k = 0; k < p.r; ++k)
                p.G[(std::stoul(w[2]) - 1) + k * p.n] = p.G[(std::stoul(w[1]) - 1) + k * p.n];
        } else if (w[0] == "value") {
            (w[1] == "4"   ? p.thresh
             : w[1] == "5" ? p.gamma
                           : p.maxIters) = testing::caseNumber(w[2], n);
        }
    }
    // Built only now because "append" changes the table's row count, which the view records.
    ViewedCall call = viewsOf(p);
    for (const auto& w : refusal.changes) {
        // Already made to the problem in the first loop.
        if (w[0] == "append" || w[0] == "gset" || w[0] == "gcopy" || w[0] == "value") continue;
        // Comes before the operand is read as a number, since here it is a text and std::stoul
        // would throw.
        if (w[0] == "display") {
            call.setDisplay(w.at(1));
            continue;
        }
        const std::size_t k = std::stoul(w.at(1));
        if (w[0] == "nrhs") {
            // For "nrhs" and "nlhs", k is the count itself and not an input's position.
            call.inputCount = static_cast<int>(k);
        } else if (w[0] == "nlhs") {
            call.outputs = static_cast<int>(k);
        } else if (w[0] == "class") {
            InputView& view = slot(call.inputs, k);
            view.kind = kindOf(w.at(2));
            // With the values gone, the refusal has to come from the kind alone; a check that read
            // a value would go through a null pointer.
            view.values = nullptr;
        } else if (w[0] == "empty") {
            const std::size_t rows = std::stoul(w[2]), columns = std::stoul(w[3]);
            slot(call.inputs, k) = call.matrix(std::vector<double>(rows * columns), rows, columns);
        } else if (w[0] == "columns" || w[0] == "rows") {
            // A copy of the view, since the slot is about to be overwritten. The values it points
            // to stay in call.arrays.
            const InputView old = slot(call.inputs, k);
            const long change = std::stol(w[2]);
            // For "rows" the operand is a difference, for "columns" the new count itself. With 6
            // rows, -1 gives 5: the negative number wraps in unsigned arithmetic and the sum comes
            // out right.
            const std::size_t rows = w[0] == "rows" ? old.rows + change : old.rows;
            const std::size_t columns = w[0] == "columns" ? change : old.columns;
            slot(call.inputs, k) = call.matrix(resized(old, rows, columns), rows, columns);
        } else if (w[0] == "pages") {
            const InputView old = slot(call.inputs, k);
            std::vector<double> values(old.values, old.values + old.rows * old.columns);
            // Repeats the values as a second page. The view counts the columns of both pages, so a
            // 6-by-3 matrix becomes 6 by 6 with dimensions 3, and rows times columns still matches
            // the values.
            values.insert(values.end(), values.begin(), values.end());
            InputView view = call.matrix(values, old.rows, 2 * old.columns);
            view.dimensions = 3;
            slot(call.inputs, k) = view;
        } else if (w[0] == "huge") {
            // Only its shape: the checks refuse it before reading a value.
            InputView view;
            view.kind = InputKind::realDouble;
            view.rows = std::stoul(w[2]);
            view.columns = std::stoul(w[3]);
            slot(call.inputs, k) = view;
        } else {
            // Fails the test on a word not handled here; otherwise the case would run without its
            // change.
            ADD_FAILURE() << "unknown change " << w[0];
        }
    }
    return call;
}

// The counts are checked first, and && keeps readArguments from running after they fail, so
// `fault` still describes the count. `arguments` may be used only when this returns true.
bool check(const ViewedCall& call, CallArguments* arguments, ArgumentFault* fault,
           const CallTerms& terms = CallTerms()) {
    return checkCallCounts(call.outputs, call.inputCount, fault) &&
           readArguments(call.inputs, heapWorkingStorage(), arguments, fault, terms);
}

TEST(ModuleCall, EachRefusalOfTheSharedTableFromViewsAlone) {
    const Problem p;
    for (const testing::RefusalCase& refusal : testing::readRefusals(KELVARA_REFUSALS_FILE)) {
        SCOPED_TRACE(refusal.name);
        const ViewedCall call = viewsFor(refusal);
        CallArguments arguments{};
        ArgumentFault fault{};
        // An assertion that stops the test, since without a refusal `fault` has nothing to
        // compare.
        ASSERT_FALSE(check(call, &arguments, &fault));
        EXPECT_EQ(std::string(fault.id), refusal.id);
        // The sizes filled into the expected text are those of the unchanged problem `p`, not of
        // the changed call.
        const std::string text =
            testing::expandText(refusal.text, static_cast<long long>(p.n),
                                static_cast<long long>(p.r), static_cast<long long>(p.c()));
        EXPECT_NE(std::string(fault.message).find(text), std::string::npos) << fault.message;
    }
}

TEST(ModuleCall, TheArgumentsPointIntoTheViews) {
    Problem p;
    // The limit is truncated toward zero, so 7 is expected below.
    p.maxIters = 7.9;
    // Directions are in the third column, so index 2 * c + 1 is row 2 and 2 * c + 3 is row 4. Both
    // truncate to 0, which gives the expected count of 2 and, counted from 0, the first ignored
    // row 1.
    p.table[2 * p.c() + 1] = 0.5;  // row 2's direction truncates to 0
    p.table[2 * p.c() + 3] = -0.25;
    const ViewedCall call = viewsOf(p);
    CallArguments arguments{};
    ArgumentFault fault{};
    ASSERT_TRUE(check(call, &arguments, &fault)) << fault.message;
    // Comparing addresses shows that the values are used in place and not copied.
    EXPECT_EQ(arguments.table.data, call.inputs.table.values);
    EXPECT_EQ(arguments.table.rows, 4);
    EXPECT_EQ(arguments.G, call.inputs.factor.values);
    EXPECT_EQ(arguments.n, 6);
    EXPECT_EQ(arguments.r, 3);
    EXPECT_EQ(arguments.params.thresh, p.thresh);
    EXPECT_EQ(arguments.params.gamma, p.gamma);
    EXPECT_EQ(arguments.params.maxIters, 7);
    EXPECT_EQ(arguments.display, Display::iter);
    EXPECT_EQ(arguments.ignored.first, 1);
    EXPECT_EQ(arguments.ignored.count, 2);
}

// What no check reads may be left out: n is the points' row count whatever
// they are, and an input that is no real double says nothing of its shape.
TEST(ModuleCall, ReadsOnlyTheKindAndRowsOfWhatIsNoRealDouble) {
    const Problem p;
    ViewedCall call = viewsOf(p);
    // Leaves only the row count set: neither a kind nor values are given for the points.
    call.inputs.points = InputView{};
    call.inputs.points.rows = p.n;
    CallArguments arguments{};
    ArgumentFault fault{};
    EXPECT_TRUE(check(call, &arguments, &fault)) << fault.message;

    call.inputs.factor = InputView{};
    call.inputs.factor.kind = InputKind::sparseDouble;
    // A wrong number of dimensions on top of the wrong kind: the id expected below shows that the
    // kind is judged first.
    call.inputs.factor.dimensions = 5;
    ASSERT_FALSE(check(call, &arguments, &fault));
    EXPECT_STREQ(fault.id, errorId::notRealDouble);
}

struct DisplayCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(ViewedCall&);
    Display display;      // when taken
    const char* refusal;  // a part of the message, or null when taken
};

TEST(ModuleCall, TheDisplayOptionFromItsView) {
    const DisplayCase cases[] = {
        {"no struct", [](ViewedCall&) {}, Display::iter, nullptr},
        {"'iter'", [](ViewedCall& c) { c.setDisplay("iter"); }, Display::iter, nullptr},
        {"'final'", [](ViewedCall& c) { c.setDisplay("final"); }, Display::final, nullptr},
        {"'off'", [](ViewedCall& c) { c.setDisplay("off"); }, Display::off, nullptr},
        {"a struct without Display",
         [](ViewedCall& c) {
             c.setDisplay("off");
             // The struct itself stays valid; only its field is gone.
             c.inputs.options.displayField = nullptr;
         },
         Display::iter, nullptr},
        {"an empty struct array, whose field is not read",
         [](ViewedCall& c) {
             // A word that would be refused if it were read, so acceptance shows that the field
             // was skipped.
             c.setDisplay("bad");
             c.inputs.options.elements = 0;
         },
         Display::iter, nullptr},
        {"a struct array",
         [](ViewedCall& c) {
             // The word is valid, which leaves the element count as the only reason to refuse.
             c.setDisplay("off");
             c.inputs.options.elements = 2;
         },
         Display::iter, "must be a single struct, not a struct array."},
        {"another case", [](ViewedCall& c) { c.setDisplay("Off"); }, Display::iter,
         "The Display option (a field of input 7) must be 'iter', 'final' or 'off'."},
        {"a prefix", [](ViewedCall& c) { c.setDisplay("of"); }, Display::iter, "'off'"},
        {"a NUL after the word", [](ViewedCall& c) { c.setDisplay(std::string("off\0", 4)); },
         Display::iter, "'off'"},
        {"a text too long for its characters",
         [](ViewedCall& c) {
             c.setDisplay("iteration");
             // The length stays 9, longer than any accepted word, so the text must be refused by
             // its length before a character is read.
             c.displayField.text = nullptr;
         },
         Display::iter, "'off'"},
        {"a column of text",
         [](ViewedCall& c) {
             c.setDisplay("off");
             // The characters still spell a valid word; only the shape is wrong.
             c.displayField.rows = 3;
         },
         Display::iter, "'off'"},
        {"a number",
         [](ViewedCall& c) {
             c.setDisplay("off");
             c.displayField.kind = InputKind::realDouble;
         },
         Display::iter, "'off'"},
    };
    for (const DisplayCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Fresh views for each case, so no change carries over to the next.
        ViewedCall call = viewsOf(Problem());
        k.change(call);
        CallArguments arguments{};
        ArgumentFault fault{};
        const bool taken = check(call, &arguments, &fault);
        // A case without a refusal text must be accepted and one with it refused. Stopping here
        // keeps the checks below from reading a result that was not filled in.
        ASSERT_EQ(taken, k.refusal == nullptr) << fault.message;
        if (taken) {
            EXPECT_EQ(arguments.display, k.display);
        } else {
            EXPECT_STREQ(fault.id, errorId::badOption);
            EXPECT_NE(std::string(fault.message).find(k.refusal), std::string::npos)
                << fault.message;
        }
    }
}

// Each host's words: kelvara_mex's inputs by position from 1, Python's by name from 0.
TEST(ModuleCall, RefusalsAndWarningsInEachHostsTerms) {
    Problem p;
    // Index 0 + 2 * 6 = 12 is the first row of the third column.
    p.G[0 + 2 * p.n] = kInf;  // G(1, 3): row 1 is used by constraint 1
    const ViewedCall call = viewsOf(p);
    const struct {
        CallTerms terms;
        const char* text;
    } cases[] = {
        {CallTerms(),
         "Row 1 of the constraint table cannot be used: its point in column 1 is row 1 of G, "
         "and G(1, 3) is not finite."},
        {pythonCallTerms(),
         "Row 0 of C cannot be used: its point in column 0 is row 0 of G, and G[0, 2] is not "
         "finite."},
    };
    for (const auto& k : cases) {
        CallArguments arguments{};
        ArgumentFault fault{};
        ASSERT_FALSE(check(call, &arguments, &fault, k.terms));
        EXPECT_STREQ(fault.id, errorId::badConstraint);
        // The whole message is compared here, so any change of wording shows; the warnings below
        // are only searched for a part.
        EXPECT_STREQ(fault.message, k.text);
    }

    Problem q;
    // Index 5 + 1 * 6 = 11. As no constraint uses that row, the call is accepted and the value is
    // left to the warning.
    q.G[5 + 1 * q.n] = kNaN;                    // G(6, 2): no constraint uses row 6
    // Column by column, two rows each: first points 1 and 3, second points 2 and 4, directions 1
    // and -0.5, bounds 0.25 and 40.
    q.table = {1, 3, 2, 4, 1, -0.5, 0.25, 40};  // rows 1–2 and 3–4, the second ignored
    const ViewedCall used = viewsOf(q);
    const struct {
        CallTerms terms;
        const char* ignored;
        const char* nonFinite;
    } warnings[] = {
        {CallTerms(),
         "Row 2 of the constraint table has direction -0.5, which truncates to 0: such a "
         "constraint is ignored.",
         "the first is G(6, 2), in a row no constraint uses"},
        {pythonCallTerms(), "Row 1 of C has direction -0.5, which truncates to 0",
         "the first is G[5, 1], in a row no constraint uses"},
    };
    for (const auto& k : warnings) {
        CallArguments arguments{};
        ArgumentFault fault{};
        ASSERT_TRUE(check(used, &arguments, &fault, k.terms)) << fault.message;
        char text[kWarningLength];
        describeIgnoredConstraints(arguments, text, sizeof text);
        EXPECT_NE(std::string(text).find(k.ignored), std::string::npos) << text;
        // Reuses the buffer, so the first text has to be checked before this call.
        describeNonFiniteResult(arguments, text, sizeof text);
        EXPECT_NE(std::string(text).find(k.nonFinite), std::string::npos) << text;
    }
}

// The sequence gives the solver's bits and text, hands back storage before
// G·B's is asked for, and tells which outputs hold only finite values.
TEST(ModuleRun, TheSolversRunThenTheTimingThenGB) {
    struct RunCase {
        const char* name;
        std::size_t infiniteEntry;  // of G, in a row no constraint uses; past G: none
        bool finiteProduct;
    } cases[] = {{"finite", 1000, true}, {"G(6, 2) infinite", 5 + 6, false}};
    for (const RunCase& k : cases) {
        SCOPED_TRACE(k.name);
        Problem p;
        // Constrains points 1 and 2 and points 3 and 4, which leaves row 6 out of the projections.
        // An infinity there can reach G·B but not B or the bounds, hence the differing flags
        // expected below.
        p.table = {1, 3, 2, 4, 1, -1, 0.5, 40};
        if (k.infiniteEntry < p.G.size()) p.G[k.infiniteEntry] = kInf;
        const ViewedCall call = viewsOf(p);
        CallArguments in{};
        ArgumentFault fault{};
        ASSERT_TRUE(check(call, &in, &fault)) << fault.message;

        std::vector<double> B(p.r * p.r), bhat(p.c()), GB(p.n * p.r);
        testing::CapturingSink sink;
        std::vector<std::string> order;
        // The storage for G·B is handed over by a callback and not as a pointer, so the test can
        // record when it is asked for.
        const ModuleRun run = runModule(
            in, sink, std::chrono::steady_clock::now(), heapWorkingStorage(), B.data(), bhat.data(),
            [&order] { order.push_back("afterProjections"); },
            [&order, &GB] {
                order.push_back("productStorage");
                return GB.data();
            });

        // The reference is a run on the same numbers without the views; the last parameter, 1000,
        // is its iteration limit.
        const testing::CoreRun core =
            testing::runCore(p.table.data(), static_cast<std::int32_t>(p.c()), p.G.data(),
                             static_cast<std::int32_t>(p.n), static_cast<std::int32_t>(p.r),
                             {p.thresh, p.gamma, 1000});
        EXPECT_TRUE(testing::sameBits(B, core.B));
        EXPECT_TRUE(testing::sameBits(bhat, core.bhat));
        // With an infinite entry in G the product may hold NaN, which is unequal to itself, so
        // comparing with == would not do.
        EXPECT_TRUE(testing::sameBits(GB, core.GB));
        EXPECT_EQ(run.result.projections, core.result.projections);
        // The measured time differs from run to run, so its line is removed before the comparison
        // and looked for separately.
        EXPECT_EQ(testing::withoutTiming(sink.text()), core.text);
        EXPECT_NE(sink.text().find("total time taken in C++ =  "), std::string::npos);
        EXPECT_EQ(order, (std::vector<std::string>{"afterProjections", "productStorage"}));
        EXPECT_EQ(run.finiteProduct, k.finiteProduct);
        EXPECT_TRUE(run.finiteBounds);
        EXPECT_TRUE(run.finiteFactor);
        EXPECT_GE(run.seconds, 0.0);
    }
}

}  // namespace
}  // namespace kelvara
