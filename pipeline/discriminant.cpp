#include "pipeline/discriminant.h"

#include <cmath>

#include "pipeline/defaults.h"

namespace kelvara::pipeline {

namespace {

// Labelled rows past this many estimate the covariance and the means from a
// spread subset of them: the scalar loops cost n·r², and 10⁴ rows estimate
// an r×r covariance well for the r (at most 400) a factor has.
constexpr std::int64_t kMostRows = 10000;
// The within-class covariance is shrunk toward this share of its mean
// diagonal, so that a class-constant direction (constant pixels) stays finite.
constexpr double kShrinkage = 1e-3;
// A whitened class mean whose part outside the earlier ones' span is below
// this share of the longest adds no direction (the k means span k−1).
constexpr double kNewDirection = 1e-9;

// Lower-triangular U with U·Uᵀ = S (r×r, column-major, lower triangle read);
// false when a pivot is not positive.
bool cholesky(const std::vector<double>& S, std::int64_t r, std::vector<double>& U) {
    U.assign(static_cast<std::size_t>(r * r), 0.0);
    for (std::int64_t j = 0; j < r; ++j) {
        double pivot = S[j + j * r];
        for (std::int64_t k = 0; k < j; ++k) pivot = pivot - U[j + k * r] * U[j + k * r];
        if (!(pivot > 0) || !std::isfinite(pivot)) return false;
        const double root = std::sqrt(pivot);
        U[j + j * r] = root;
        for (std::int64_t i = j + 1; i < r; ++i) {
            double sum = S[i + j * r];
            for (std::int64_t k = 0; k < j; ++k) sum = sum - U[i + k * r] * U[j + k * r];
            U[i + j * r] = sum / root;
        }
    }
    return true;
}

// x ← U⁻¹·x (forward substitution).
void solveLower(const std::vector<double>& U, std::int64_t r, std::vector<double>& x) {
    for (std::int64_t i = 0; i < r; ++i) {
        double sum = x[i];
        for (std::int64_t k = 0; k < i; ++k) sum = sum - U[i + k * r] * x[k];
        x[i] = sum / U[i + i * r];
    }
}

// x ← U⁻ᵀ·x (back substitution).
void solveLowerTransposed(const std::vector<double>& U, std::int64_t r, std::vector<double>& x) {
    for (std::int64_t i = r - 1; i >= 0; --i) {
        double sum = x[i];
        for (std::int64_t k = i + 1; k < r; ++k) sum = sum - U[k + i * r] * x[k];
        x[i] = sum / U[i + i * r];
    }
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum = sum + a[i] * b[i];
    return sum;
}

// A (r×r, column-major) made lower-triangular by Householder reflections
// from the right, row by row: A·Aᵀ is kept, and the diagonal made
// nonnegative by turning columns' signs.
void lowerTriangularFactor(std::vector<double>& A, std::int64_t r) {
    std::vector<double> v;
    for (std::int64_t i = 0; i < r; ++i) {
        const std::int64_t width = r - i;
        v.assign(static_cast<std::size_t>(width), 0.0);
        for (std::int64_t j = 0; j < width; ++j) v[j] = A[i + (i + j) * r];
        const double norm = std::sqrt(dot(v, v));
        if (norm == 0) continue;
        const double alpha = v[0] >= 0 ? -norm : norm;
        v[0] = v[0] - alpha;
        const double length = dot(v, v);
        if (length > 0) {
            for (std::int64_t p = i; p < r; ++p) {
                double along = 0;
                for (std::int64_t j = 0; j < width; ++j) along = along + A[p + (i + j) * r] * v[j];
                const double f = 2 * along / length;
                for (std::int64_t j = 0; j < width; ++j)
                    A[p + (i + j) * r] = A[p + (i + j) * r] - f * v[j];
            }
        }
        A[i + i * r] = alpha;
        for (std::int64_t j = 1; j < width; ++j) A[i + (i + j) * r] = 0.0;
    }
    for (std::int64_t j = 0; j < r; ++j)
        if (A[j + j * r] < 0)
            for (std::int64_t i = j; i < r; ++i) A[i + j * r] = -A[i + j * r];
}

}  // namespace

bool discriminantFactor(const double* G, std::int64_t n, std::int64_t r, const double* classIndex,
                        std::vector<double>& B) {
    const LabelledRows labelled = labelledRows(classIndex, n);
    const std::int32_t classes = labelled.classes;
    if (classes < 2 || r < 1) return false;
    const std::vector<std::int64_t>& rows = labelled.rows;
    const std::vector<std::int32_t>& index = labelled.index;
    std::vector<std::int64_t> use(rows.size());
    for (std::size_t t = 0; t < use.size(); ++t) use[t] = static_cast<std::int64_t>(t);
    if (static_cast<std::int64_t>(rows.size()) > kMostRows) use = spreadSubset(index, kMostRows);

    // The class means and the mean of them all, over the rows used.
    const std::size_t width = static_cast<std::size_t>(r);
    std::vector<std::vector<double>> means(static_cast<std::size_t>(classes),
                                           std::vector<double>(width, 0.0));
    std::vector<double> counts(static_cast<std::size_t>(classes), 0.0), overall(width, 0.0);
    for (std::int64_t t : use) {
        const std::int32_t c = index[t];
        counts[c] = counts[c] + 1;
        for (std::int64_t j = 0; j < r; ++j) means[c][j] = means[c][j] + G[rows[t] + j * n];
    }
    double total = 0;
    for (std::int32_t c = 0; c < classes; ++c) {
        total = total + counts[c];
        for (std::int64_t j = 0; j < r; ++j) overall[j] = overall[j] + means[c][j];
        for (std::int64_t j = 0; j < r; ++j) means[c][j] = means[c][j] / counts[c];
    }
    for (std::int64_t j = 0; j < r; ++j) overall[j] = overall[j] / total;
    if (!(total > classes)) return false;

    // The within-class covariance (lower triangle), shrunk.
    std::vector<double> S(width * width, 0.0), deviation(width);
    for (std::int64_t t : use) {
        const std::vector<double>& mean = means[index[t]];
        for (std::int64_t j = 0; j < r; ++j) deviation[j] = G[rows[t] + j * n] - mean[j];
        for (std::int64_t b = 0; b < r; ++b)
            for (std::int64_t a = b; a < r; ++a)
                S[a + b * r] = S[a + b * r] + deviation[a] * deviation[b];
    }
    double trace = 0;
    for (std::int64_t j = 0; j < r; ++j) trace = trace + S[j + j * r];
    if (!(trace > 0) || !std::isfinite(trace)) return false;
    const double shrink = kShrinkage * trace / static_cast<double>(r);
    for (std::int64_t j = 0; j < r; ++j) S[j + j * r] = S[j + j * r] + shrink;
    std::vector<double> U;
    if (!cholesky(S, r, U)) return false;

    // An orthonormal basis of the whitened class means' deviations (modified
    // Gram-Schmidt in class order), each direction then taken back by U⁻ᵀ.
    std::vector<std::vector<double>> whitened;
    double longest = 0;
    for (std::int32_t c = 0; c < classes; ++c) {
        std::vector<double> m(width);
        for (std::int64_t j = 0; j < r; ++j) m[j] = means[c][j] - overall[j];
        solveLower(U, r, m);
        longest = std::fmax(longest, std::sqrt(dot(m, m)));
        whitened.push_back(m);
    }
    if (!(longest > 0) || !std::isfinite(longest)) return false;
    std::vector<std::vector<double>> basis;
    for (std::vector<double>& m : whitened) {
        for (const std::vector<double>& q : basis) {
            const double along = dot(q, m);
            for (std::int64_t j = 0; j < r; ++j) m[j] = m[j] - along * q[j];
        }
        const double norm = std::sqrt(dot(m, m));
        if (!(norm > kNewDirection * longest) || static_cast<std::int64_t>(basis.size()) == r)
            continue;
        for (double& value : m) value = value / norm;
        basis.push_back(m);
    }
    std::vector<double> A(width * width, 0.0);
    for (std::size_t k = 0; k < basis.size(); ++k) {
        std::vector<double> t = basis[k];
        solveLowerTransposed(U, r, t);
        for (std::int64_t i = 0; i < r; ++i) A[i + static_cast<std::int64_t>(k) * r] = t[i];
    }
    lowerTriangularFactor(A, r);
    for (double value : A)
        if (!std::isfinite(value)) return false;
    B.swap(A);
    return true;
}

}  // namespace kelvara::pipeline
