#include "kernels/scalar/reference_kernels.h"

#include <cmath>

#include "kernels/exact_ops.h"
#include "kernels/rank_one_update.h"

namespace kelvara::reference {

using exact::add;
using exact::mul;

void multiplyMatrices(const double* A, const double* Bm, double* out, std::int32_t M,
                      std::int32_t K, std::int32_t N) {
    const std::int64_t m = M;
    const std::int64_t k = K;
    for (std::int64_t i = 0; i < m; ++i) {
        for (std::int64_t j = 0; j < N; ++j) {
            double sum = 0.0;
            for (std::int64_t t = 0; t < k; ++t) sum = add(sum, mul(A[i + t * m], Bm[t + j * k]));
            out[i + j * m] = sum;
        }
    }
}

void multiplyPanels(const double* points, std::int64_t pointPanels, const double* queries,
                    std::int64_t queryPanels, std::int64_t features, bool accumulate,
                    const double* finalTerms, double* out, std::int64_t ldOut) {
    const std::int64_t panelSize = kPanelWidth * features;
    for (std::int64_t q = 0; q < queryPanels * kPanelWidth; ++q) {
        const double* query = queries + q / kPanelWidth * panelSize + q % kPanelWidth;
        for (std::int64_t p = 0; p < pointPanels * kPanelWidth; ++p) {
            const double* point = points + p / kPanelWidth * panelSize + p % kPanelWidth;
            double sum = accumulate ? out[p + q * ldOut] : 0.0;
            for (std::int64_t f = 0; f < features; ++f)
                sum = add(sum, mul(point[f * kPanelWidth], query[f * kPanelWidth]));
            if (finalTerms) sum = add(sum, finalTerms[p]);
            out[p + q * ldOut] = sum;
        }
    }
}

std::int64_t firstAtMost(const double* values, std::int64_t count, double bound) {
    std::int64_t i = 0;
    while (i < count && !(values[i] <= bound)) ++i;
    return i;
}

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

void rankOneRowStrided(const double* w, double* row, std::int64_t stride, const double* a,
                       const double* h, std::int64_t i) {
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

void updateProjectionFactor(double coef, const double* w, double* F, std::int32_t r,
                            const double* vNext, double* wNext, double* a, double* h) {
    const std::int64_t n = r;
    a[0] = coef;
    for (std::int64_t i = 0; i < n; ++i) {
        extendRankOneFactors(w, a, h, i, i + 1);
        const std::int64_t rowStart = factorOffset(i, 0, r);
        rankOneRowStrided(w, F + rowStart, factorOffset(i, 1, r) - rowStart, a, h, i);
    }
    if (vNext != nullptr) projectionFactorProductFinite(F, r, vNext, wNext);
}

}  // namespace kelvara::reference
