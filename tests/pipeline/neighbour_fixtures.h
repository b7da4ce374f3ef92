// Column-major matrices and search results for the neighbour tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "pipeline/neighbours.h"

namespace kelvara::pipeline::testing {

// Entry (i, j) lies at i + j · rows: with 3 rows, (1, 2) is values[7].
struct Matrix {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<double> values;

    Matrix(std::int64_t r, std::int64_t c)
        : rows(r), cols(c), values(static_cast<std::size_t>(r * c), 0.0) {}
    // Takes the values column by column; there must be r · c of them, which isn't checked.
    Matrix(std::int64_t r, std::int64_t c, std::vector<double> v)
        : rows(r), cols(c), values(std::move(v)) {}

    double operator()(std::int64_t i, std::int64_t j) const {
        return values[static_cast<std::size_t>(i + j * rows)];
    }
    double& operator()(std::int64_t i, std::int64_t j) {
        return values[static_cast<std::size_t>(i + j * rows)];
    }
    // The views borrow the storage, so they hold only while the matrix lives and its vector isn't
    // resized.
    MatrixView view() const { return {values.data(), rows, cols}; }
    MutableMatrixView mutableView() { return {values.data(), rows, cols}; }
};

// Indices and squared distances, m×k each; equal when every bit is.
struct SearchResult {
    std::int64_t rows;
    std::int64_t k;
    std::vector<std::int64_t> indices;
    std::vector<double> squared;

    // Neither an index nor a squared distance can be -7, so an entry the search never wrote stands
    // out.
    SearchResult(std::int64_t m, std::int64_t kk)
        : rows(m),
          k(kk),
          indices(static_cast<std::size_t>(m * kk), -7),
          squared(static_cast<std::size_t>(m * kk), -7.0) {}
    MutableIndexView indexView() { return {indices.data(), rows, k}; }
    MutableMatrixView squaredView() { return {squared.data(), rows, k}; }

    // The sizes are compared first so that memcmp stays within both arrays. Unlike ==, it tells
    // 0.0 from -0.0 and takes identical NaNs as equal.
    bool operator==(const SearchResult& other) const {
        return indices == other.indices && squared.size() == other.squared.size() &&
               std::memcmp(squared.data(), other.squared.data(), squared.size() * sizeof(double)) ==
                   0;
    }
};

inline std::ostream& operator<<(std::ostream& out, const SearchResult& r) {
    out << r.rows << "x" << r.k << " indices";
    // At most 24 indices are printed, which keeps a failure message readable.
    for (std::size_t t = 0; t < r.indices.size() && t < 24; ++t) out << " " << r.indices[t];
    return out;
}

}  // namespace kelvara::pipeline::testing
