// kelvara_mex's work once a call's inputs have passed readArguments, for every
// host that runs the module (the MEX gateway, kelvara.learn), so that the two
// cannot drift apart: the projections into B and the final bounds, the timing
// message, then G·B, with which of the outputs hold only finite values.
#pragma once

#include <chrono>
#include <functional>

#include "kernels/working_storage.h"
#include "solver/module_call.h"
#include "solver/progress_text.h"
#include "solver/projection_solver.h"

namespace kelvara {

struct ModuleRun {
    ProjectionResult result{};
    double seconds = 0;  // since the call's start, as the timing message says
    bool finiteProduct = true, finiteBounds = true, finiteFactor = true;
};

// B (r×r) and bhat (c values) are the caller's storage. `afterProjections`
// runs once the projections end (a host may return its working storage
// there), `productStorage` then gives the n×r storage G·B goes to (a host may
// make its output only now). The product runs on threads that have all ended
// when it returns; it calls nothing of the host's.
ModuleRun runModule(const CallArguments& in, ProgressSink& sink,
                    std::chrono::steady_clock::time_point start, WorkingStorage& storage, double* B,
                    double* bhat, const std::function<void()>& afterProjections,
                    const std::function<double*()>& productStorage);

}  // namespace kelvara
