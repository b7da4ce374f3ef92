// The module's argument checks (gateway/argument_checks.h) read their inputs
// through the host's array operations. These views give them Python's inputs,
// already converted to column-major doubles, so that a Python call is checked by
// the same code, with the same messages, as a call from MATLAB or Octave.
#pragma once

#include <cstddef>
#include <string>

#include "gateway/mex_interface.h"

// What the checks may ask of an input: its class, its shape, its doubles, or
// (for the options) the Display text.
struct mxArray {
    enum class Kind { realDouble, complexDouble, sparseDouble, other, text, structure };
    Kind kind = Kind::realDouble;
    std::size_t rows = 0;
    std::size_t columns = 0;  // the product of the dimensions after the first
    int dimensions = 2;
    const double* data = nullptr;
    std::string text;                  // Kind::text
    const mxArray* display = nullptr;  // Kind::structure: its Display field, or none
};

namespace kelvara::python {

using ArgumentView = ::mxArray;

}  // namespace kelvara::python
