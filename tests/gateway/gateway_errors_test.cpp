// Refused calls and the paths that end early: every error comes with its
// identifier before any work, leaves the inputs as they were, and every working
// array obtained goes back to the host allocator.
#include <cmath>
#include <functional>
#include <limits>

#include "gateway/host_adapters.h"
#include "gateway_support.h"
#include "tests/support/refusal_table.h"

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

// A host array of the class or kind a refusal case names, of the given size.
mxArray* arrayOfClass(const std::string& kind, std::size_t rows, std::size_t columns) {
    if (kind == "complex") return host::createArray(ClassId::doubleClass, {rows, columns}, true);
    if (kind == "sparse")
        return host::createArray(ClassId::doubleClass, {rows, columns}, false, true);
    const std::pair<const char*, ClassId> classes[] = {{"single", ClassId::singleClass},
                                                       {"int8", ClassId::int8Class},
                                                       {"int32", ClassId::int32Class},
                                                       {"logical", ClassId::logicalClass},
                                                       {"char", ClassId::charClass}};
    for (const auto& [name, id] : classes)
        if (kind == name) return host::createArray(id, {rows, columns});
    return nullptr;  // a cell: not among the stand-in host's classes
}

// The valid call of the standard problem with a refusal case's changes made;
// false when the stand-in host cannot make one of them.
bool buildCall(const testing::RefusalCase& refusal, Problem& p, Inputs& in, int& nlhs) {
    nlhs = 2;
    // Changes to the numbers first, then the arrays made from them.
    for (const auto& w : refusal.changes) {
        if (w[0] == "append") {
            std::vector<double> table;
            const std::size_t c = p.c();
            for (std::size_t col = 0; col < 4; ++col) {
                table.insert(table.end(), p.table.begin() + col * c,
                             p.table.begin() + (col + 1) * c);
                table.push_back(testing::caseNumber(w[1 + col], static_cast<double>(p.n)));
            }
            p.table = table;
        } else if (w[0] == "gset") {
            const std::size_t j = w[2] == "end" ? p.r : std::stoul(w[2]);
            p.G[(std::stoul(w[1]) - 1) + (j - 1) * p.n] =
                testing::caseNumber(w[3], static_cast<double>(p.n));
        } else if (w[0] == "gcopy") {
            for (std::size_t k = 0; k < p.r; ++k)
                p.G[(std::stoul(w[2]) - 1) + k * p.n] = p.G[(std::stoul(w[1]) - 1) + k * p.n];
        } else if (w[0] == "value") {
            const double v = testing::caseNumber(w[2], static_cast<double>(p.n));
            (w[1] == "4" ? p.thresh : w[1] == "5" ? p.gamma : p.maxIters) = v;
        }
    }
    in = makeInputs(p);
    for (const auto& w : refusal.changes) {
        if (w[0] == "append" || w[0] == "gset" || w[0] == "gcopy" || w[0] == "value") continue;
        if (w[0] == "display") {
            mxArray* options = host::createStruct({"Display"});
            host::setField(options, "Display", host::createString(w.at(1)));
            in.slots[6] = options;
            continue;
        }
        const std::size_t k = std::stoul(w.at(1));
        const mxArray* old = k >= 1 && k <= in.slots.size() ? in.slots[k - 1] : nullptr;
        const std::vector<std::size_t> dims = old ? host::dimsOf(old) : std::vector<std::size_t>{};
        if (w[0] == "nrhs") {
            in.slots.resize(k, nullptr);
            for (auto& slot : in.slots)
                if (slot == nullptr) slot = host::createMatrix(0, 0, {});
        } else if (w[0] == "nlhs") {
            nlhs = static_cast<int>(k);
        } else if (w[0] == "class") {
            mxArray* a = arrayOfClass(w[2], dims[0], dims[1]);
            if (a == nullptr) return false;
            in.slots[k - 1] = a;
        } else if (w[0] == "empty") {
            in.slots[k - 1] = host::createMatrix(std::stoul(w[2]), std::stoul(w[3]), {});
        } else if (w[0] == "columns" || w[0] == "rows") {
            const std::vector<double> v = host::valuesOf(old);
            const long delta =
                std::stol(w[2]) - (w[0] == "columns" ? static_cast<long>(dims[1]) : 0);
            const std::size_t rows = w[0] == "rows" ? dims[0] + std::stol(w[2]) : dims[0];
            const std::size_t columns = w[0] == "columns" ? dims[1] + delta : dims[1];
            std::vector<double> values(rows * columns, 0.0);
            for (std::size_t j = 0; j < columns && j < dims[1]; ++j)
                for (std::size_t i = 0; i < rows && i < dims[0]; ++i)
                    values[i + j * rows] = v[i + j * dims[0]];
            in.slots[k - 1] = host::createMatrix(rows, columns, values);
        } else if (w[0] == "pages") {
            std::vector<double> v = host::valuesOf(old);
            v.insert(v.end(), v.begin(), v.end());
            mxArray* a = host::createArray(ClassId::doubleClass, {dims[0], dims[1], 2});
            std::memcpy(host::rawData(a), v.data(), v.size() * sizeof(double));
            in.slots[k - 1] = a;
        } else if (w[0] == "huge") {
            in.slots[k - 1] =
                host::createShapeOnly(ClassId::doubleClass, {std::stoul(w[2]), std::stoul(w[3])});
        } else {
            ADD_FAILURE() << "unknown change " << w[0];
            return false;
        }
    }
    return true;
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
    std::size_t made = 0;
    for (const testing::RefusalCase& bad : testing::readRefusals(KELVARA_REFUSALS_FILE)) {
        SCOPED_TRACE(bad.name);
        host::reset();
        Problem p;
        Inputs in;
        int nlhs = 0;
        if (!buildCall(bad, p, in, nlhs)) continue;
        ++made;
        const auto before = snapshot(in.slots);
        const std::size_t arrays = host::liveArrays();

        const host::CallOutcome out = callGateway(nlhs, in.slots);
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, bad.id);
        const std::string text =
            testing::expandText(bad.text, static_cast<long long>(p.n), static_cast<long long>(p.r),
                                static_cast<long long>(p.c()) - 1);
        EXPECT_NE(out.errorMessage.find(text), std::string::npos)
            << out.errorMessage << "\nexpected to hold: " << text;
        // Nothing printed, nothing refreshed, nothing returned, nothing changed.
        ASSERT_EQ(host::events().size(), 1u);
        EXPECT_EQ(host::events()[0].kind, Event::Kind::error);
        for (mxArray* slot : out.outputs) EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(host::liveArrays(), arrays);
        EXPECT_EQ(snapshot(in.slots), before);
        expectStorageBalanced(out);
    }
    EXPECT_GE(made, 40u);  // every case but those the stand-in host cannot make (cells)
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
