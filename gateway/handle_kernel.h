// A user's kernel, K = k(A, B), called through the host's function handle
// from the calling thread, as the factor asks for its blocks.
#pragma once

#include "gateway/core_call.h"
#include "pipeline/kernel_functions.h"

namespace kelvara::core {

// Calls the user's function handle, block = k(a, b), from the calling thread.
// False when the function failed: its error is kept in `outcome`, to be
// raised again once the stage has let go of its storage.
bool callKernelHandle(const mxArray* handle, mxArray* a, mxArray* b, Outcome& outcome,
                      mxArray*& block);

class HandleKernel final : public pipeline::UserKernel {
public:
    // `points` is the host's X (viewed as X); an error of the function is
    // kept in `outcome`, to be raised again once the factor has returned.
    HandleKernel(const mxArray* handle, const mxArray* points, pipeline::MatrixView X,
                 Outcome& outcome)
        : handle_(handle), points_(points), X_(X), outcome_(outcome) {}

    pipeline::Status evaluate(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                              pipeline::MutableMatrixView out) override;

private:
    mxArray* rowsOf(const pipeline::RowSet& rows);
    void release(mxArray* rows);

    const mxArray* handle_;
    const mxArray* points_;
    pipeline::MatrixView X_;
    Outcome& outcome_;
};

}  // namespace kelvara::core
