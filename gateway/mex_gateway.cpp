// kelvara_mex: [GB, bhat, B, info] = kelvara_mex(C, X, G, thresh, gamma, maxIters, options)
//
// Converts the host's arrays to plain pointers and sizes, refuses bad input before
// any work, runs the projection solver and builds the outputs. Working storage is
// held in RAII arrays from the host allocator and released on the way out; a call
// that a host error or a user interrupt ends leaves it to the host, which reclaims
// it (whether the host unwinds by exception or by a jump that runs no destructor).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "gateway/argument_checks.h"
#include "gateway/host_adapters.h"
#include "gateway/mex_interface.h"
#include "solver/module_run.h"

namespace {

using kelvara::raiseHostError;

mxArray* newOutput(std::int32_t rows, std::int32_t columns) {
    mxArray* out = kelvara::createRealMatrix(rows, columns);
    if (out == nullptr)
        raiseHostError(kelvara::errorId::outOfMemory, "An output array could not be created.");
    return out;
}

mxArray* newScalar(double value) {
    mxArray* out = mxCreateDoubleScalar(value);
    if (out == nullptr)
        raiseHostError(kelvara::errorId::outOfMemory, "An output array could not be created.");
    return out;
}

// The run's account, as the fourth output: a struct of counts, the last
// convergence value (NaN when no sweep end computed one), the stop and the time.
mxArray* newInfo(const kelvara::ProjectionResult& result, double seconds) {
    const char* names[] = {"projections", "sweeps", "conv", "stoppedBy", "seconds"};
    mxArray* info = kelvara::createScalarStruct(5, names);
    if (info == nullptr)
        raiseHostError(kelvara::errorId::outOfMemory, "An output array could not be created.");
    kelvara::setField(info, "projections", newScalar(static_cast<double>(result.projections)));
    kelvara::setField(info, "sweeps", newScalar(static_cast<double>(result.sweeps)));
    kelvara::setField(info, "conv", newScalar(result.conv));
    mxArray* stop = mxCreateString(kelvara::stopReasonName(result.stoppedBy));
    if (stop == nullptr)
        raiseHostError(kelvara::errorId::outOfMemory, "An output array could not be created.");
    kelvara::setField(info, "stoppedBy", stop);
    kelvara::setField(info, "seconds", newScalar(seconds));
    return info;
}

// The call itself; the working arrays it obtains are released once it returns.
void runCall(std::chrono::steady_clock::time_point start, kelvara::HostWorkingStorage& storage,
             int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    kelvara::CallArguments in{};
    kelvara::ArgumentFault fault{};
    if (!kelvara::readHostArguments(nlhs, nrhs, prhs, storage, &in, &fault)) {
        storage.releasePending();
        raiseHostError(fault.id, fault.message);
    }

    const std::int64_t c = in.table.rows;
    const std::int64_t rr = static_cast<std::int64_t>(in.r) * in.r;
    kelvara::WorkingArray B(storage, static_cast<std::size_t>(rr));
    kelvara::WorkingArray bhat(storage, static_cast<std::size_t>(c));

    if (in.ignored.count > 0) {
        char warning[kelvara::kWarningLength];
        kelvara::describeIgnoredConstraints(in, warning, sizeof warning);
        mexWarnMsgIdAndTxt(kelvara::errorId::ignoredConstraint, "%s", warning);
    }

    kelvara::HostProgressSink sink(in.display);
    mxArray* gb = nullptr;
    const kelvara::ModuleRun run = kelvara::runModule(
        in, sink, start, storage, B.data(), bhat.data(), [&storage] { storage.releasePending(); },
        [&gb, &in] {
            gb = newOutput(in.n, in.r);
            return mxGetPr(gb);
        });
    plhs[0] = gb;
    bool finite = run.finiteProduct;

    // The host guarantees slots only for the outputs asked for.
    if (nlhs >= 2) {
        mxArray* bounds = newOutput(in.table.rows, 1);
        if (c > 0)
            std::memcpy(mxGetPr(bounds), bhat.data(), static_cast<std::size_t>(c) * sizeof(double));
        finite = run.finiteBounds && finite;
        plhs[1] = bounds;
    }
    if (nlhs >= 3) {
        mxArray* factor = newOutput(in.r, in.r);
        std::memcpy(mxGetPr(factor), B.data(), static_cast<std::size_t>(rr) * sizeof(double));
        finite = run.finiteFactor && finite;
        plhs[2] = factor;
    }
    if (nlhs >= 4) plhs[3] = newInfo(run.result, run.seconds);

    if (!finite) {
        char warning[kelvara::kWarningLength];
        kelvara::describeNonFiniteResult(in, warning, sizeof warning);
        mexWarnMsgIdAndTxt(kelvara::errorId::nonFinite, "%s", warning);
    }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // The clock is read before anything else; the timing message shows seconds since.
    const auto start = std::chrono::steady_clock::now();
    kelvara::HostWorkingStorage storage;
    runCall(start, storage, nlhs, plhs, nrhs, prhs);
    // Reached only on a normal return: a call that ends early leaves its storage
    // to the host.
    storage.releasePending();
}
