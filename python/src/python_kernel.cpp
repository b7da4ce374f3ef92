/*
 * Lets the pipeline call a Python kernel as if it were one of its own. evaluate takes the GIL and
 * calls block, which gets both arguments from rowsOf, calls the callable, checks what comes back
 * and copies it out. The points must be bound first, by the three-argument constructor or by
 * bindPoints. Python exceptions are put back in the thread and leave as PythonErrorPending.
 */
#include "python_kernel.h"

#include <cstring>

#include "pipeline/host_names.h"
#include "python_errors.h"

namespace kelvara::python {

namespace {

using ConvertedArray = py::array_t<double, py::array::f_style | py::array::forcecast>;

// A block of one value may come back as a bare scalar or in an array of any dimension; larger
// blocks must match exactly, so (3,) does not pass for (3, 1).
bool hasShape(const py::array& values, std::int64_t rows, std::int64_t cols) {
    if (rows == 1 && cols == 1) return values.size() == 1;
    return values.ndim() == 2 && values.shape(0) == rows && values.shape(1) == cols;
}

}  // namespace

PythonKernel::PythonKernel(py::handle callable, const py::array& points, pipeline::MatrixView view)
    : callable_(py::reinterpret_borrow<py::object>(callable)), view_(view) {
    // The flag is cleared on a new view, so the array passed in stays as writeable as it was.
    readOnlyPoints_ = points.attr("view")();
    readOnlyPoints_.attr("flags").attr("writeable") = false;
}

PythonKernel::PythonKernel(py::handle callable)
    : callable_(py::reinterpret_borrow<py::object>(callable)) {}

PythonKernel::~PythonKernel() = default;

pipeline::Status PythonKernel::bindPoints(pipeline::MatrixView points) {
    py::gil_scoped_acquire gil;
    try {
        py::array_t<double, py::array::f_style> copy(
            {static_cast<py::ssize_t>(points.rows), static_cast<py::ssize_t>(points.cols)});
        std::memcpy(copy.mutable_data(), points.data,
                    static_cast<std::size_t>(points.rows * points.cols) * sizeof(double));
        copy.attr("flags").attr("writeable") = false;
        // The address stays valid after the move below, which hands over the Python object and
        // leaves its storage in place.
        view_ = {copy.data(), points.rows, points.cols};
        readOnlyPoints_ = std::move(copy);
        return pipeline::Status::done();
    } catch (py::error_already_set& error) {
        error.restore();
    }
    throw PythonErrorPending{};
}

py::array PythonKernel::rowsOf(const pipeline::RowSet& rows) const {
    // Every row: the bound array itself (the first rows of it are gathered).
    if (rows.isAll() && rows.count == view_.rows)
        return py::reinterpret_borrow<py::array>(readOnlyPoints_);
    py::array_t<double, py::array::f_style> gathered(
        {static_cast<py::ssize_t>(rows.count), static_cast<py::ssize_t>(view_.cols)});
    double* out = gathered.mutable_data();
    // Gathers column by column in the order asked: rows 4 and 0 of a two-column matrix give
    // x(4,0), x(0,0), x(4,1), x(0,1).
    for (std::int64_t j = 0; j < view_.cols; ++j)
        for (std::int64_t k = 0; k < rows.count; ++k) out[k + j * rows.count] = view_(rows[k], j);
    return std::move(gathered);
}

pipeline::Status PythonKernel::block(const pipeline::RowSet& rows, const pipeline::RowSet& others,
                                     pipeline::MutableMatrixView out) const {
    const py::object result = callable_(rowsOf(rows), rowsOf(others));
    const py::array values = py::array::ensure(result);
    if (!values) return pipeline::badKernelBlock(rows, others);
    const char kind = values.dtype().kind();
    // Tested before the conversion, since forcecast would drop the imaginary parts.
    if (kind == 'c') return pipeline::complexKernelValues(nullptr, pipeline::pythonTerms());
    if ((kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') ||
        !hasShape(values, rows.count, others.count))
        return pipeline::badKernelBlock(rows, others);
    const ConvertedArray doubles = ConvertedArray::ensure(values);
    if (!doubles) throw py::error_already_set();
    // The conversion made the values column-major doubles, so one copy fills out, whose columns
    // must lie end to end.
    std::memcpy(out.data, doubles.data(),
                static_cast<std::size_t>(rows.count * others.count) * sizeof(double));
    return pipeline::Status::done();
}

pipeline::Status PythonKernel::evaluate(const pipeline::RowSet& rows,
                                        const pipeline::RowSet& others,
                                        pipeline::MutableMatrixView out) {
    py::gil_scoped_acquire gil;
    try {
        return block(rows, others, out);
    } catch (py::error_already_set& error) {
        error.restore();
    }
    throw PythonErrorPending{};
}

}  // namespace kelvara::python
