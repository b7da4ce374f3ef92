// What the tests of kelvara_core on the stand-in host share: the heap blocks a
// call leaves behind, counted by this test program's own operator new and
// delete (core_test_support.cpp) from every thread, since the pipeline's
// threads allocate too; the inputs they build; a user's kernel; and a fixture
// that leaves the host as it found it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/standin_host/standin_host.h"

namespace kelvara::coretest {

// The blocks in use after the call and a reset, less those before it: the
// call made once before, so that the host's own bookkeeping has grown to its
// size, and the outcome's text kept in storage reserved beforehand.
long heapGrowth(const std::function<host::CallOutcome()>& call, host::CallOutcome& outcome);

mxArray* text(const std::string& s);
mxArray* scalar(double v);
mxArray* empty();

// k(A, B) = A*B', the linear kernel on the points as given, as a user's
// function handle computes it.
mxArray* linearBlock(const std::vector<const mxArray*>& in);

// Each test starts and ends with the host reset, left by exception.
class CoreCallTest : public ::testing::Test {
protected:
    void SetUp() override { host::reset(); }
    void TearDown() override {
        host::reset();
        host::setLeaveBy(host::LeaveBy::exception);
    }
};

}  // namespace kelvara::coretest
