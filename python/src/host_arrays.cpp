/*
 * Turns Python arguments into the column-major doubles, int64 arrays and plain numbers the
 * pipeline takes, and makes arrays for its results. An array argument has its element type
 * checked, then its shape, and is then converted to float64 and, where asked, tested for finite
 * values; scalars take a shorter path through scalarValue. The views handed out are bare pointers
 * into NumPy memory, so the array behind a view must live as long as the view is used. Pair tables
 * are numbered from 1 by oneBasedTable and from 0 again by toZeroBased.
 */
#include "host_arrays.h"

#include <cmath>
#include <cstring>

#include "pipeline/scaling.h"
#include "python_errors.h"

namespace kelvara::python {

namespace {

using ConvertedArray = py::array_t<double, py::array::f_style | py::array::forcecast>;

// Does not return, so the checks that call it need no else branch: the code after them can rely on
// the condition.
[[noreturn]] void refuseArgument(const std::string& message, const Caller& caller) {
    raiseRefusal("kelvara:badArgument", message, caller.name);
}

std::string dimensionsText(py::ssize_t dimensions) {
    return std::to_string(dimensions) + (dimensions == 1 ? " dimension" : " dimensions");
}

// Any array of real numbers (bool, integers, floats), as NumPy holds it.
py::array realArray(py::handle value, const char* name, const Caller& caller) {
    // ensure gives an empty handle instead of throwing when NumPy can't make an array, which lets
    // the refusal name the argument.
    const py::array array = py::array::ensure(value);
    if (!array) refuseArgument(std::string(name) + " must be an array of real numbers.", caller);
    const char kind = array.dtype().kind();
    if (kind == 'c') refuseArgument(std::string(name) + " must be real, not complex.", caller);
    // Strings and Python objects stop here, before the forced conversion to double could try to
    // cast them.
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        refuseArgument(std::string(name) + " must hold real numbers, not " +
                           py::str(array.dtype()).cast<std::string>() + ".",
                       caller);
    return array;
}

FortranArray asFortranDoubles(const py::array& array) {
    // Float64 in Fortran order comes back as it is; anything else is converted.
    const ConvertedArray converted = ConvertedArray::ensure(array);
    if (!converted) throw py::error_already_set();
    // Just the C++ type changes: both handles share one NumPy array, and the new one holds its own
    // reference.
    return py::reinterpret_borrow<FortranArray>(converted);
}

void checkValues(pipeline::MatrixView view, const char* name, Values values, const Caller& caller) {
    if (values == Values::finite) {
        const pipeline::Status status = pipeline::checkFinite(view, name);
        if (!status.ok()) raiseStatus(status, caller.name);
    }
}

// A real scalar: a Python or NumPy number, or a 0-d array; not a bool.
bool scalarValue(py::handle value, double& out) {
    // A value of the wrong type or shape gives false and leaves out untouched, so number and
    // threadsOf can each raise their own message.
    const py::array array = py::array::ensure(value);
    if (!array || array.ndim() != 0) return false;
    const char kind = array.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f') return false;
    out = *asFortranDoubles(array).data();
    return true;
}

}  // namespace

RealMatrix realMatrix(py::handle value, const char* name, const Caller& caller, Values values,
                      std::int64_t leastRows) {
    const py::array array = realArray(value, name, caller);
    if (array.ndim() != 2)
        refuseArgument(std::string(name) + " must be a 2-D array, one row a point (here " +
                           dimensionsText(array.ndim()) + ").",
                       caller);
    // A column is needed even when leastRows is 0: shape (0, 3) then passes, (0, 0) does not.
    if (array.shape(0) < leastRows || array.shape(1) < 1)
        refuseArgument(std::string(name) + " must hold at least " + std::to_string(leastRows) +
                           (leastRows == 1 ? " row" : " rows") + " and one column.",
                       caller);
    RealMatrix matrix{asFortranDoubles(array), {}};
    // The pointer leads into NumPy's buffer, not into this struct, so the view survives the return
    // as long as matrix.array goes with it.
    matrix.view = {matrix.array.data(), array.shape(0), array.shape(1)};
    checkValues(matrix.view, name, values, caller);
    return matrix;
}

RealVector realVector(py::handle value, const char* name, const Caller& caller, Values values) {
    const py::array array = realArray(value, name, caller);
    if (array.ndim() != 1)
        refuseArgument(
            std::string(name) + " must be a 1-D array (here " + dimensionsText(array.ndim()) + ").",
            caller);
    RealVector vector{asFortranDoubles(array), nullptr, array.shape(0)};
    vector.data = vector.array.data();
    checkValues({vector.data, vector.size, 1}, name, values, caller);
    return vector;
}

IndexArray wholeNumbers(py::handle value, const char* name, int dimensions, const Caller& caller) {
    const py::array array = realArray(value, name, caller);
    if (array.ndim() != dimensions)
        refuseArgument(std::string(name) + " must be a " + std::to_string(dimensions) +
                           "-D array of whole numbers (here " + dimensionsText(array.ndim()) + ").",
                       caller);
    const FortranArray doubles = asFortranDoubles(array);
    IndexArray whole(std::vector<py::ssize_t>(array.shape(), array.shape() + dimensions));
    std::int64_t* out = whole.mutable_data();
    // Both arrays are column-major with the same shape, so one flat index meets the same element
    // in each, in one or two dimensions.
    for (py::ssize_t k = 0; k < doubles.size(); ++k) {
        const double v = doubles.data()[k];
        // Negated so that NaN fails. Infinity equals its own floor and is caught by the size
        // limit. Below 9.0e15 a double holds whole numbers exactly, so the cast loses nothing.
        if (!(std::floor(v) == v && std::fabs(v) < 9.0e15))
            refuseArgument(std::string(name) + " must hold whole numbers only.", caller);
        out[k] = static_cast<std::int64_t>(v);
    }
    return whole;
}

std::optional<double> optionalNumber(py::handle value, const char* name, pipeline::NumberKind kind,
                                     const Caller& caller) {
    if (value.is_none()) return std::nullopt;
    return number(value, name, kind, caller);
}

double number(py::handle value, const char* name, pipeline::NumberKind kind, const Caller& caller) {
    double v = 0;
    // The order matters: v holds the argument only once scalarValue has succeeded. A wrong type
    // and a value outside the kind get the same refusal.
    if (!scalarValue(value, v) || !pipeline::isNumberOption(v, kind))
        raiseStatus(pipeline::numberOptionRefusal(name, kind, pipeline::pythonTerms()),
                    caller.name);
    return v;
}

bool flag(py::handle value, const char* name, const Caller& caller) {
    if (value.ptr() == Py_True || value.ptr() == Py_False) return value.ptr() == Py_True;
    const py::array array = py::array::ensure(value);
    // Takes NumPy's own booleans, a bool scalar or 0-d array. The integers 0 and 1 have another
    // dtype kind and are refused.
    if (array && array.ndim() == 0 && array.dtype().kind() == 'b')
        return py::cast<bool>(value.attr("__bool__")());
    raiseRefusal("kelvara:badOption", std::string(name) + " must be True or False.", caller.name);
}

int threadsOf(py::handle nJobs, const Caller& caller) {
    if (nJobs.is_none()) return 1;
    double v = 0;
    // NaN differs from its own floor and is refused; the 1e6 limit stops infinity and keeps the
    // casts to int in range.
    if (!scalarValue(nJobs, v) || v != std::floor(v) || v == 0 || std::fabs(v) > 1e6)
        raiseRefusal("kelvara:badOption",
                     "n_jobs must be None (one thread), a positive whole number of threads, or "
                     "-1 for every core (-2 all but one, ...).",
                     caller.name);
    if (v > 0) return static_cast<int>(v);
    const int cores = pipeline::threadCount(0);
    // v is negative here. If threadCount(0) returns 8, then -1 gives 8, -2 gives 7, and -20 gives
    // -11, which the next line raises to 1.
    const int left = cores + 1 + static_cast<int>(v);
    return left > 1 ? left : 1;
}

FortranArray outputMatrix(std::int64_t rows, std::int64_t cols) {
    // The elements are not initialised, so they must be filled before the array reaches Python.
    return FortranArray({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

pipeline::MutableMatrixView viewOf(FortranArray& array) {
    return {array.mutable_data(), array.shape(0), array.ndim() > 1 ? array.shape(1) : 1};
}

pipeline::MatrixView viewOf(const FortranArray& array, std::int64_t rows, std::int64_t cols) {
    return {array.data(), rows, cols};
}

FortranArray oneBasedTable(const RealMatrix& table, const char* name, std::int64_t pointRows,
                           const char* rowsOf, const Caller& caller) {
    const pipeline::MatrixView in = table.view;
    if (in.cols != 3 && in.cols != 4)
        refuseArgument(std::string(name) +
                           " must be a (c, 3) or (c, 4) array [i, j, direction, bound], one row "
                           "a pair.",
                       caller);
    FortranArray out = outputMatrix(in.rows, 4);
    const pipeline::MutableMatrixView view = viewOf(out);
    for (std::int64_t row = 0; row < in.rows; ++row) {
        for (std::int64_t j = 0; j < 2; ++j) {
            const double v = in(row, j);
            // Negated so that NaN is refused too. With pointRows 5, the values 0 to 4 pass and are
            // stored as 1 to 5; 5, -1 and 1.5 are refused.
            if (!(v >= 0 && v < static_cast<double>(pointRows) && std::floor(v) == v))
                refuseArgument(std::string(name) + " row " + std::to_string(row) +
                                   ": i and j must be row numbers of " + rowsOf + ", 0.." +
                                   std::to_string(pointRows - 1) + ".",
                               caller);
            view(row, j) = v + 1.0;
        }
        if (!std::isfinite(in(row, 2)))
            refuseArgument(std::string(name) + " row " + std::to_string(row) +
                               ": the direction must be finite.",
                           caller);
        view(row, 2) = in(row, 2);
        view(row, 3) = in.cols == 4 ? in(row, 3) : std::nan("");
    }
    return out;
}

void toZeroBased(FortranArray& table) {
    double* data = table.mutable_data();
    // Columns lie one after another, so the first 2 * rows elements are i and j: with 3 rows,
    // elements 0 to 5 change and the directions start at 6. A second call would shift the table
    // again.
    for (py::ssize_t k = 0; k < 2 * table.shape(0); ++k) data[k] -= 1.0;
}

}  // namespace kelvara::python
