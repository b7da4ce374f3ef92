// Python's inputs as the pipeline reads them, and its outputs as NumPy arrays.
// Any real array of any layout is taken; float64 in Fortran order is read in
// place, anything else converted once. Inputs of the wrong kind are refused as
// KelvaraError naming the argument, before any work.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/factor.h"
#include "pipeline/views.h"

namespace kelvara::python {

namespace py = pybind11;

using FortranArray = py::array_t<double, py::array::f_style>;
using IndexArray = py::array_t<std::int64_t, py::array::f_style>;

// What an argument may hold besides finite numbers.
enum class Values { finite, anyReal };

struct RealMatrix {
    FortranArray array;  // the caller's own array, or the converted copy
    pipeline::MatrixView view;
};

struct RealVector {
    FortranArray array;
    const double* data;
    std::int64_t size;
};

// The calling function's name, for every refusal's prefix.
struct Caller {
    std::string name;
};

// A 2-D real array (rows, columns); `leastRows` rows at least.
RealMatrix realMatrix(py::handle value, const char* name, const Caller& caller,
                      Values values = Values::finite, std::int64_t leastRows = 1);
// A 1-D real array.
RealVector realVector(py::handle value, const char* name, const Caller& caller,
                      Values values = Values::finite);
// A 1-D or 2-D array of whole numbers, as int64 in Fortran order.
IndexArray wholeNumbers(py::handle value, const char* name, int dimensions, const Caller& caller);

// A real scalar of the kind (the pipeline's rule and message), or none for None.
std::optional<double> optionalNumber(py::handle value, const char* name, pipeline::NumberKind kind,
                                     const Caller& caller);
double number(py::handle value, const char* name, pipeline::NumberKind kind, const Caller& caller);
bool flag(py::handle value, const char* name, const Caller& caller);

// scikit-learn's n_jobs: None is 1, -1 every core, -2 all but one, and so on;
// a positive number that many threads.
int threadsOf(py::handle nJobs, const Caller& caller);

// Outputs, made before the work and filled in place.
FortranArray outputMatrix(std::int64_t rows, std::int64_t cols);
pipeline::MutableMatrixView viewOf(FortranArray& array);
pipeline::MatrixView viewOf(const FortranArray& array, std::int64_t rows, std::int64_t cols);

// A c×3 or c×4 table of pairs numbered from Python's 0, copied into a new c×4
// one numbered from 1 as the pipeline's tables are (a NaN bound where none is
// given). Refused unless every point is one of `pointRows` rows of `rowsOf`.
FortranArray oneBasedTable(const RealMatrix& table, const char* name, std::int64_t pointRows,
                           const char* rowsOf, const Caller& caller);
// The table's points numbered from 0 again, in place.
void toZeroBased(FortranArray& table);

}  // namespace kelvara::python
