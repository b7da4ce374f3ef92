// Refused calls and the paths that end early: every error comes with its
// identifier before any work, leaves the inputs as they were, and every working
// array obtained goes back to the host allocator.
#include <cmath>
#include <functional>
#include <limits>

#include "gateway/host_adapters.h"
#include "gateway_support.h"

namespace kelvara::gatewaytest {
namespace {

using host::ClassId;
using host::Event;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The inputs' values as bits, so that a NaN compares equal to itself.
std::vector<std::vector<std::uint64_t>> snapshot(const std::vector<const mxArray*>& inputs) {
    std::vector<std::vector<std::uint64_t>> bits;
    for (const mxArray* a : inputs) {
        const std::vector<double> v = host::valuesOf(a);
        std::vector<std::uint64_t> b(v.size());
        if (!v.empty()) std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
        bits.push_back(b);
    }
    return bits;
}

// Sets one entry of the table (1-based row and column) in the problem.
void setEntry(Problem& p, std::size_t row, std::size_t col, double value) {
    p.table[(row - 1) + (col - 1) * p.c()] = value;
}

struct BadCall {
    const char* name;
    std::function<void(Problem&)> problem;        // changes to the numbers
    std::function<void(Inputs&, const Problem&)> inputs;  // changes to the arrays
    int nlhs;
    const char* id;
    const char* message;  // expected to appear in the error text
};

std::vector<BadCall> badCalls() {
    auto none = [](Problem&) {};
    auto asIs = [](Inputs&, const Problem&) {};
    auto replace = [](int slot, std::function<mxArray*(const Problem&)> make) {
        return [slot, make](Inputs& in, const Problem& p) { in.slots[slot] = make(p); };
    };
    auto entry = [](std::size_t row, std::size_t col, double v) {
        return [row, col, v](Problem& p) { setEntry(p, row, col, v); };
    };
    auto gammaOf = [](double v) { return [v](Problem& p) { p.gamma = v; }; };
    return {
        {"no inputs", none, [](Inputs& in, const Problem&) { in.slots.clear(); }, 1,
         "kelvara:tooFewInputs", "Seven inputs are needed"},
        {"six inputs", none, [](Inputs& in, const Problem&) { in.slots.pop_back(); }, 1,
         "kelvara:tooFewInputs", ", not 6."},
        {"eight inputs", none,
         [](Inputs& in, const Problem&) { in.slots.push_back(host::createScalar(1)); }, 1,
         "kelvara:tooManyInputs", "Seven inputs are taken, not 8."},
        {"four outputs", none, asIs, 4, "kelvara:tooManyOutputs", "not 4."},

        {"table of singles", none,
         replace(0, [](const Problem& p) { return host::createArray(ClassId::singleClass, {p.c(), 4}); }),
         1, "kelvara:notRealDouble", "The constraint table (input 1) must be a real, non-sparse double array."},
        {"table complex", none,
         replace(0, [](const Problem& p) { return host::createArray(ClassId::doubleClass, {p.c(), 4}, true); }),
         1, "kelvara:notRealDouble", "(input 1)"},
        {"table sparse", none,
         replace(0, [](const Problem& p) { return host::createArray(ClassId::doubleClass, {p.c(), 4}, false, true); }),
         1, "kelvara:notRealDouble", "(input 1)"},
        {"G of int32", none,
         replace(2, [](const Problem& p) { return host::createArray(ClassId::int32Class, {p.n, p.r}); }),
         1, "kelvara:notRealDouble", "G (input 3) must be"},
        {"G complex", none,
         replace(2, [](const Problem& p) { return host::createArray(ClassId::doubleClass, {p.n, p.r}, true); }),
         1, "kelvara:notRealDouble", "G (input 3)"},
        {"thresh logical", none,
         replace(3, [](const Problem&) { return host::createArray(ClassId::logicalClass, {1, 1}); }),
         1, "kelvara:notRealDouble", "thresh (input 4)"},
        {"gamma char", none,
         replace(4, [](const Problem&) { return host::createArray(ClassId::charClass, {1, 1}); }),
         1, "kelvara:notRealDouble", "gamma (input 5)"},
        {"maxIters sparse", none,
         replace(5, [](const Problem&) { return host::createArray(ClassId::doubleClass, {1, 1}, false, true); }),
         1, "kelvara:notRealDouble", "maxIters (input 6)"},

        {"thresh empty", none, replace(3, [](const Problem&) { return host::createMatrix(0, 0, {}); }),
         1, "kelvara:emptyInput", "thresh (input 4) must not be empty."},
        {"gamma 0x1", none, replace(4, [](const Problem&) { return host::createMatrix(0, 1, {}); }),
         1, "kelvara:emptyInput", "gamma (input 5)"},
        {"maxIters 1x0", none, replace(5, [](const Problem&) { return host::createMatrix(1, 0, {}); }),
         1, "kelvara:emptyInput", "maxIters (input 6)"},

        {"table of three columns", none,
         replace(0, [](const Problem& p) { return host::createMatrix(p.c(), 3, p.table); }), 1,
         "kelvara:tooFewColumns", "at least four columns (point, point, direction, bound), not 3."},
        {"table empty", none, replace(0, [](const Problem&) { return host::createMatrix(0, 0, {}); }),
         1, "kelvara:tooFewColumns", "not 0."},
        {"table of 2^31 rows", none,
         replace(0, [](const Problem&) { return host::createShapeOnly(ClassId::doubleClass, {2147483648u, 4}); }),
         1, "kelvara:tooLarge", "The constraint table has 2147483648 rows"},
        {"input 2 of 2^32 + 6 rows", none,
         replace(1, [](const Problem& p) { return host::createShapeOnly(ClassId::doubleClass, {(std::size_t{1} << 32) + p.n, 1}); }),
         1, "kelvara:tooLarge", "Input 2 has 4294967302 rows"},
        {"G one row short", none,
         replace(2, [](const Problem& p) { return host::createMatrix(p.n - 1, p.r, p.G); }), 1,
         "kelvara:rowMismatch", "G must have one row per point (6), not 5."},
        {"G one row long", none,
         replace(2, [](const Problem& p) { return host::createMatrix(p.n + 1, p.r, {}); }), 1,
         "kelvara:rowMismatch", "(6), not 7."},
        {"G without columns", none,
         replace(2, [](const Problem& p) { return host::createMatrix(p.n, 0, {}); }), 1,
         "kelvara:noColumns", "G must have at least one column."},
        {"G of 46341 columns: r*r beyond 32 bits", none,
         replace(2, [](const Problem& p) { return host::createMatrix(p.n, 46341, {}); }), 1,
         "kelvara:tooLarge", "G has 46341 columns"},

        {"gamma zero", gammaOf(0.0), asIs, 1, "kelvara:badGamma", "gamma must be a finite positive number, not 0."},
        {"gamma negative", gammaOf(-2.0), asIs, 1, "kelvara:badGamma", "not -2."},
        {"gamma Inf", gammaOf(kInf), asIs, 1, "kelvara:badGamma", "not inf."},
        {"gamma NaN", gammaOf(kNaN), asIs, 1, "kelvara:badGamma", "not nan."},
        {"maxIters NaN", [](Problem& p) { p.maxIters = kNaN; }, asIs, 1, "kelvara:badMaxIters",
         "maxIters must be a number, not NaN."},

        {"point NaN", entry(3, 1, kNaN), asIs, 1, "kelvara:badConstraint", "a point index is not a finite number (column 1)."},
        {"point 0", entry(3, 2, 0.0), asIs, 1, "kelvara:badConstraint", "outside 1..n (column 2)."},
        {"point -0.5", entry(3, 1, -0.5), asIs, 1, "kelvara:badConstraint", "outside 1..n (column 1)."},
        {"point n + 1", entry(3, 1, 7.0), asIs, 1, "kelvara:badConstraint", "outside 1..n (column 1)."},
        {"same point twice", entry(3, 2, 5.5), asIs, 1, "kelvara:badConstraint", "its two points are the same (column 2)."},
        {"row of G not finite", [](Problem& p) { p.G[4 + 6] = kInf; }, asIs, 1, "kelvara:badConstraint",
         "a row of G it uses holds a value that is not finite (column 1)."},
        {"identical rows of G", [](Problem& p) { for (int k = 0; k < 3; ++k) p.G[5 + 6 * k] = p.G[4 + 6 * k]; },
         asIs, 1, "kelvara:badConstraint", "identical rows in G"},
        {"direction NaN", entry(3, 3, kNaN), asIs, 1, "kelvara:badConstraint", "its direction is not finite"},
        {"direction 3e9", entry(3, 3, 3e9), asIs, 1, "kelvara:badConstraint", "(column 3)."},
        {"bound zero", entry(3, 4, 0.0), asIs, 1, "kelvara:badConstraint", "its bound is not a finite positive number (column 4)."},
        {"bound negative", entry(3, 4, -1.0), asIs, 1, "kelvara:badConstraint", "(column 4)."},
        {"bound Inf", entry(3, 4, kInf), asIs, 1, "kelvara:badConstraint", "(column 4)."},
    };
}

// Each early end is checked twice: with the host leaving the call by a C++
// exception (as Octave does), and by longjmp, which runs no destructor (as
// MATLAB does through frames built by MinGW).
class EarlyEnd : public GatewayTest, public ::testing::WithParamInterface<host::LeaveBy> {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        host::setLeaveBy(GetParam());
    }
    void TearDown() override {
        host::setLeaveBy(host::LeaveBy::exception);
        GatewayTest::TearDown();
    }
    // The outputs of an undisturbed call, to compare the next call's with.
    static std::vector<std::vector<double>> outputsOf(const Problem& p) {
        const host::CallOutcome out = callGateway(3, makeInputs(p).slots);
        EXPECT_FALSE(out.errored || out.interrupted);
        std::vector<std::vector<double>> values;
        for (mxArray* slot : out.outputs) values.push_back(host::valuesOf(slot));
        return values;
    }
    // After a call that ended early, the next call gives the same bits.
    static void expectNextCallUnchanged(const Problem& p,
                                        const std::vector<std::vector<double>>& expected) {
        const std::vector<std::vector<double>> values = outputsOf(p);
        ASSERT_EQ(values.size(), expected.size());
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_TRUE(sameBits(values[k], expected[k]));
        EXPECT_EQ(host::heldAllocations(), 0u);
    }
};

INSTANTIATE_TEST_SUITE_P(LeaveBy, EarlyEnd,
                         ::testing::Values(host::LeaveBy::exception, host::LeaveBy::longjmp),
                         [](const ::testing::TestParamInfo<host::LeaveBy>& info) {
                             return info.param == host::LeaveBy::longjmp ? "longjmp" : "exception";
                         });

TEST_P(EarlyEnd, EachBadCallIsRefusedWithItsIdBeforeAnyWork) {
    for (const BadCall& bad : badCalls()) {
        SCOPED_TRACE(bad.name);
        host::reset();
        Problem p;
        bad.problem(p);
        Inputs in = makeInputs(p);
        bad.inputs(in, p);
        const auto before = snapshot(in.slots);
        const std::size_t arrays = host::liveArrays();

        const host::CallOutcome out = callGateway(bad.nlhs, in.slots);
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, bad.id);
        EXPECT_NE(out.errorMessage.find(bad.message), std::string::npos) << out.errorMessage;
        if (std::string(bad.id) == "kelvara:badConstraint") {
            EXPECT_EQ(out.errorMessage.rfind("Row 3 of the constraint table cannot be used: ", 0), 0u)
                << out.errorMessage;
        }
        // Nothing printed, nothing refreshed, nothing returned, nothing changed.
        ASSERT_EQ(host::events().size(), 1u);
        EXPECT_EQ(host::events()[0].kind, Event::Kind::error);
        for (mxArray* slot : out.outputs) EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(host::liveArrays(), arrays);
        EXPECT_EQ(snapshot(in.slots), before);
        expectStorageBalanced(out);
    }
}

// Making the nth request for working storage fail, for every n a successful call
// makes: each refusal is kelvara:outOfMemory, and all the rest goes back.
TEST_P(EarlyEnd, AllocationFailureAnywhereLeavesTheHostSound) {
    const Problem p;
    const auto expected = outputsOf(p);
    const std::size_t requests = host::allocations().size();
    ASSERT_GE(requests, 3u);  // the check's scratch, B, bhat, and the solver's arrays

    for (std::size_t nth = 1; nth <= requests; ++nth) {
        SCOPED_TRACE(nth);
        host::reset();
        const Inputs in = makeInputs(p);
        const std::size_t arrays = host::liveArrays();
        host::failAllocation(nth);
        const host::CallOutcome out = callGateway(3, in.slots);
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, "kelvara:outOfMemory");
        EXPECT_TRUE(host::allocations()[nth - 1].failed);
        EXPECT_EQ(host::allocations().size(), nth);  // nothing asked for after the failure
        EXPECT_EQ(host::liveArrays(), arrays);
        expectHostReclaimed();
        expectNextCallUnchanged(p, expected);
    }
}

// The host failing to create any of the three outputs: the error comes after
// the run (its text is out), and the working storage still all goes back.
TEST_P(EarlyEnd, OutputCreationFailureLeavesTheHostSound) {
    const Problem p;
    const auto expected = outputsOf(p);
    for (std::size_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        host::reset();
        const Inputs in = makeInputs(p);
        const std::size_t arrays = host::liveArrays();
        host::failArrayCreation(nth);
        const host::CallOutcome out = callGateway(3, in.slots);
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, "kelvara:outOfMemory");
        EXPECT_NE(host::consoleText().find("total time taken in C++"), std::string::npos);
        EXPECT_EQ(host::liveArrays(), arrays);
        expectHostReclaimed();
        expectNextCallUnchanged(p, expected);
    }
}

// An interrupt delivered during "drawnow;" ends the run in the solver, every
// working array still held. With maxIters = Inf the run has no limit, and the
// progress line shows the saturated limit.
TEST_P(EarlyEnd, InterruptDuringRefreshLeavesTheHostSound) {
    Problem p;
    const auto expected = outputsOf(p);
    Problem endless = p;
    endless.table = {1, 3, 2, 4, 1, -1, 0.5, 40};
    endless.thresh = -1.0;
    endless.maxIters = kInf;
    host::reset();
    const Inputs in = makeInputs(endless);
    const std::size_t arrays = host::liveArrays();
    host::interruptAtEval(2);
    const host::CallOutcome out = callGateway(2, in.slots);
    EXPECT_TRUE(out.interrupted);
    EXPECT_EQ(host::liveArrays(), arrays);
    EXPECT_GT(out.leakedAllocations, 0u);  // left to the host, not freed
    expectHostReclaimed();
    const std::string text = host::consoleText();
    EXPECT_EQ(text.find("itml converged"), std::string::npos);
    EXPECT_NE(text.find("itml iter: 50000 of 2147483647, conv = "), std::string::npos) << text;
    expectNextCallUnchanged(p, expected);
}

// A warning the user turned into an error ends the call after the outputs are
// made, B and the bounds still held.
TEST_P(EarlyEnd, WarningRaisedAsErrorLeavesTheHostSound) {
    Problem p;
    const auto expected = outputsOf(p);
    Problem broken = p;
    broken.table = {1, 5, 2, 6, 1, 1, 0.5, 1};
    broken.G[2] = kNaN;  // in a row no constraint uses, so only G*B holds it
    host::reset();
    host::raiseWarningsAsErrors(true);
    const host::CallOutcome out = callGateway(3, makeInputs(broken).slots);
    ASSERT_TRUE(out.errored);
    EXPECT_EQ(out.errorId, "kelvara:nonFinite");
    for (mxArray* slot : out.outputs) EXPECT_EQ(slot, nullptr);
    expectHostReclaimed();
    expectNextCallUnchanged(p, expected);
}

// A request whose byte count overflows 64 bits is refused before the host is asked.
TEST_F(GatewayTest, OversizedStorageRequestNeverReachesTheHost) {
    HostWorkingStorage storage;
    const std::size_t counts[] = {std::numeric_limits<std::size_t>::max(),
                                  std::numeric_limits<std::size_t>::max() / 8 + 1};
    for (std::size_t count : counts) {
        try {
            storage.obtain(count);
            ADD_FAILURE() << "no error for " << count;
        } catch (const host::HostError& e) {
            EXPECT_EQ(e.id, "kelvara:outOfMemory");
        }
    }
    EXPECT_TRUE(host::allocations().empty());
}

}  // namespace
}  // namespace kelvara::gatewaytest
