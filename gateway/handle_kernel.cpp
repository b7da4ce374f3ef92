#include "gateway/handle_kernel.h"

#include <cstring>

#include "solver/module_call.h"

namespace kelvara::core {

using pipeline::Status;

mxArray* HandleKernel::rowsOf(const pipeline::RowSet& rows) {
    // Every row of the points: the host's own array, as the user gave it.
    if (rows.isAll() && rows.count == X_.rows) return const_cast<mxArray*>(points_);
    mxArray* out =
        createRealMatrix(static_cast<std::int32_t>(rows.count), static_cast<std::int32_t>(X_.cols));
    if (out == nullptr) return nullptr;
    double* data = mxGetPr(out);
    for (std::int64_t j = 0; j < X_.cols; ++j)
        for (std::int64_t k = 0; k < rows.count; ++k) data[k + j * rows.count] = X_(rows[k], j);
    return out;
}

void HandleKernel::release(mxArray* rows) {
    if (rows != nullptr && rows != points_) mxDestroyArray(rows);
}

// Octave throws the function's error through mexCallMATLAB: it is caught here
// and thrown again, unchanged, once the pipeline has let go of its storage.
// MATLAB (and the Windows module) trap it as an exception object instead.
bool callKernelHandle(const mxArray* handle, mxArray* a, mxArray* b, Outcome& outcome,
                      mxArray*& block) {
    mxArray* in[3] = {const_cast<mxArray*>(handle), a, b};
    mxArray* out[1] = {nullptr};
#if defined(KELVARA_HOST_MEX_H)
    try {
        mexCallMATLAB(1, out, 3, in, "feval");
    } catch (...) {
        outcome.thrown = std::current_exception();
        return false;
    }
#else
    outcome.hostException = mexCallMATLABWithTrap(1, out, 3, in, "feval");
    if (outcome.hostException != nullptr) return false;
#endif
    block = out[0];
    return true;
}

Status HandleKernel::evaluate(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                              pipeline::MutableMatrixView out) {
    mxArray* a = rowsOf(rows);
    mxArray* b = a == nullptr ? nullptr : rowsOf(others);
    if (b == nullptr) {
        release(a);
        return Status::refuse(errorId::outOfMemory, "the kernel's points could not be passed on.");
    }
    mxArray* block = nullptr;
    const bool called = callKernelHandle(handle_, a, b, outcome_, block);
    release(a);
    release(b);
    // The refusal only ends the factor: the gateway then raises the function's own error.
    if (!called) return Status::refuse("kelvara:badKernel", "the kernel function failed.");

    Status status = Status::done();
    if (block == nullptr || !mxIsDouble(block) || mxIsSparse(block) || dimensionCount(block) != 2 ||
        static_cast<std::int64_t>(mxGetM(block)) != out.rows ||
        static_cast<std::int64_t>(mxGetN(block)) != out.cols)
        status = pipeline::badKernelBlock(rows, others);
    else if (mxIsComplex(block))
        status = pipeline::complexKernelValues(nullptr, pipeline::HostTerms());
    else if (out.rows * out.cols > 0)
        std::memcpy(out.data, mxGetPr(block),
                    static_cast<std::size_t>(out.rows * out.cols) * sizeof(double));
    if (block != nullptr) mxDestroyArray(block);
    return status;
}

}  // namespace kelvara::core
