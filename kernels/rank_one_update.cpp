#include "kernels/rank_one_update.h"

#include "kernels/kernel_dispatch.h"

namespace kelvara {

void choleskyRankOneMultiplyScratch(double coef, const double* w, double* B,
                                    std::int32_t r, double* a, double* h) {
    if (r <= 0) return;
    detail::activeKernelTable().choleskyRankOneMultiply(coef, w, B, r, a, h);
}

void choleskyRankOneMultiply(double coef, const double* w, double* B, std::int32_t r,
                             WorkingStorage& storage) {
    if (r <= 0) return;
    WorkingArray a(storage, static_cast<std::size_t>(r) + 1);
    WorkingArray h(storage, static_cast<std::size_t>(r));
    choleskyRankOneMultiplyScratch(coef, w, B, r, a.data(), h.data());
}

}  // namespace kelvara
