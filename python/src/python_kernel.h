// A user's kernel given as a Python callable k(A, B) -> (len(A), len(B)) array,
// for the pipeline's factor and fits. Called from the calling thread only, with
// the GIL taken for the call; an exception it raises ends the stage as
// PythonErrorPending and passes on unchanged once the stage has ended.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "pipeline/fit.h"
#include "pipeline/kernel_functions.h"

namespace kelvara::python {

namespace py = pybind11;

class PythonKernel final : public pipeline::FitKernel {
public:
    // `points`: X as the factor reads it (float64, Fortran order), passed to
    // the callable read-only where it asks for every row.
    PythonKernel(py::handle callable, const py::array& points, pipeline::MatrixView view);
    // Unbound, for a fit: each of its factors binds it to its own points.
    explicit PythonKernel(py::handle callable);
    ~PythonKernel();

    // A read-only copy of the points becomes the array the callable is given.
    pipeline::Status bindPoints(pipeline::MatrixView points) override;
    pipeline::Status evaluate(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                              pipeline::MutableMatrixView out) override;

private:
    py::array rowsOf(const pipeline::RowSet& rows) const;
    pipeline::Status block(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                           pipeline::MutableMatrixView out) const;

    py::object callable_;
    py::object readOnlyPoints_;
    pipeline::MatrixView view_{nullptr, 0, 0};
};

}  // namespace kelvara::python
