// The x86 vector bodies on the portable lanes type, with each variant's block
// parameters, against the column-major oracle bit for bit over the kernel
// tests' cases: the projection step on the working copy and G·B. Width 8 runs the AVX-512 table's
// G·B and panel step on any processor; widths 2 and 4 must also give exactly what the SSE2 and AVX2
// paths give, which shows that the portable lanes behave as the instructions do.
#include "portable_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_cases.h"
#include "kernels/matrix_products.h"
#include "kernels/rank_one_update.h"
#include "path_fixture.h"
#include "tests/support/column_major_oracle.h"

// The bodies, compiled here for the portable lanes.
#include "kernels/x86/lane_blocks.h"
#include "kernels/x86/simd_kernels.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

using MultiplyFn = void (*)(const double*, const double*, double*, std::int32_t, std::int32_t,
                            std::int32_t);

// The entries a variant's table takes from the bodies, built on the portable
// lanes of its width with its block parameters (width 8: the AVX-512 table's
// G·B and step; that table runs the step at width 8 on the panels only, and
// every form gives the same bits, so its path is compared at every r).
struct PortableForm {
    const char* name;
    KernelPath path;  // the dispatched path of the same width and blocks
    MultiplyFn multiply;
    StepFn step;
};

template <int W, class Blocks, LaneFault fault = LaneFault::none, bool woven = Blocks::wovenProduct>
PortableForm portableForm(const char* name, KernelPath path) {
    using V = PortableLanes<W, fault>;
    return {name, path,
            detail::multiplyMatricesLanes<V, Blocks::productVectors, Blocks::productColumns>,
            detail::updateProjectionFactorLanes<V, Blocks::updateVectors, woven>};
}

const PortableForm kForms[] = {
    portableForm<2, detail::Sse2Blocks>("width2", KernelPath::sse2),
    portableForm<4, detail::Avx2Blocks>("width4", KernelPath::avx2),
    portableForm<8, detail::Avx512Blocks>("width8", KernelPath::avx512),
    // The panels' product woven into the update or after it, whichever a
    // width does not ship: both keep every bit.
    portableForm<4, detail::Avx2Blocks, LaneFault::none, true>("width4_woven", KernelPath::avx2),
    portableForm<8, detail::Avx512Blocks, LaneFault::none, false>("width8_unwoven",
                                                                  KernelPath::avx512),
};

std::vector<double> runProduct(MultiplyFn f, const ProductCase& c) {
    std::vector<double> out = c.initial;
    f(c.A.data(), c.Bm.data(), out.data(), c.M, c.K, c.N);
    return out;
}

class PortableLanesForms : public ::testing::TestWithParam<PortableForm> {};

std::string formName(const ::testing::TestParamInfo<PortableForm>& info) {
    return info.param.name;
}

TEST_P(PortableLanesForms, StepMatchesOracle) {
    const PortableForm& form = GetParam();
    forEachRankOneCase([&](const RankOneCase& c) {
        const std::vector<double> actual = runStep(form.step, c);
        const std::int64_t at = firstDifference(expectedStep(c), actual);
        ASSERT_EQ(at, -1) << c.label << (at >= std::int64_t(c.r) * c.r ? " (next Bᵀ·v)" : "");
    });
}

TEST_P(PortableLanesForms, ProductMatchesScalarReference) {
    const PortableForm& form = GetParam();
    auto check = [&](const ProductCase& c) {
        ASSERT_EQ(c.difference(runProduct(form.multiply, c)), "");
    };
    forEachSmallProductCase(check);
    forEachLargeProductCase(check);
}

// The dispatched path of the same width, where this processor has it: the same
// bits, case by case.
TEST_P(PortableLanesForms, MatchesInstructionsOfSameWidth) {
    const PortableForm& form = GetParam();
    if (!kernelPathSupported(form.path))
        GTEST_SKIP() << kernelPathName(form.path) << " not supported by this processor";
    ForcedPath forced(form.path);
    ASSERT_TRUE(forced.ok());
    forEachRankOneCase([&](const RankOneCase& c) {
        ASSERT_TRUE(sameBits(runStep(form.step, c), runStep(nullptr, c))) << c.label;
    });
    auto check = [&](const ProductCase& c) {
        std::vector<double> dispatched = c.initial;
        multiplyMatrices(c.A.data(), c.Bm.data(), dispatched.data(), c.M, c.K, c.N);
        ASSERT_TRUE(sameBits(runProduct(form.multiply, c), dispatched)) << c.label;
    };
    forEachSmallProductCase(check);
    forEachLargeProductCase(check);
}

INSTANTIATE_TEST_SUITE_P(Portable, PortableLanesForms, ::testing::ValuesIn(kForms), formName);

// The comparison is only worth something if a wrong lane operation shows in it:
// each deliberate fault, at width 8, must make some case differ.
TEST(PortableLanesHarness, SeesAFaultInEveryMember) {
    struct Faulty {
        const char* what;
        PortableForm form;
    };
    const Faulty faults[] = {
        {"operands of add swapped",
         portableForm<8, detail::Avx512Blocks, LaneFault::swappedAdd>("", KernelPath::avx512)},
        {"select takes the other lanes",
         portableForm<8, detail::Avx512Blocks, LaneFault::selectInverted>("", KernelPath::avx512)},
        {"block loaded untransposed",
         portableForm<8, detail::Avx512Blocks, LaneFault::transposeSkipped>("",
                                                                            KernelPath::avx512)},
    };
    for (const Faulty& f : faults) {
        int differing = 0;
        forEachRankOneCase([&](const RankOneCase& c) {
            if (firstDifference(expectedStep(c), runStep(f.form.step, c)) >= 0) ++differing;
        });
        auto check = [&](const ProductCase& c) {
            if (!c.difference(runProduct(f.form.multiply, c)).empty()) ++differing;
        };
        forEachSmallProductCase(check);
        EXPECT_GT(differing, 0) << f.what << " went unnoticed";
    }
}

}  // namespace
}  // namespace kelvara
