#include "kernels/rank_one_update.h"

#include <cmath>

namespace kelvara {

void choleskyRankOneMultiplyScratch(double coef, const double* w, double* B,
                                    std::int32_t r, double* a, double* h) {
    const std::int64_t n = r;
    a[0] = coef;
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = ((w[i] * a[i]) * w[i]) + 1.0;
        h[i] = std::sqrt(t);
        a[i + 1] = a[i] / t;

        double prev = B[i + i * n];
        B[i + i * n] = B[i + i * n] * h[i];
        double s = 0.0;
        for (std::int64_t j = i - 1; j >= 0; --j) {
            s = s + prev * w[j + 1];
            double& entry = B[i + j * n];
            prev = entry;
            entry = (entry + (w[j] * a[j + 1]) * s) * h[j];
        }
    }
}

void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r,
                             WorkingStorage& storage) {
    if (r <= 0) return;
    WorkingArray a(storage, static_cast<std::size_t>(r) + 1);
    WorkingArray h(storage, static_cast<std::size_t>(r));
    choleskyRankOneMultiplyScratch(coef, w, B, r, a.data(), h.data());
}

}  // namespace kelvara
