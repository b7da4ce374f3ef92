/*
 * Manages the working copy of B: sizes it, sets it to the identity, unpacks it, and routes
 * products and updates to the kernels for its layout. Those kernels may skip the zeros above the
 * diagonal, which holds only for a finite v, so other vectors take the full sum here.
 */
#include "kernels/rank_one_update.h"

#include <cmath>
#include <cstring>

#include "kernels/exact_ops.h"
#include "kernels/finite_values.h"
#include "kernels/kernel_dispatch.h"

namespace kelvara {

std::int64_t projectionFactorSize(std::int32_t r) {
    if (r <= 0) return 0;
    const std::int64_t n = r;
    if (!factorUsesPanels(r)) return n * n;
    // Rounded up to whole panels: r = 65 gives 5 panels, so 256·15 = 3840 doubles.
    return factorPanelOffset((n + kFactorPanelRows - 1) / kFactorPanelRows);
}

void setProjectionFactorIdentity(double* F, std::int32_t r) {
    const std::int64_t size = projectionFactorSize(r);
    if (size == 0) return;
    // Clears the padding as well, which projectionFactorIsTame also scans.
    std::memset(F, 0, static_cast<std::size_t>(size) * sizeof(double));
    for (std::int64_t k = 0; k < r; ++k) F[factorOffset(k, k, r)] = 1.0;
}

void copyProjectionFactorOut(const double* F, std::int32_t r, double* B) {
    const std::int64_t n = r;
    if (n <= 0) return;
    if (!factorUsesPanels(r)) {
        std::memcpy(B, F, static_cast<std::size_t>(n * n) * sizeof(double));
        return;
    }
    for (std::int64_t j = 0; j < n; ++j) {
        double* column = B + j * n;
        // These must not be read from F: in panels, (0, 16) would map to offset 256, which is
        // element (16, 0).
        for (std::int64_t i = 0; i < j; ++i) column[i] = 0.0;
        for (std::int64_t i = j; i < n; ++i) column[i] = F[factorOffset(i, j, r)];
    }
}

namespace {

// The full sum of column k, the zeros above the diagonal included: 0·∞ is NaN,
// so with a non-finite v they matter.
void fullFactorProduct(const double* F, std::int32_t r, const double* v, double* w) {
    for (std::int64_t k = 0; k < r; ++k) {
        double sum = 0.0;
        for (std::int64_t t = 0; t < r; ++t) {
            const double entry = t < k ? 0.0 : F[factorOffset(t, k, r)];
            sum = exact::add(sum, exact::mul(entry, v[t]));
        }
        w[k] = sum;
    }
}

}  // namespace

void projectionFactorProduct(const double* F, std::int32_t r, const double* v, double* w) {
    if (r <= 0) return;
    if (detail::allFinite(v, r))
        detail::factorKernels(detail::activeKernelTable(), r).productFinite(F, r, v, w);
    else
        fullFactorProduct(F, r, v, w);
}

void updateProjectionFactor(double coef, const double* w, double* F, std::int32_t r,
                            const double* vNext, double* wNext, double* a, double* h) {
    if (r <= 0) return;
    const detail::FactorKernels& kernels = detail::factorKernels(detail::activeKernelTable(), r);
    if (vNext != nullptr && detail::allFinite(vNext, r)) {
        kernels.update(coef, w, F, r, vNext, wNext, a, h);
        return;
    }
    // The update must finish first, because wNext is a product with the new B.
    kernels.update(coef, w, F, r, nullptr, nullptr, a, h);
    if (vNext != nullptr) fullFactorProduct(F, r, vNext, wNext);
}

bool projectionFactorIsTame(const double* F, std::int32_t r) {
    return detail::activeKernelTable().factorIsTame(F, projectionFactorSize(r));
}

bool updateLeavesTameFactor(double coef, const double* w, std::int32_t r) {
    // −0.0 compares equal to 0.0 and goes on; a NaN coef returns false here.
    if (coef != 0.0) return false;
    bool bounded = true;
    // False for a NaN too.
    for (std::int32_t k = 0; k < r; ++k)
        bounded = bounded && std::fabs(w[k]) <= kNullUpdateWeightLimit;
    return bounded;
}

}  // namespace kelvara
