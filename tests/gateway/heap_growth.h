// The heap blocks a call of a module leaves behind, counted by this test
// program's own operator new and delete (heap_growth.cpp), from every thread:
// the pipeline's threads allocate too.
#pragma once

#include <functional>

#include "tests/standin_host/standin_host.h"

namespace kelvara::coretest {

// The blocks in use after the call and a reset, less those before it: the
// call made once before, so that the host's own bookkeeping has grown to its
// size, and the outcome's text kept in storage reserved beforehand.
long heapGrowth(const std::function<host::CallOutcome()>& call, host::CallOutcome& outcome);

}  // namespace kelvara::coretest
