#include "pipeline/pair_distances.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kelvara::pipeline {

namespace {

// Rows of A a block: their coordinates are read once for every row of B. Fewer
// where B is large, so that a block takes a fraction of a second.
constexpr std::int64_t kRowsPerBlock = 64;
constexpr std::int64_t kTermsPerBlock = std::int64_t{1} << 24;

// x·2^e, rounded once: a scaling up is exact, done in two steps where 2^e is
// beyond double; a scaling down is one product by a representable 2^e.
double timesPowerOfTwo(double x, int e) {
    if (e > 1000) return x * std::ldexp(1.0, 1000) * std::ldexp(1.0, e - 1000);
    return x * std::ldexp(1.0, e);
}

// The distance of rows i of A and j of B from their differences scaled by
// 2^−e, e the exponent of the largest (frexp's: |largest|·2^−e in [0.5, 1)).
double scaledDistance(MatrixView A, std::int64_t i, MatrixView B, std::int64_t j) {
    double largest = 0.0;
    for (std::int64_t f = 0; f < A.cols; ++f)
        largest = std::max(largest, std::fabs(A(i, f) - B(j, f)));
    int e = 0;
    std::frexp(largest, &e);
    double sum = 0.0;
    for (std::int64_t f = 0; f < A.cols; ++f) {
        const double x = timesPowerOfTwo(A(i, f) - B(j, f), -e);
        sum = sum + x * x;
    }
    return timesPowerOfTwo(std::sqrt(sum), e);
}

// sums[r] += (a[r] − b)² for r < rows: independent sums, one a lane where the
// compiler vectorises the loop (a count known at compile time lets it).
template <class Count>
void addSquaredDifferences(const double* a, double b, double* sums, Count rows) {
    for (std::int64_t r = 0; r < rows; ++r) {
        const double x = a[r] - b;
        sums[r] = sums[r] + x * x;
    }
}

// Rows i0 … i1 − 1 of D, a column of the block at a time; one sum an entry.
void distanceBlock(MatrixView A, MatrixView B, MutableMatrixView D, std::int64_t i0,
                   std::int64_t i1) {
    const std::int64_t rows = i1 - i0;
    double sums[kRowsPerBlock];
    for (std::int64_t j = 0; j < B.rows; ++j) {
        std::fill(sums, sums + rows, 0.0);
        for (std::int64_t f = 0; f < A.cols; ++f) {
            const double b = B(j, f);
            const double* a = A.column(f) + i0;
            if (rows == kRowsPerBlock)
                addSquaredDifferences(a, b, sums,
                                      std::integral_constant<std::int64_t, kRowsPerBlock>());
            else
                addSquaredDifferences(a, b, sums, rows);
        }
        double* out = D.column(j) + i0;
        for (std::int64_t r = 0; r < rows; ++r) {
            const double s = sums[r];
            const bool representable =
                s >= std::numeric_limits<double>::min() && s <= std::numeric_limits<double>::max();
            out[r] = representable ? std::sqrt(s) : scaledDistance(A, i0 + r, B, j);
        }
    }
}

}  // namespace

Status pairDistances(MatrixView A, MatrixView B, MutableMatrixView D, int threads,
                     Interruption& interruption) {
    if (A.cols != B.cols || D.rows != A.rows || D.cols != B.rows)
        return Status::refuse("kelvara:sizeMismatch",
                              "the two sets of points and the distances do not agree in size.");
    const std::int64_t terms = std::max<std::int64_t>(1, B.rows * A.cols);
    const std::int64_t grain = std::clamp<std::int64_t>(kTermsPerBlock / terms, 1, kRowsPerBlock);
    const bool finished = parallelChunks(
        A.rows, grain, threads, interruption,
        [&](std::int64_t begin, std::int64_t end) { distanceBlock(A, B, D, begin, end); });
    if (!finished) return interruptedByUser();
    return Status::done();
}

}  // namespace kelvara::pipeline
