// The gateway as kelvara_build builds it for MATLAB: between projections it asks
// MATLAB's libut whether the user pressed Ctrl-C (here the stand-in host's
// utIsInterruptPending), and ends the call with kelvara:interrupted when so.
#include <cmath>
#include <limits>

#include "gateway_support.h"

namespace kelvara::gatewaytest {
namespace {

using host::Event;

const double kInf = std::numeric_limits<double>::infinity();

// Two points, one constraint that never converges (thresh -1, no limit): the run
// goes on until something stops it.
Problem endless(std::size_t r) {
    Problem p;
    p.n = 2;
    p.r = r;
    p.G.assign(2 * r, 0.0);
    for (std::size_t k = 0; k < r; ++k) p.G[2 * k] = 1.0 / static_cast<double>(k + 1);
    p.table = {1, 2, 1, 1e-6};
    p.thresh = -1.0;
    p.maxIters = kInf;
    return p;
}

// A run nobody interrupts is the plain gateway's run: the same bits, the same
// text, no extra refresh; and the host is asked at least once per 2^16 / r²
// projections.
TEST_F(GatewayTest, UninterruptedRunAsksOftenAndChangesNothing) {
    for (std::size_t r : {3u, 64u}) {
        SCOPED_TRACE(r);
        host::reset();
        Problem p;
        p.n = 6;
        p.r = r;
        p.G.resize(p.n * r);
        for (std::size_t k = 0; k < p.G.size(); ++k)
            p.G[k] = std::sin(1.0 + static_cast<double>(k));
        p.table = {1, 3, 2, 4, 1, -1, 0.5, 40};
        p.thresh = -1.0;
        p.maxIters = 59999;  // stops after 60000 projections, at a sweep end
        const auto core = solveWithCore(p, 59999);
        const host::CallOutcome out = callGateway(3, makeInputs(p).slots);
        ASSERT_FALSE(out.errored) << out.errorMessage;
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), core.GB));
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[2]), core.B));
        EXPECT_EQ(withoutTiming(host::consoleText()), core.text);
        std::size_t refreshes = 0;
        for (const Event& e : host::events()) refreshes += e.kind == Event::Kind::eval;
        EXPECT_EQ(refreshes, 2u);  // the two progress lines' own
        const double perQuery = 65536.0 / static_cast<double>(r * r);
        EXPECT_GE(static_cast<double>(host::interruptQueries()),
                  std::floor(60000.0 / (perQuery < 1.0 ? 1.0 : perQuery)) - 1.0);
    }
}

// Ctrl-C is seen within a poll of work, whatever the rank: with r = 2048 and
// c = 1 every projection is followed by a query, and the call ends at the first
// one that says an interrupt is pending; with c = 10^5 and r = 1 long before the
// first sweep ends. Both ways of leaving leave the host sound.
TEST_F(GatewayTest, PendingInterruptEndsTheCallAtTheNextPoll) {
    for (host::LeaveBy how : {host::LeaveBy::exception, host::LeaveBy::longjmp}) {
        host::setLeaveBy(how);
        SCOPED_TRACE(how == host::LeaveBy::longjmp ? "longjmp" : "exception");

        host::reset();
        host::interruptPendingFromQuery(3);
        host::CallOutcome out = callGateway(2, makeInputs(endless(2048)).slots);
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, "kelvara:interrupted");
        EXPECT_EQ(host::interruptQueries(), 3u);
        expectHostReclaimed();

        host::reset();
        Problem wide = endless(1);
        wide.table.clear();
        const std::size_t c = 100000;
        for (double column : {1.0, 2.0, 1.0, 1e-6})
            wide.table.resize(wide.table.size() + c, column);
        host::interruptPendingFromQuery(1);
        out = callGateway(2, makeInputs(wide).slots);
        ASSERT_TRUE(out.errored);
        EXPECT_EQ(out.errorId, "kelvara:interrupted");
        EXPECT_EQ(host::consoleText(), "");  // no sweep ended, no progress line
        expectHostReclaimed();

        // The next call is undisturbed.
        host::reset();
        const Problem p;
        const auto core = solveWithCore(p, 1000);
        out = callGateway(1, makeInputs(p).slots);
        ASSERT_FALSE(out.errored);
        EXPECT_TRUE(sameBits(host::valuesOf(out.outputs[0]), core.GB));
    }
    host::setLeaveBy(host::LeaveBy::exception);
}

}  // namespace
}  // namespace kelvara::gatewaytest
