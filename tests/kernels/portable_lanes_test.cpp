// The x86 vector bodies on the portable lanes type, with each variant's block
// parameters, against the scalar reference bit for bit over the kernel tests'
// cases. Width 8 runs the AVX-512 table's logic on any processor; widths 2 and
// 4 must also give exactly what the SSE2 and AVX2 paths give, which shows that
// the portable lanes behave as the instructions do.
#include "portable_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_cases.h"
#include "kernels/matrix_products.h"
#include "kernels/rank_one_update.h"
#include "path_fixture.h"

// The bodies, compiled here for the portable lanes.
#include "kernels/x86/lane_blocks.h"
#include "kernels/x86/simd_kernels.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

using MultiplyFn = void (*)(const double*, const double*, double*, std::int32_t, std::int32_t,
                            std::int32_t);
using RankOneFn = void (*)(double, const double*, double*, std::int32_t, double*, double*);

// The entries a variant's table takes from the bodies, built on the portable
// lanes of its width with its block parameters (those of the AVX-512 table,
// which has no transposed products of its own, for width 8).
struct PortableForm {
    const char* name;
    KernelPath path;  // the dispatched path of the same width and blocks
    MultiplyFn multiply;
    RankOneFn rankOne;
};

template <int W, class Blocks, LaneFault fault = LaneFault::none>
PortableForm portableForm(const char* name, KernelPath path) {
    using V = PortableLanes<W, fault>;
    return {name, path,
            detail::multiplyMatricesLanes<V, Blocks::productVectors, Blocks::productColumns>,
            detail::choleskyRankOneMultiplyLanes<V, Blocks::rankOneVectors>};
}

const PortableForm kForms[] = {
    portableForm<2, detail::Sse2Blocks>("width2", KernelPath::sse2),
    portableForm<4, detail::Avx2Blocks>("width4", KernelPath::avx2),
    portableForm<8, detail::Avx512Blocks>("width8", KernelPath::avx512),
};

std::vector<double> runRankOne(RankOneFn f, const RankOneCase& c) {
    std::vector<double> B = c.B0;
    // Scratch holding leftovers, as it may between calls.
    std::vector<double> a(c.r + 1, -7.0), h(c.r, 3.0);
    f(c.coef, c.w.data(), B.data(), c.r, a.data(), h.data());
    return B;
}

std::vector<double> runProduct(MultiplyFn f, const ProductCase& c) {
    std::vector<double> out = c.initial;
    f(c.A.data(), c.Bm.data(), out.data(), c.M, c.K, c.N);
    return out;
}

class PortableLanesForms : public ::testing::TestWithParam<PortableForm> {};

std::string formName(const ::testing::TestParamInfo<PortableForm>& info) {
    return info.param.name;
}

TEST_P(PortableLanesForms, RankOneMatchesScalarReference) {
    const PortableForm& form = GetParam();
    forEachRankOneCase(
        [&](const RankOneCase& c) { ASSERT_EQ(c.difference(runRankOne(form.rankOne, c)), ""); });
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
        std::vector<double> dispatched = c.B0;
        choleskyRankOneMultiply(c.coef, c.w.data(), dispatched.data(), c.r);
        ASSERT_TRUE(sameBits(runRankOne(form.rankOne, c), dispatched)) << c.label;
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
        {"masked store writes every lane",
         portableForm<8, detail::Avx512Blocks, LaneFault::maskStoreWritesAll>("",
                                                                              KernelPath::avx512)},
        {"select takes the other lanes",
         portableForm<8, detail::Avx512Blocks, LaneFault::selectInverted>("", KernelPath::avx512)},
    };
    for (const Faulty& f : faults) {
        int differing = 0;
        forEachRankOneCase([&](const RankOneCase& c) {
            if (!c.difference(runRankOne(f.form.rankOne, c)).empty()) ++differing;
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
