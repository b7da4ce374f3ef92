// The small-r forms (r ≤ 64) must read nothing above the diagonal of B, not
// even to discard it. A portable lane type runs the same template bodies as the
// x86 variants and checks every element a vector load touches (masked loads:
// only their active lanes); results must still be the scalar form's bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/exact_ops.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"
#include "path_fixture.h"

namespace kelvara::detail {
namespace {

// The matrix under audit and the reads found above its diagonal.
struct Audit {
    static inline const double* begin = nullptr;
    static inline std::int64_t n = 0;
    static inline std::int64_t violations = 0;
    static void read(const double* p) {
        if (begin == nullptr || p < begin || p >= begin + n * n) return;
        const std::int64_t offset = p - begin;
        if (offset % n < offset / n) ++violations;
    }
};

template <int W>
struct AuditLanes {
    struct type {
        double lane[W];
    };
    using mask = unsigned;
    static constexpr int width = W;
    static type load(const double* p) {
        type x;
        for (int l = 0; l < W; ++l) Audit::read(p + l), x.lane[l] = p[l];
        return x;
    }
    static void store(double* p, type x) { std::memcpy(p, x.lane, sizeof x.lane); }
    static type set1(double v) {
        type x;
        for (double& e : x.lane) e = v;
        return x;
    }
    static type zero() { return set1(0.0); }
    static type add(type x, type y) {
        for (int l = 0; l < W; ++l) x.lane[l] = exact::add(x.lane[l], y.lane[l]);
        return x;
    }
    static type mul(type x, type y) {
        for (int l = 0; l < W; ++l) x.lane[l] = exact::mul(x.lane[l], y.lane[l]);
        return x;
    }
    static mask lanesAbove(int m) { return ((1u << W) - 1u) & ~((2u << m) - 1u); }
    static type maskLoad(const double* p, mask m) {
        type x = zero();
        for (int l = 0; l < W; ++l)
            if (m >> l & 1u) Audit::read(p + l), x.lane[l] = p[l];
        return x;
    }
    static void maskStore(double* p, mask m, type x) {
        for (int l = 0; l < W; ++l)
            if (m >> l & 1u) p[l] = x.lane[l];
    }
    static type select(mask m, type active, type inactive) {
        for (int l = 0; l < W; ++l)
            if (!(m >> l & 1u)) active.lane[l] = inactive.lane[l];
        return active;
    }
    static type loadStrided(const double* p, std::int64_t stride) {
        type x;
        for (int l = 0; l < W; ++l) Audit::read(p + l * stride), x.lane[l] = p[l * stride];
        return x;
    }
    static void loadTransposed(const double* p, std::int64_t stride, type out[W]) {
        for (int row = 0; row < W; ++row)
            for (int column = 0; column < W; ++column) {
                Audit::read(p + row + column * stride);
                out[row].lane[column] = p[row + column * stride];
            }
    }
};

}  // namespace
}  // namespace kelvara::detail

#include "kernels/x86/simd_kernels.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;
using detail::Audit;

template <int W>
void checkWidth() {
    using Lanes = detail::AuditLanes<W>;
    for (std::int32_t r = 1; r <= kFactorColumnMajorMaximum; ++r) {
        const std::size_t rr = std::size_t(r) * r;
        // Above the diagonal: values that must not matter, and must not be read.
        std::vector<double> B0 = randomInput(rr, 900 + r, Fill::plain);
        for (std::int32_t j = 0; j < r; ++j)
            for (std::int32_t i = j; i < r; ++i) B0[i + std::size_t(j) * r] *= 0.1;
        const std::vector<double> w = randomInput(r, 950 + r, Fill::plain);
        const std::vector<double> v = randomInput(r, 990 + r, Fill::plain);
        std::vector<double> a(r + 1), h(r);

        std::vector<double> expected = B0;
        reference::choleskyRankOneMultiply(0.5, w.data(), expected.data(), r, a.data(), h.data());

        std::vector<double> plain = B0;
        Audit::begin = plain.data(), Audit::n = r, Audit::violations = 0;
        detail::choleskyRankOneMultiplyLanes<Lanes, 4>(0.5, w.data(), plain.data(), r, a.data(),
                                                       h.data());
        EXPECT_EQ(Audit::violations, 0) << "rank-one multiply, width " << W << ", r=" << r;
        EXPECT_TRUE(sameBits(expected, plain)) << "width " << W << ", r=" << r;

        // The solver's fused form: the update, then the next Bᵀ·v in the same pass
        // (a lower-triangular B, as the solver keeps it).
        std::vector<double> lower = B0;
        for (std::int32_t j = 0; j < r; ++j)
            for (std::int32_t i = 0; i < j; ++i) lower[i + std::size_t(j) * r] = 0.0;
        std::vector<double> expectedLower = lower;
        reference::choleskyRankOneMultiply(0.5, w.data(), expectedLower.data(), r, a.data(),
                                           h.data());
        std::vector<double> expectedW(r);
        reference::multiplyTransposed(expectedLower.data(), {r, r}, v.data(), {r, 1},
                                      expectedW.data());
        std::vector<double> wNext(r, -1.0);
        Audit::begin = lower.data(), Audit::violations = 0;
        detail::updateProjectionFactorLanes<Lanes, 4>(0.5, w.data(), lower.data(), r, v.data(),
                                                      wNext.data(), a.data(), h.data());
        EXPECT_EQ(Audit::violations, 0) << "fused update, width " << W << ", r=" << r;
        EXPECT_TRUE(sameBits(expectedLower, lower)) << "fused update, width " << W << ", r=" << r;
        EXPECT_TRUE(sameBits(expectedW, wNext)) << "next Bᵀ·v, width " << W << ", r=" << r;
        Audit::begin = nullptr;
    }
}

TEST(DiagonalReads, SmallFactorFormsReadNothingAboveTheDiagonal) {
    checkWidth<2>();
    checkWidth<4>();
    checkWidth<8>();
}

}  // namespace
}  // namespace kelvara
