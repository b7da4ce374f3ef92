/*
 * Forms a transposed product and an in-place triangular update with plain loops whose order of
 * additions fixes the rounded bits. In the update, pass i derives h[i] and a[i + 1], then rewrites
 * row i leftwards with the coefficients gathered so far. The shorter overload allocates scratch
 * and delegates.
 */
#include "column_major_oracle.h"

#include <cmath>
#include <vector>

#include "kernels/exact_ops.h"

namespace kelvara::oracle {

using exact::add;
using exact::mul;

void multiplyTransposed(const double* A, MatrixDims dimsA, const double* X, MatrixDims dimsX,
                        double* out) {
    const std::int64_t rowsA = dimsA.rows;
    const std::int64_t colsA = dimsA.columns;
    for (std::int64_t i = 0; i < dimsX.columns; ++i) {
        for (std::int64_t k = 0; k < colsA; ++k) {
            double sum = 0.0;
            for (std::int64_t t = 0; t < rowsA; ++t)
                sum = add(sum, mul(A[t + k * rowsA], X[t + i * rowsA]));
            // out must not overlap A or X, which later sums still read.
            out[k + i * colsA] = sum;
        }
    }
}

void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r, double* a,
                             double* h) {
    const std::int64_t n = r;
    if (n <= 0) return;
    a[0] = coef;
    for (std::int64_t i = 0; i < n; ++i) {
        // t = ((w_i·a_i)·w_i) + 1, h_i = √t, a_{i+1} = a_i / t.
        const double t = add(mul(mul(w[i], a[i]), w[i]), 1.0);
        h[i] = std::sqrt(t);
        // The last pass writes a[n], hence r+1 entries. With coef 3 and w[0] 1: t = 4, h[0] = 2,
        // a[1] = 0.75.
        a[i + 1] = a[i] / t;
        // Row i: the running sum s from the diagonal leftwards, each entry
        // finished as (B(i,j) + (w_j·a_{j+1})·s)·h_j from its old value.
        double* row = B + i;
        double prev = row[i * n];
        row[i * n] = mul(row[i * n], h[i]);
        double s = 0.0;
        for (std::int64_t j = i - 1; j >= 0; --j) {
            // prev is column j+1 before its overwrite; the new value would corrupt s.
            s = add(s, mul(prev, w[j + 1]));
            double& entry = row[j * n];
            prev = entry;
            entry = mul(add(entry, mul(mul(w[j], a[j + 1]), s)), h[j]);
        }
    }
}

void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r) {
    // A negative r would turn into a huge size in the casts below.
    if (r <= 0) return;
    std::vector<double> a(static_cast<std::size_t>(r) + 1), h(static_cast<std::size_t>(r));
    choleskyRankOneMultiply(coef, w, B, r, a.data(), h.data());
}

}  // namespace kelvara::oracle
