// Shared pieces of the gateway tests: a standard problem as host arrays, the
// module call, and the core's own answer for the same arrays.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/mex_interface.h"
#include "solver/projection_solver.h"
#include "tests/standin_host/standin_host.h"
#include "tests/support/refusal_table.h"
#include "tests/support/test_support.h"

namespace kelvara::gatewaytest {

namespace host = kelvara::host;

using kelvara::testing::Problem;

struct Inputs {
    std::vector<const mxArray*> slots;
    mxArray* at(int k) const { return const_cast<mxArray*>(slots[k]); }
};

inline Inputs makeInputs(const Problem& p) {
    Inputs in;
    in.slots = {host::createMatrix(p.c(), 4, p.table), host::createMatrix(p.n, 1, {}),
                host::createMatrix(p.n, p.r, p.G),     host::createScalar(p.thresh),
                host::createScalar(p.gamma),           host::createScalar(p.maxIters),
                host::createMatrix(0, 0, {})};
    return in;
}

inline host::CallOutcome callGateway(int nlhs, const std::vector<const mxArray*>& inputs) {
    return host::callModule(&mexFunction, nlhs, inputs);
}

using kelvara::testing::sameBits;
using kelvara::testing::withoutTiming;

// What the core itself computes for the same problem, and the text it prints.
inline kelvara::testing::CoreRun solveWithCore(const Problem& p, std::int32_t maxIters) {
    return kelvara::testing::runCore(p.table.data(), static_cast<std::int32_t>(p.c()), p.G.data(),
                                     static_cast<std::int32_t>(p.n), static_cast<std::int32_t>(p.r),
                                     {p.thresh, p.gamma, maxIters});
}

// Every working array obtained was released, by the module itself.
inline void expectStorageBalanced(const host::CallOutcome& outcome) {
    EXPECT_EQ(outcome.leakedAllocations, 0u);
    EXPECT_EQ(host::badFrees(), 0u);
    for (const host::Allocation& a : host::allocations()) {
        EXPECT_TRUE(a.released || a.failed);
        EXPECT_EQ(a.size, sizeof(double));
    }
}

// A call that ended early (a host error or an interrupt) left what it held to
// the host, which reclaimed it: nothing is still held, nothing was freed twice
// or while an exception unwound.
inline void expectHostReclaimed() {
    EXPECT_EQ(host::heldAllocations(), 0u);
    EXPECT_EQ(host::badFrees(), 0u);
    EXPECT_EQ(host::freesWhileUnwinding(), 0u);
    for (const host::Allocation& a : host::allocations()) EXPECT_TRUE(a.released || a.failed);
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override { host::reset(); }
    void TearDown() override { host::reset(); }
};

}  // namespace kelvara::gatewaytest
