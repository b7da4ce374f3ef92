// The kernels a factor starts from: the named ones (linear, RBF, polynomial),
// computed here entry by entry in a fixed order, and a user's own through a
// callback that a host implements with its function handle or callable.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/host_names.h"
#include "pipeline/status.h"
#include "pipeline/views.h"

namespace kelvara::pipeline {

// The factor's option's name as the host spells it ("Sigma" or "sigma").
std::string optionName(const HostTerms& terms, const char* name);

enum class KernelKind { linear, rbf, poly, user };

// A named kernel with its parameters. The linear and RBF kernels act on the
// points centred by the factor's centre; the polynomial one on the points as
// given.
struct NamedKernel {
    KernelKind kind = KernelKind::linear;
    double sigma = 1;   // 'rbf': k(x, y) = exp(-|x - y|^2 / (2 sigma^2))
    double degree = 2;  // 'poly': k(x, y) = (x·y + offset)^degree
    double offset = 1;
};

// 'linear', 'rbf' or 'poly', in any letter case; kelvara:badOption otherwise.
Status parseKernelName(const char* name, KernelKind& kind);
// What a host raises when the Kernel option is neither a name nor a function.
Status badKernelOption();

// Rows of the points a kernel is evaluated on: all n of them (the host may
// pass its own array as it is), or a list of row indices (0-based).
struct RowSet {
    const std::int64_t* indices;  // null: rows 0, 1, ..., count - 1
    std::int64_t count;

    static RowSet all(std::int64_t n) { return {nullptr, n}; }
    static RowSet list(const std::int64_t* rows, std::int64_t count) { return {rows, count}; }
    bool isAll() const { return indices == nullptr; }
    std::int64_t operator[](std::int64_t k) const { return indices ? indices[k] : k; }
};

// A user's kernel, implemented by the host over its function handle or
// callable: fills out (rows.count × others.count, column-major) with k(a, b)
// for the rows `rows` and `others` of the points the host bound it to, as
// given (K = k(X(rows, :), X(others, :))). A host refuses what its function
// returned with badKernelBlock or complexKernelValues, or passes on its own
// error. Called from the calling thread only.
class UserKernel {
public:
    virtual Status evaluate(const RowSet& rows, const RowSet& others, MutableMatrixView out) = 0;

protected:
    ~UserKernel() = default;
};

// The user's function returned no numbers or a block of another size:
// "1-by-1 block for two single points", or "n-by-m block ... (here n-by-m)".
Status badKernelBlock(const RowSet& rows, const RowSet& others);
// Kernel values that are complex or not finite; for 'poly' (kernel given) the
// message names the cause, for a user's kernel (null) it does not.
Status complexKernelValues(const NamedKernel* kernel, const HostTerms& terms);
Status nonFiniteKernelValues(const NamedKernel* kernel, const HostTerms& terms);

// The squared norm of each row of X - center (center null: X as given), in
// ascending column order from 0.0, for rows [begin, end).
void rowSquaredNorms(MatrixView X, const double* center, std::int64_t begin, std::int64_t end,
                     double* out);

// k(x, x) for rows [begin, end), from their squared norms (ignored by 'rbf').
// Returns true when a value is complex ('poly' of a negative base and a
// degree that is not whole); that value is left NaN.
bool namedKernelDiagonal(const NamedKernel& kernel, const double* squaredNorms, std::int64_t begin,
                         std::int64_t end, double* out);

// k(x_i - c, y - c) for rows i in [begin, end) of X against one point y
// already centred (yCentred, d values): the entries of a kernel column.
// Each entry sums over the d features in ascending order from 0.0; the RBF
// kernel from the differences, never from |x|^2 + |y|^2 - 2 x·y. Returns true
// when a value is complex (left NaN), as namedKernelDiagonal.
bool namedKernelColumn(const NamedKernel& kernel, MatrixView X, const double* center,
                       const double* yCentred, std::int64_t begin, std::int64_t end, double* out);

// namedKernelColumn in its two halves, for a caller that keeps the sums and
// finishes them later: the sums over the features (|x - y|^2 for 'rbf', x·y
// otherwise), then the kernel of them in place (returns true when complex).
void namedKernelSums(const NamedKernel& kernel, MatrixView X, const double* center,
                     const double* yCentred, std::int64_t begin, std::int64_t end, double* out);
bool finishNamedKernel(const NamedKernel& kernel, std::int64_t begin, std::int64_t end,
                       double* out);

// The block k(A_i - c, B_j - c) (out: A.rows × B.rows), entry for entry the
// bits of namedKernelColumn. Returns true when a value is complex.
bool namedKernelBlock(const NamedKernel& kernel, MatrixView A, MatrixView B, const double* center,
                      MutableMatrixView out);

// The RBF width from the data: the median distance between the rows of
// X - center, over every pair for n <= 316, else over 10,000 pairs drawn by
// the Lehmer generator x <- 48271 x mod (2^31 - 1) from x = 1; where that is
// not positive, the root mean square distance of all pairs; where that is
// not either, kelvara:badData ("give Sigma").
Status medianDistance(MatrixView X, const double* center, const HostTerms& terms, double& sigma);

}  // namespace kelvara::pipeline
