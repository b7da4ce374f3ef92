/*
 * Plain scalar forms of the dense kernels, working element by element. Matrix, row and panel sums
 * add their terms in ascending index through exact::mul and exact::add, and that order fixes the
 * result's bits. The factor update goes row by row: extendRankOneFactors produces the next a and
 * h, rankOneRowStrided rewrites the row with them, and the optional product with vNext follows
 * once all rows are new.
 */
#include "kernels/scalar/reference_kernels.h"

#include <cmath>
#include <cstring>

#include "kernels/exact_ops.h"
#include "kernels/finite_values.h"
#include "kernels/rank_one_update.h"

namespace kelvara::reference {

using exact::add;
using exact::mul;

bool multiplyRows(const double* A, std::int64_t ld, const double* Bm, double* out,
                  std::int64_t rows, std::int32_t K, std::int32_t N) {
    const std::int64_t k = K;
    bool finite = true;
    for (std::int64_t i = 0; i < rows; ++i) {
        for (std::int64_t j = 0; j < N; ++j) {
            double sum = 0.0;
            for (std::int64_t t = 0; t < k; ++t) sum = add(sum, mul(A[i + t * ld], Bm[t + j * k]));
            out[i + j * ld] = sum;
            // A non-finite element only clears the flag; the remaining elements are still computed
            // and stored. With K = 0 each element is 0.0.
            finite = finite && detail::allFinite(&sum, 1);
        }
    }
    return finite;
}

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N) {
    multiplyRows(A, M, Bm, out, M, K, N);
}

namespace {

// One row's term for column t: (a − c_t)·x_t or ((a − c_t) − x_t)².
template <RowSum kind, bool centred>
KELVARA_ALWAYS_INLINE double rowTerm(double a, const double* c, const double* x, std::int64_t t) {
    if (centred) a = a - c[t];
    if (kind == RowSum::products) return mul(a, x[t]);
    const double difference = a - x[t];
    return mul(difference, difference);
}

// The rows are the inner loop, so that A is read down its columns; four
// columns a trip through out, each row still adding its terms one by one in
// ascending t, so the grouping changes no bit.
template <RowSum kind, bool centred>
void sumRowsOf(const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
               const double* c, const double* x, double* out) {
    for (std::int64_t i = 0; i < rows; ++i) out[i] = 0.0;
    std::int64_t t = 0;
    // Ten columns take two trips here, at t = 0 and 4, and leave columns 8 and 9 to the loop
    // below.
    for (; t + 4 <= cols; t += 4) {
        const double* a = A + t * lda;
        for (std::int64_t i = 0; i < rows; ++i) {
            double sum = out[i];
            for (std::int64_t u = 0; u < 4; ++u)
                sum = add(sum, rowTerm<kind, centred>(a[i + u * lda], c, x, t + u));
            out[i] = sum;
        }
    }
    for (; t < cols; ++t)
        for (std::int64_t i = 0; i < rows; ++i)
            out[i] = add(out[i], rowTerm<kind, centred>(A[i + t * lda], c, x, t));
}

}  // namespace

void sumRows(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
             const double* c, const double* x, double* out) {
    // c is tested once here, so the uncentred forms never read it and the inner loops carry no
    // null check.
    if (kind == RowSum::products)
        (c ? sumRowsOf<RowSum::products, true>
           : sumRowsOf<RowSum::products, false>)(A, lda, rows, cols, c, x, out);
    else
        (c ? sumRowsOf<RowSum::squaredDifferences, true>
           : sumRowsOf<RowSum::squaredDifferences, false>)(A, lda, rows, cols, c, x, out);
}

void multiplyPanels(const double* points, std::int64_t pointPanels, const double* queries,
                    std::int64_t queryPanels, std::int64_t features, bool accumulate,
                    const double* finalTerms, double* out, std::int64_t ldOut) {
    const std::int64_t panelSize = kPanelWidth * features;
    for (std::int64_t q = 0; q < queryPanels * kPanelWidth; ++q) {
        // Query 10 is member 2 of panel 1, so it starts at panelSize + 2, and its successive
        // features lie kPanelWidth apart.
        const double* query = queries + q / kPanelWidth * panelSize + q % kPanelWidth;
        for (std::int64_t p = 0; p < pointPanels * kPanelWidth; ++p) {
            const double* point = points + p / kPanelWidth * panelSize + p % kPanelWidth;
            double sum = accumulate ? out[p + q * ldOut] : 0.0;
            for (std::int64_t f = 0; f < features; ++f)
                sum = add(sum, mul(point[f * kPanelWidth], query[f * kPanelWidth]));
            // Added on every call that passes it, so when the features are split into chunks it
            // belongs with one chunk only.
            if (finalTerms) sum = add(sum, finalTerms[p]);
            out[p + q * ldOut] = sum;
        }
    }
}

// The negated test steps over a NaN value, where values[i] > bound would stop at it. A NaN bound
// matches nothing and gives count.
std::int64_t firstAtMost(const double* values, std::int64_t count, double bound) {
    std::int64_t i = 0;
    while (i < count && !(values[i] <= bound)) ++i;
    return i;
}

// Needs a[from] already set; fills h[from] … h[to − 1] and a[from + 1] … a[to], so a is one longer
// than h. With a_0 = 1 and w = (1, 1): t = 2 and a_1 = 0.5, then t = 1.5 and a_2 = 1/3.
void extendRankOneFactors(const double* w, double* a, double* h, std::int64_t from,
                          std::int64_t to) {
    // a_i stays in a register: the chain through the division is serial, and a
    // store-and-reload of a_i would lengthen every step of it.
    double ai = a[from];
    for (std::int64_t i = from; i < to; ++i) {
        const double t = add(mul(mul(w[i], ai), w[i]), 1.0);
        h[i] = std::sqrt(t);
        ai = ai / t;
        a[i + 1] = ai;
    }
}

// Needs a and h filled up to index i. For the row (2, 3) with w = (1, 1) and coef = 1, the
// diagonal becomes 3·√1.5, s is 3, and the first entry becomes (2 + 0.5·3)·√2.
void rankOneRowStrided(const double* w, double* row, std::int64_t stride, const double* a,
                       const double* h, std::int64_t i) {
    // s sums the old entries, so each one is saved in prev before it is overwritten.
    double prev = row[i * stride];
    row[i * stride] = mul(row[i * stride], h[i]);
    double s = 0.0;
    for (std::int64_t j = i - 1; j >= 0; --j) {
        s = add(s, mul(prev, w[j + 1]));
        double& entry = row[j * stride];
        prev = entry;
        entry = mul(add(entry, mul(mul(w[j], a[j + 1]), s)), h[j]);
    }
}

void projectionFactorProductFinite(const double* F, std::int32_t r, const double* v, double* w) {
    // The terms above the diagonal are finite values times +0.0: they leave the
    // sum at +0.0, so each sum starts at its diagonal.
    for (std::int64_t k = 0; k < r; ++k) {
        double sum = 0.0;
        for (std::int64_t t = k; t < r; ++t) sum = add(sum, mul(F[factorOffset(t, k, r)], v[t]));
        w[k] = sum;
    }
}

// With the sign bit masked off, doubles order like unsigned integers, so one comparison tests the
// magnitude. −0.0 masks to zero and would pass it, hence its separate test. A count of 0 gives
// true.
bool factorIsTame(const double* F, std::int64_t count) {
    constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffull;
    constexpr std::uint64_t kNegativeZero = 0x8000000000000000ull;
    std::uint64_t limit;
    std::memcpy(&limit, &kTameFactorLimit, sizeof limit);
    bool tame = true;
    for (std::int64_t k = 0; k < count; ++k) {
        std::uint64_t bits;
        std::memcpy(&bits, F + k, sizeof bits);
        // Infinities and NaNs have the largest magnitudes as bits.
        tame = tame && (bits & kMagnitude) <= limit && bits != kNegativeZero;
    }
    return tame;
}

void updateProjectionFactor(double coef, const double* w, double* F, std::int32_t r,
                            const double* vNext, double* wNext, double* a, double* h) {
    const std::int64_t n = r;
    a[0] = coef;
    for (std::int64_t i = 0; i < n; ++i) {
        // Row i uses a up to a[i] and h up to h[i], so extending by one step just before the row
        // is enough.
        extendRankOneFactors(w, a, h, i, i + 1);
        // The gap between columns 0 and 1 is the row's stride: r when column-major, 16 in panels.
        // At r = 65, row 20 starts at 256 + 4 = 260 and its next entry is at 276.
        const std::int64_t rowStart = factorOffset(i, 0, r);
        rankOneRowStrided(w, F + rowStart, factorOffset(i, 1, r) - rowStart, a, h, i);
    }
    if (vNext != nullptr) projectionFactorProductFinite(F, r, vNext, wNext);
}

}  // namespace kelvara::reference
