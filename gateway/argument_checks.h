// kelvara_mex's inputs as the host holds them: each array described for the
// module's checks (solver/module_call.h), which then run on the descriptions.
// Only reads the host's arrays.
#pragma once

#include "gateway/mex_interface.h"
#include "kernels/working_storage.h"
#include "solver/module_call.h"

namespace kelvara {

// Checks the call's counts, then its inputs, and fills `arguments`; on the
// first problem found, fills `fault` and returns false.
bool readHostArguments(int nlhs, int nrhs, const mxArray* const prhs[], WorkingStorage& storage,
                       CallArguments* arguments, ArgumentFault* fault);

}  // namespace kelvara
