/*
 * Evaluates the named kernels in two steps: one sum over the features per row, then the kernel's
 * function applied to those sums in place. Columns and blocks share both steps, so an entry does
 * not depend on which of the two asked for it. A negative base under a fractional degree travels
 * up as a returned true, and complexKernelValues holds the refusal for that case. The RBF width is
 * also taken from the data here, out of pair distances, with a fallback for points that mostly
 * coincide.
 */
#include "pipeline/kernel_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/exact_math.h"
#include "kernels/matrix_products.h"

namespace kelvara::pipeline {

namespace {

// The entry (i, j) of X - center; subtracting a zero centre would change no bit.
inline double centred(MatrixView X, const double* center, std::int64_t i, std::int64_t j) {
    return center ? X(i, j) - center[j] : X(i, j);
}

bool isWhole(double value) {
    // An infinite value counts as whole, since floor leaves it unchanged; NaN does not, since it
    // equals nothing.
    return std::floor(value) == value;
}

// ASCII letters only, whatever the host's locale (a Turkish one lowers 'I' to a dotless i).
std::string lowercase(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One sum per row over the features, in ascending order from 0.0, of
// (x - c)·y or ((x - c) - y)^2 (kernels/matrix_products.h): the rows in vector
// lanes where the processor has them, with the same bits.
void sumOverFeatures(RowSum kind, MatrixView X, const double* center, const double* y,
                     std::int64_t begin, std::int64_t end, double* out) {
    // The data pointer moves to the first row wanted while X.rows stays the step from one column
    // to the next. out is indexed by absolute row, so separate ranges can fill one array.
    sumRows(kind, X.data + begin, X.rows, end - begin, X.cols, center, y, out + begin);
}

// base^degree for rows [begin, end); true when a base is negative and the
// degree is not whole (a complex value, left NaN).
bool powerOf(double* values, double degree, std::int64_t begin, std::int64_t end) {
    bool complex = false;
    // The signs are read before powArray overwrites the bases in place. A base of -8 with degree
    // 0.5 is reported; with degree 3 the scan is skipped.
    if (!isWhole(degree))
        for (std::int64_t i = begin; i < end; ++i) complex = complex || values[i] < 0;
    math::powArray(values + begin, degree, values + begin, end - begin);
    return complex;
}

}  // namespace

std::string optionName(const HostTerms& terms, const char* name) {
    return terms.host == Host::python ? lowercase(name) : std::string(name);
}

Status parseKernelName(const char* name, KernelKind& kind) {
    const std::string lower = lowercase(name);
    const struct {
        const char* name;
        KernelKind kind;
    } names[] = {
        {"linear", KernelKind::linear}, {"rbf", KernelKind::rbf}, {"poly", KernelKind::poly}};
    // KernelKind::user is not in the table, so the text "user" is refused like any unknown name.
    // On a refusal kind keeps its value, and the message shows the name in lower case.
    for (const auto& entry : names)
        if (lower == entry.name) {
            kind = entry.kind;
            return Status::done();
        }
    return Status::refuse("kelvara:badOption",
                          "Kernel must be 'linear', 'rbf', 'poly' or a function handle, not '%s'.",
                          lower.c_str());
}

Status badKernelOption() {
    return Status::refuse("kelvara:badOption",
                          "Kernel must be 'linear', 'rbf', 'poly' or a function handle.");
}

Status badKernelBlock(const RowSet& rows, const RowSet& others) {
    // Only an explicit one-row list gets the 1-by-1 wording; a request for all rows gets the
    // general one even when there is a single row.
    if (!rows.isAll() && rows.count == 1 && others.count == 1)
        return Status::refuse("kelvara:badKernel",
                              "the kernel must return a 1-by-1 block for two single points.");
    return Status::refuse(
        "kelvara:badKernel",
        "the kernel must return an n-by-m block for n points and m others (here %lld-by-%lld).",
        static_cast<long long>(rows.count), static_cast<long long>(others.count));
}

Status complexKernelValues(const NamedKernel* kernel, const HostTerms& terms) {
    if (kernel && kernel->kind == KernelKind::poly) {
        const std::string degree = optionName(terms, "Degree"),
                          offset = optionName(terms, "Offset");
        return Status::refuse(
            "kelvara:badKernel",
            "the kernel gives complex values on these points (x*y' + %s < 0 for some pairs, and "
            "%s %g is not whole: use a whole %s or a larger %s).",
            offset.c_str(), degree.c_str(), kernel->degree, degree.c_str(), offset.c_str());
    }
    return Status::refuse("kelvara:badKernel", "the kernel gives complex values on these points.");
}

Status nonFiniteKernelValues(const NamedKernel* kernel, const HostTerms& terms) {
    if (kernel && kernel->kind == KernelKind::poly)
        return Status::refuse("kelvara:badKernel",
                              "the kernel gives values that are not finite (Inf or NaN) (the "
                              "polynomial overflows: standardise the points or lower %s).",
                              optionName(terms, "Degree").c_str());
    return Status::refuse("kelvara:badKernel",
                          "the kernel gives values that are not finite (Inf or NaN).");
}

void rowSquaredNorms(MatrixView X, const double* center, std::int64_t begin, std::int64_t end,
                     double* out) {
    // Squared differences from a zero point are the squared norms, so this goes through the same
    // row sums as the kernel columns.
    const std::vector<double> origin(static_cast<std::size_t>(X.cols), 0.0);
    sumOverFeatures(RowSum::squaredDifferences, X, center, origin.data(), begin, end, out);
}

bool namedKernelDiagonal(const NamedKernel& kernel, const double* squaredNorms, std::int64_t begin,
                         std::int64_t end, double* out) {
    switch (kernel.kind) {
        case KernelKind::rbf:
            for (std::int64_t i = begin; i < end; ++i) out[i] = 1.0;
            return false;
        case KernelKind::poly:
            // For points as given, x·x is the squared norm, so the norms passed for this kernel
            // must be uncentred. A norm of 1 with offset -2 gives the base -1, complex for degree
            // 0.5.
            for (std::int64_t i = begin; i < end; ++i) out[i] = squaredNorms[i] + kernel.offset;
            return powerOf(out, kernel.degree, begin, end);
        default:
            // The linear diagonal is the squared norms themselves. A caller may pass one array as
            // both input and output, and std::copy must not write to the start of its own source
            // range.
            if (out != squaredNorms)
                std::copy(squaredNorms + begin, squaredNorms + end, out + begin);
            return false;
    }
}

void namedKernelSums(const NamedKernel& kernel, MatrixView X, const double* center,
                     const double* yCentred, std::int64_t begin, std::int64_t end, double* out) {
    // Linear and polynomial kernels share the plain products; the polynomial's offset and power
    // come in finishNamedKernel.
    const RowSum kind =
        kernel.kind == KernelKind::rbf ? RowSum::squaredDifferences : RowSum::products;
    sumOverFeatures(kind, X, center, yCentred, begin, end, out);
}

// Overwrites the sums with kernel values, so it must run exactly once on each range that
// namedKernelSums filled, with the same kernel.
bool finishNamedKernel(const NamedKernel& kernel, std::int64_t begin, std::int64_t end,
                       double* out) {
    switch (kernel.kind) {
        case KernelKind::rbf: {
            // With sigma 2 the scale is 8, so a squared distance of 8 becomes -1 and then exp(-1),
            // about 0.368.
            const double scale = 2 * (kernel.sigma * kernel.sigma);
            for (std::int64_t i = begin; i < end; ++i) out[i] = -out[i] / scale;
            math::expArray(out + begin, out + begin, end - begin);
            return false;
        }
        case KernelKind::poly:
            for (std::int64_t i = begin; i < end; ++i) out[i] = out[i] + kernel.offset;
            return powerOf(out, kernel.degree, begin, end);
        default:
            return false;
    }
}

bool namedKernelColumn(const NamedKernel& kernel, MatrixView X, const double* center,
                       const double* yCentred, std::int64_t begin, std::int64_t end, double* out) {
    namedKernelSums(kernel, X, center, yCentred, begin, end, out);
    return finishNamedKernel(kernel, begin, end, out);
}

bool namedKernelBlock(const NamedKernel& kernel, MatrixView A, MatrixView B, const double* center,
                      MutableMatrixView out) {
    std::vector<double> y(static_cast<std::size_t>(B.cols));
    bool complex = false;
    for (std::int64_t b = 0; b < B.rows; ++b) {
        for (std::int64_t j = 0; j < B.cols; ++j) y[j] = centred(B, center, b, j);
        // The call stands to the left of || so that it still runs after an earlier column was
        // complex; the other way round, the remaining columns would stay unfilled.
        complex =
            namedKernelColumn(kernel, A, center, y.data(), 0, A.rows, out.column(b)) || complex;
    }
    return complex;
}

namespace {

// |x_a - x_b| of the centred rows, the squares summed in ascending feature order.
double pairDistance(MatrixView X, const double* center, std::int64_t a, std::int64_t b) {
    double sum = 0.0;
    for (std::int64_t j = 0; j < X.cols; ++j) {
        // The centre cancels in exact arithmetic, but centring both rows first gives the distance
        // the rounding of the centred points.
        const double difference = centred(X, center, a, j) - centred(X, center, b, j);
        sum += difference * difference;
    }
    return std::sqrt(sum);
}

// The pairs the width is taken over: every pair a < b for few points, else a
// fixed draw of 10,000 pairs of distinct points.
void widthPairs(std::int64_t n, std::vector<std::int64_t>& first,
                std::vector<std::int64_t>& second) {
    // At n = 316 this gives 316·315/2 = 49,770 pairs. With n of 0 or 1 there are none, and the
    // median is then NaN.
    if (n <= 316) {
        for (std::int64_t a = 0; a < n; ++a)
            for (std::int64_t b = a + 1; b < n; ++b) {
                first.push_back(a);
                second.push_back(b);
            }
        return;
    }
    // The state stays below 2^31, so its product with the multiplier is about 10^14 at most and
    // fits in 64 bits. The fixed start makes the pairs depend on n alone.
    constexpr std::int64_t kPairs = 10000, kModulus = 2147483647, kMultiplier = 48271;
    std::int64_t state = 1;
    for (std::int64_t k = 0; k < kPairs; ++k) {
        state = kMultiplier * state % kModulus;
        const std::int64_t a = state % n;
        state = kMultiplier * state % kModulus;
        // b is drawn from n - 1 values and moved up by one from a onwards, so it never equals a.
        // For n = 400 the first states, 48271 and 182605794, give a = 271 and b = 252; a drawn 271
        // would have become 272. A pair may come up more than once.
        std::int64_t b = state % (n - 1);
        b += b >= a ? 1 : 0;
        first.push_back(a);
        second.push_back(b);
    }
}

// The median as Octave's median takes it: the middle value, or the mean of
// the two middle ones, (a + b) / 2; NaN when a value is NaN or there is none.
double median(std::vector<double> values) {
    const std::size_t m = values.size();
    if (m == 0) return std::nan("");
    // NaN has no place in the ordering nth_element relies on, so it is caught first.
    for (double v : values)
        if (std::isnan(v)) return v;
    // The lower middle position, counted from 0: 2 for five values, 1 for four.
    const std::size_t k = (m + 1) / 2 - 1;
    std::nth_element(values.begin(), values.begin() + k, values.end());
    const double lower = values[k];
    if (m % 2 == 1) return lower;
    // nth_element leaves nothing smaller than values[k] after position k, so the smallest value
    // there is the upper middle one.
    const double upper = *std::min_element(values.begin() + k + 1, values.end());
    return (lower + upper) / 2;
}

}  // namespace

Status medianDistance(MatrixView X, const double* center, const HostTerms& terms, double& sigma) {
    const std::int64_t n = X.rows;
    std::vector<std::int64_t> first, second;
    widthPairs(n, first, second);
    std::vector<double> distances(first.size());
    for (std::size_t k = 0; k < first.size(); ++k)
        distances[k] = pairDistance(X, center, first[k], second[k]);
    sigma = median(std::move(distances));
    // Written as a negation so that a NaN median takes this branch as well as a zero one.
    if (!(sigma > 0)) {
        // Most pairs are copies of one point: the root mean square distance of all pairs.
        std::vector<double> squares(static_cast<std::size_t>(n));
        rowSquaredNorms(X, center, 0, n, squares.data());
        double sum = 0.0;
        for (double v : squares) sum += v;
        // Equals the root mean square over pairs when center is the mean of the rows. For the
        // points 0, 0, 0, 0, 5 the median distance is 0; about the mean 1 the squares sum to 20,
        // and sqrt(2·20/4) = sqrt(10), matching four squared distances of 25 among ten pairs. The
        // max keeps the divisor from being zero for a single row.
        sigma = std::sqrt(2 * sum / static_cast<double>(std::max<std::int64_t>(n - 1, 1)));
    }
    // By now sigma has been overwritten, so after a refusal it holds no usable width.
    if (!(sigma > 0))
        return Status::refuse("kelvara:badData",
                              "X has no spread: every row is the same point, so no 'rbf' width "
                              "comes from the data; give %s.",
                              optionName(terms, "Sigma").c_str());
    return Status::done();
}

}  // namespace kelvara::pipeline
