// The gateway on our host layer: how inputs are bound, what the outputs and the
// console show, and that working storage always goes back.
#include <cmath>
#include <regex>

#include "gateway/argument_checks.h"
#include "gateway/host_adapters.h"
#include "gateway_support.h"

namespace kelvara::gatewaytest {
namespace {

using host::ClassId;
using host::Event;

// Input 2 is read only for its row count, input 7 not at all, and columns of the
// table past the fourth are ignored: each variant must give the core's own
// answer, bit for bit, with the core's text.
TEST_F(GatewayTest, InputsAreBoundAsTheCoreReadsThem) {
    const Problem p;
    const auto want = solveWithCore(p, static_cast<std::int32_t>(p.maxIters));

    struct Variant {
        const char* name;
        void (*change)(Inputs&, const Problem&);
    };
    const Variant variants[] = {
        {"as given", [](Inputs&, const Problem&) {}},
        {"input 2 with five columns",
         [](Inputs& in, const Problem& q) {
             in.slots[1] = host::createMatrix(q.n, 5, std::vector<double>(q.n * 5, 7.0));
         }},
        {"input 2 with no columns",
         [](Inputs& in, const Problem& q) { in.slots[1] = host::createMatrix(q.n, 0, {}); }},
        {"input 2 of class int8, complex",
         [](Inputs& in, const Problem& q) {
             in.slots[1] = host::createArray(ClassId::int8Class, {q.n, 2}, true);
         }},
        {"input 2 sparse logical",
         [](Inputs& in, const Problem& q) {
             in.slots[1] = host::createArray(ClassId::logicalClass, {q.n, 3}, false, true);
         }},
        {"input 2 of three dims",
         [](Inputs& in, const Problem& q) {
             in.slots[1] = host::createArray(ClassId::doubleClass, {q.n, 2, 4});
         }},
        {"input 7 a char row",
         [](Inputs& in, const Problem&) {
             in.slots[6] = host::createArray(ClassId::charClass, {1, 9});
         }},
        {"input 7 a sparse complex matrix",
         [](Inputs& in, const Problem&) {
             in.slots[6] = host::createArray(ClassId::doubleClass, {40, 40}, true, true);
         }},
        {"input 7 a uint64 array with no data",
         [](Inputs& in, const Problem&) {
             in.slots[6] = host::createShapeOnly(ClassId::uint64Class, {3, 0, 2});
         }},
        {"input 7 a struct without Display",
         [](Inputs& in, const Problem&) {
             mxArray* s = host::createStruct({"display", "MaxIter"});
             host::setField(s, "display", host::createString("off"));
             in.slots[6] = s;
         }},
        {"input 7 an empty struct array with a Display field",
         [](Inputs& in, const Problem&) {
             in.slots[6] = host::createStruct({"Display"}, {0, 0});
         }},
        {"input 7 a struct with Display 'iter' and other fields",
         [](Inputs& in, const Problem&) {
             mxArray* s = host::createStruct({"Tol", "Display"});
             host::setField(s, "Display", host::createString("iter"));
             host::setField(s, "Tol", host::createString("junk"));
             in.slots[6] = s;
         }},
        {"table with two extra columns of junk",
         [](Inputs& in, const Problem& q) {
             std::vector<double> wide(q.table);
             for (std::size_t k = 0; k < 2 * q.c(); ++k) wide.push_back(k % 2 ? -1e300 : 0.0 / 0.0);
             in.slots[0] = host::createMatrix(q.c(), 6, wide);
         }},
        {"scalars given as longer arrays: only the first element counts",
         [](Inputs& in, const Problem& q) {
             in.slots[3] = host::createMatrix(1, 3, {q.thresh, 99.0, -5.0});
             in.slots[4] = host::createMatrix(2, 1, {q.gamma, 0.0});
             in.slots[5] = host::createMatrix(1, 2, {q.maxIters, 0.0 / 0.0});
         }},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        host::reset();
        Inputs in = makeInputs(p);
        v.change(in, p);
        const host::CallOutcome out = callGateway(2, in.slots);
        ASSERT_FALSE(out.errored) << out.errorId << ": " << out.errorMessage;
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), want.GB));
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[1]), want.bhat));
        EXPECT_EQ(host::dimsOf(out.outputs[0]), (std::vector<std::size_t>{p.n, p.r}));
        EXPECT_EQ(host::dimsOf(out.outputs[1]), (std::vector<std::size_t>{p.c(), 1}));
        EXPECT_EQ(withoutTiming(host::consoleText()), want.text);
    }
}

// maxIters goes toward zero and saturates at the 32-bit limits; NaN is refused
// elsewhere. Values that cannot be run to the end are checked on the conversion.
TEST(IterationLimit, TruncatesTowardZeroAndSaturates) {
    const struct {
        double value;
        std::int32_t limit;
    } cases[] = {
        {2.9, 2},
        {-0.5, 0},
        {-0.0, 0},
        {0.999, 0},
        {-2.9, -2},
        {7.0, 7},
        {2147483646.9, 2147483646},
        {2147483647.0, 2147483647},
        {2147483648.0, 2147483647},
        {1e300, 2147483647},
        {1.0 / 0.0, 2147483647},
        {-2147483648.0, -2147483647 - 1},
        {-2147483648.5, -2147483647 - 1},
        {-2147483649.0, -2147483647 - 1},
        {-1.0 / 0.0, -2147483647 - 1},
    };
    for (const auto& k : cases) EXPECT_EQ(iterationLimit(k.value), k.limit) << k.value;
}

// With one constraint every projection ends a sweep; thresh < 0 never stops the
// run, so it stops exactly when iter reaches maxIters.
TEST_F(GatewayTest, MaxItersIsTruncatedBeforeTheRun) {
    Problem p;
    p.table = {1, 2, 1, 0.5};
    p.thresh = -1.0;
    const struct {
        double given;
        std::int32_t asRun;
        const char* stop;
    } cases[] = {{2.9, 2, "iter: 2\n"}, {-0.5, 0, "iter: 0\n"}, {3.0, 3, "iter: 3\n"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.given);
        host::reset();
        p.maxIters = k.given;
        const auto want = solveWithCore(p, k.asRun);
        const host::CallOutcome out = callGateway(3, makeInputs(p).slots);
        ASSERT_FALSE(out.errored) << out.errorMessage;
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), want.GB));
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[2]), want.B));
        const std::string text = withoutTiming(host::consoleText());
        EXPECT_EQ(text, want.text);
        EXPECT_NE(text.find(k.stop), std::string::npos) << text;
    }
}

// A table that every pair already meets leaves B the identity, so output 1 is G
// itself, exactly, and output 3 the identity.
TEST_F(GatewayTest, OutputOneIsGExactlyWhenBNeverChanges) {
    Problem p;
    // Bounds far beyond (+1) or far below (-1) the pairs' squared distances.
    p.table = {1, 3, 5, 2, 2, 4, 6, 6, 1, -1, 1, -1, 1e6, 1e-6, 1e6, 1e-6};
    const host::CallOutcome out = callGateway(3, makeInputs(p).slots);
    ASSERT_FALSE(out.errored) << out.errorMessage;
    EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), p.G));
    EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[2]), {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_NE(host::consoleText().find("iter: 3\n"), std::string::npos);  // one sweep, c - 1
}

// Progress lines each followed by a "drawnow;", then the stop message, then the
// timing message, and nothing else.
TEST_F(GatewayTest, ConsoleShowsProgressThenStopThenTiming) {
    Problem p;
    p.table = {1, 3, 2, 4, 1, -1, 0.5, 40};  // pairs (1, 2) and (3, 4)
    p.thresh = -1.0;                         // only the limit stops it
    p.maxIters = 60000;
    const host::CallOutcome out = callGateway(1, makeInputs(p).slots);
    ASSERT_FALSE(out.errored) << out.errorMessage;

    const std::regex progress25("itml iter: 25000 of 60000, conv = [0-9]+\\.[0-9]{12}\n");
    const std::regex progress50("itml iter: 50000 of 60000, conv = [0-9]+\\.[0-9]{12}\n");
    const std::regex stop(
        "itml converged to tol: [0-9]+\\.[0-9]{6}, iter: 60001\n");  // the first sweep end past the
                                                                     // limit
    const std::regex timing("total time taken in C\\+\\+ =  [0-9]+\\.[0-9]{4}\n");
    const std::vector<Event>& ev = host::events();
    ASSERT_EQ(ev.size(), 6u);
    const Event::Kind print = Event::Kind::print, eval = Event::Kind::eval;
    EXPECT_EQ(ev[0].kind, print);
    EXPECT_TRUE(std::regex_match(ev[0].text, progress25)) << ev[0].text;
    EXPECT_EQ(ev[1].kind, eval);
    EXPECT_EQ(ev[1].text, "drawnow;");
    EXPECT_EQ(ev[2].kind, print);
    EXPECT_TRUE(std::regex_match(ev[2].text, progress50)) << ev[2].text;
    EXPECT_EQ(ev[3].kind, eval);
    EXPECT_EQ(ev[3].text, "drawnow;");
    EXPECT_EQ(ev[4].kind, print);
    EXPECT_TRUE(std::regex_match(ev[4].text, stop)) << ev[4].text;
    EXPECT_EQ(ev[5].kind, print);
    EXPECT_TRUE(std::regex_match(ev[5].text, timing)) << ev[5].text;
    expectStorageBalanced(out);
}

// Text from the solver reaches the console as text, never as a format: a '%' in
// it would otherwise be read as a conversion.
TEST_F(GatewayTest, ProgressTextIsNotUsedAsAFormat) {
    HostProgressSink sink;
    sink.write("100% done %s %n\n");
    sink.refresh();
    ASSERT_EQ(host::events().size(), 2u);
    EXPECT_EQ(host::events()[0].text, "100% done %s %n\n");
    EXPECT_EQ(host::events()[1].text, "drawnow;");
}

// One output, two or three: each slot asked for is filled, no other array is
// created, and G·B, the bounds and B agree with the core and with each other.
TEST_F(GatewayTest, OutputsFollowTheNumberRequested) {
    const Problem p;
    const auto want = solveWithCore(p, static_cast<std::int32_t>(p.maxIters));
    for (int nlhs : {0, 1, 2, 3}) {
        SCOPED_TRACE(nlhs);
        host::reset();
        const Inputs in = makeInputs(p);
        const std::size_t arraysBefore = host::liveArrays();
        const host::CallOutcome out = callGateway(nlhs, in.slots);
        ASSERT_FALSE(out.errored) << out.errorMessage;
        const std::size_t filled = nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1;
        ASSERT_EQ(out.outputs.size(), filled);
        EXPECT_FALSE(out.slotOverrun);
        EXPECT_EQ(host::liveArrays(), arraysBefore + filled);
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), want.GB));
        if (nlhs >= 2) {
            EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[1]), want.bhat));
        }
        if (nlhs >= 3) {
            const std::vector<double> B = host::valuesOf(out.outputs[2]);
            EXPECT_TRUE(sameBits(B, want.B));
            EXPECT_EQ(host::dimsOf(out.outputs[2]), (std::vector<std::size_t>{p.r, p.r}));
            for (std::size_t col = 1; col < p.r; ++col)
                for (std::size_t row = 0; row < col; ++row) EXPECT_EQ(B[row + col * p.r], 0.0);
            EXPECT_NE(B[0], 1.0);  // the problem does change B
            // New points map with x·B: the points of G map onto output 1.
            std::vector<double> mapped(p.n * p.r);
            multiplyMatrices(p.G.data(), B.data(), mapped.data(), 6, 3, 3);
            EXPECT_TRUE(sameBits(mapped, host::valuesOf(out.outputs[0])));
        }
        expectStorageBalanced(out);
    }
}

mxArray* displayOption(const char* mode) {
    mxArray* s = host::createStruct({"Display"});
    host::setField(s, "Display", host::createString(mode));
    return s;
}

// Display 'final' keeps only the stop and timing messages, 'off' prints nothing;
// both still refresh the display at every progress period, and neither changes
// a bit of the results.
TEST_F(GatewayTest, DisplayChoosesTheMessagesNotTheResults) {
    Problem p;
    p.table = {1, 3, 2, 4, 1, -1, 0.5, 40};
    p.thresh = -1.0;
    p.maxIters = 60000;
    const auto want = solveWithCore(p, 60000);
    const struct {
        const char* mode;
        bool progress, stop;
    } cases[] = {{"iter", true, true}, {"final", false, true}, {"off", false, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.mode);
        host::reset();
        Inputs in = makeInputs(p);
        in.slots[6] = displayOption(k.mode);
        const host::CallOutcome out = callGateway(3, in.slots);
        ASSERT_FALSE(out.errored) << out.errorMessage;
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), want.GB));
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[1]), want.bhat));
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[2]), want.B));

        std::vector<std::string> seen;
        for (const Event& e : host::events())
            seen.push_back(e.kind == Event::Kind::eval              ? "eval"
                           : e.text.rfind("itml iter:", 0) == 0     ? "progress"
                           : e.text.rfind("itml converged", 0) == 0 ? "stop"
                           : e.text.rfind("total time", 0) == 0     ? "timing"
                                                                    : "other: " + e.text);
        std::vector<std::string> expected;
        for (int line = 0; line < 2; ++line) {
            if (k.progress) expected.push_back("progress");
            expected.push_back("eval");
        }
        if (k.stop) expected.insert(expected.end(), {"stop", "timing"});
        EXPECT_EQ(seen, expected);
        if (k.stop) {
            EXPECT_NE(host::consoleText().find(want.text.substr(want.text.find("itml converged"))),
                      std::string::npos);
        }
        expectStorageBalanced(out);
    }
}

// The fourth output accounts for the run: counts, the last convergence value and
// which stop test fired, for each of the three; the first three outputs and the
// console are those of a call without it.
TEST_F(GatewayTest, InfoTellsHowTheRunStopped) {
    const double nan = std::nan("");
    const struct {
        const char* name;
        std::vector<double> table;
        double thresh, maxIters;
        const char* stoppedBy;
        double projections;  // for c = 4 or c = 2
        bool convComputed;
    } cases[] = {
        {"threshold", Problem().table, 1e-3, 1000, "threshold", -1, true},
        {"every pair already met",
         {1, 3, 5, 2, 2, 4, 6, 6, 1, -1, 1, -1, 1e6, 1e-6, 1e6, 1e-6},
         1e-3,
         1000,
         "noChange",
         4,
         false},
        {"iteration limit", {1, 3, 2, 4, 1, -1, 0.5, 40}, -1.0, 9, "iterationLimit", 10, true},
        {"limit below one sweep", Problem().table, -1.0, 2, "iterationLimit", 4, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        host::reset();
        Problem p;
        p.table = k.table;
        p.thresh = k.thresh;
        p.maxIters = k.maxIters;
        const auto want = solveWithCore(p, static_cast<std::int32_t>(k.maxIters));
        const host::CallOutcome out = callGateway(4, makeInputs(p).slots);
        ASSERT_FALSE(out.errored) << out.errorMessage;
        ASSERT_EQ(out.outputs.size(), 4u);
        EXPECT_FALSE(out.slotOverrun);
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), want.GB));
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[1]), want.bhat));
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[2]), want.B));
        EXPECT_EQ(withoutTiming(host::consoleText()), want.text);

        const mxArray* info = out.outputs[3];
        ASSERT_EQ(host::classOf(info), ClassId::structClass);
        EXPECT_EQ(host::dimsOf(info), (std::vector<std::size_t>{1, 1}));
        EXPECT_EQ(
            host::fieldNamesOf(info),
            (std::vector<std::string>{"projections", "sweeps", "conv", "stoppedBy", "seconds"}));
        auto number = [&](const char* field) {
            const mxArray* v = host::fieldOf(info, field);
            EXPECT_NE(v, nullptr) << field;
            if (v == nullptr) return nan;
            EXPECT_EQ(host::dimsOf(v), (std::vector<std::size_t>{1, 1})) << field;
            return host::valuesOf(v).at(0);
        };
        const double projections = number("projections");
        // The stop message counts iter, one less than the projections made.
        const std::string stopLine =
            "iter: " + std::to_string(static_cast<long long>(projections) - 1) + "\n";
        EXPECT_NE(want.text.find(stopLine), std::string::npos) << want.text;
        if (k.projections > 0) {
            EXPECT_EQ(projections, k.projections);
        }
        EXPECT_EQ(number("sweeps") * static_cast<double>(p.c()), projections);
        const double conv = number("conv");
        EXPECT_EQ(std::isnan(conv), !k.convComputed) << conv;
        const double seconds = number("seconds");
        EXPECT_TRUE(std::isfinite(seconds) && seconds >= 0.0) << seconds;
        const mxArray* stop = host::fieldOf(info, "stoppedBy");
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(host::classOf(stop), ClassId::charClass);
        EXPECT_EQ(host::textOf(stop), k.stoppedBy);
        expectStorageBalanced(out);
    }
}

// An output holding Inf or NaN draws the kelvara:nonFinite warning after the
// timing message, naming the cause; the outputs are still returned. Finite
// outputs draw none.
TEST_F(GatewayTest, NonFiniteOutputsAreReturnedWithAWarning) {
    const char* const fromG =
        "G holds non-finite values (the first is G(3, 1), in a row no constraint uses), and they "
        "pass into G*B.";
    const struct {
        const char* name;
        double unusedEntry;        // G(3, 1): row 3 is in no constraint below
        double gamma, boundScale;  // the bounds 0.5 and 1 times boundScale
        const char* cause;         // none for finite outputs
    } cases[] = {{"finite", 0.5, 1.0, 1.0, nullptr},
                 {"NaN", 0.0 / 0.0, 1.0, 1.0, fromG},
                 {"Inf", -1.0 / 0.0, 1.0, 1.0, fromG},
                 // G finite; bhat·gamma overflows: the projections themselves break down.
                 {"breakdown", 0.5, 1e308, 40.0, "the projections broke down numerically."}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        host::reset();
        Problem p;
        p.table = {1, 5, 2, 6, 1, 1, 0.5 * k.boundScale, k.boundScale};
        p.G[2] = k.unusedEntry;
        p.gamma = k.gamma;
        const host::CallOutcome out = callGateway(2, makeInputs(p).slots);
        ASSERT_FALSE(out.errored) << out.errorMessage;
        ASSERT_NE(out.outputs[0], nullptr);
        ASSERT_NE(out.outputs[1], nullptr);
        const std::vector<Event>& ev = host::events();
        ASSERT_FALSE(ev.empty());
        if (k.cause != nullptr) {
            EXPECT_EQ(ev.back().kind, Event::Kind::warning);
            EXPECT_EQ(ev.back().id, "kelvara:nonFinite");
            EXPECT_NE(ev.back().text.find(k.cause), std::string::npos) << ev.back().text;
            EXPECT_NE(ev[ev.size() - 2].text.find("total time taken"), std::string::npos);
            bool finite = true;
            for (const mxArray* output : {out.outputs[0], out.outputs[1]})
                for (double x : host::valuesOf(output)) finite = finite && std::isfinite(x);
            EXPECT_FALSE(finite);
            if (k.cause == fromG) {
                EXPECT_FALSE(std::isfinite(host::valuesOf(out.outputs[0])[2]));
            }
        } else {
            EXPECT_NE(ev.back().text.find("total time taken"), std::string::npos);
        }
    }
}

// Directions that truncate to 0 make their constraints do nothing: one warning
// per call, before the run, naming the first such row and how many more there
// are; the run goes on and gives what the core gives for the same table.
TEST_F(GatewayTest, DirectionsThatTruncateToZeroWarnOnceBeforeTheRun) {
    Problem p;
    p.table = {1, 3, 5, 2, 2, 4, 6, 6, 1, 0.5, -0.0, -1, 0.5, 40, 1, 30};
    const auto core = solveWithCore(p, 1000);
    const host::CallOutcome out = callGateway(2, makeInputs(p).slots);
    ASSERT_FALSE(out.errored) << out.errorMessage;
    const std::vector<Event>& ev = host::events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0].kind, Event::Kind::warning);
    EXPECT_EQ(ev[0].id, "kelvara:ignoredConstraint");
    EXPECT_EQ(ev[0].text,
              "Row 2 of the constraint table (and 1 more) has direction 0.5, which truncates to "
              "0: such a constraint is ignored. Use 1 for similar points, -1 for dissimilar "
              "ones.");
    std::size_t warnings = 0;
    for (const Event& e : ev) warnings += e.kind == Event::Kind::warning;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), core.GB));
    EXPECT_EQ(withoutTiming(host::consoleText()), core.text);
}

}  // namespace
}  // namespace kelvara::gatewaytest
