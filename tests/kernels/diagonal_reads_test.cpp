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
#include "portable_lanes.h"
#include "tests/support/column_major_oracle.h"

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

// The portable lanes with every read audited, and the strided and transposed
// loads of the SSE2 and AVX2 lanes, which the fused form's product uses.
template <int W>
struct AuditLanes : testing::PortableLanes<W, testing::LaneFault::none, Audit> {
    using type = typename testing::PortableLanes<W, testing::LaneFault::none, Audit>::type;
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
        oracle::choleskyRankOneMultiply(0.5, w.data(), expected.data(), r, a.data(), h.data());

        // The update alone, on a B whose entries above the diagonal are arbitrary.
        std::vector<double> plain = B0;
        Audit::begin = plain.data(), Audit::n = r, Audit::violations = 0;
        detail::updateProjectionFactorLanes<Lanes, 4>(0.5, w.data(), plain.data(), r, nullptr,
                                                      nullptr, a.data(), h.data());
        EXPECT_EQ(Audit::violations, 0) << "update alone, width " << W << ", r=" << r;
        EXPECT_TRUE(sameBits(expected, plain)) << "width " << W << ", r=" << r;

        // The solver's fused form: the update, then the next Bᵀ·v in the same pass
        // (a lower-triangular B, as the solver keeps it).
        std::vector<double> lower = B0;
        for (std::int32_t j = 0; j < r; ++j)
            for (std::int32_t i = 0; i < j; ++i) lower[i + std::size_t(j) * r] = 0.0;
        std::vector<double> expectedLower = lower;
        oracle::choleskyRankOneMultiply(0.5, w.data(), expectedLower.data(), r, a.data(), h.data());
        std::vector<double> expectedW(r);
        oracle::multiplyTransposed(expectedLower.data(), {r, r}, v.data(), {r, 1},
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
