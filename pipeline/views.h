// Plain views of the arrays the pipeline works on: the host's own storage,
// column-major as both hosts and the module hold it, never copied to be read.
#pragma once

#include <cstdint>

namespace kelvara::pipeline {

// An m×n matrix of doubles, column-major: element (i, j) at data[i + j·rows].
struct MatrixView {
    const double* data;
    std::int64_t rows;
    std::int64_t cols;

    double operator()(std::int64_t i, std::int64_t j) const { return data[i + j * rows]; }
    const double* column(std::int64_t j) const { return data + j * rows; }
};

// The same, writable: storage the caller owns and the pipeline fills.
struct MutableMatrixView {
    double* data;
    std::int64_t rows;
    std::int64_t cols;

    double& operator()(std::int64_t i, std::int64_t j) const { return data[i + j * rows]; }
    double* column(std::int64_t j) const { return data + j * rows; }
    operator MatrixView() const { return {data, rows, cols}; }
};

}  // namespace kelvara::pipeline
