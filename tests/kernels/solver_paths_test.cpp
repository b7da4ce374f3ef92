// A whole run of the solver gives identical results whichever kernel path runs.
#include <gtest/gtest.h>

#include <string>

#include "kernels/matrix_products.h"
#include "path_fixture.h"
#include "solver/projection_solver.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

// One run's input: G is n×r, the constraint table has c rows, and gFill picks the special values
// mixed into G.
struct Problem {
    std::int32_t n, r, c, maxIters;
    Fill gFill;
};

struct Outcome {
    std::vector<double> B, bhat, GB;
    std::string text;
};

// Seeds depend only on p (r = 37 and c = 150 give 937 and 181), so two calls with the same problem
// get identical inputs and only the path differs.
Outcome solve(const Problem& p, KernelPath path) {
    // Must outlive runCore; its destructor then puts back the path the fixture had forced.
    ForcedPath forced(path);
    const std::vector<double> G = randomInput(std::size_t(p.n) * p.r, 900 + p.r, p.gFill);
    const std::vector<double> table = tightConstraintTable(p.n, p.r, p.c, 31 + p.c);
    const CoreRun run = runCore(table.data(), p.c, G.data(), p.n, p.r, {1e-9, 1.0, p.maxIters});
    Outcome out{run.B, run.bhat, run.GB, ""};
    // Joined in order, so a changed, missing or reordered event shows up in the text comparison.
    for (const std::string& e : run.events) out.text += e;
    return out;
}

class SolverPaths : public EveryPath {};

TEST_P(SolverPaths, WholeRunMatchesScalarPath) {
    const Problem problems[] = {
        {200, 37, 150, 3000, Fill::plain},
        {90, 64, 40, 2000, Fill::plain},
        {50, 5, 30, 26000, Fill::plain},     // long enough for a progress line
        {60, 19, 25, 400, Fill::nonFinite},  // non-finite G: Bᵀ·v keeps the full sum
    };
    for (const Problem& p : problems) {
        // For the scalar parameter both runs take the same path, which checks that a run is
        // repeatable.
        const Outcome expected = solve(p, KernelPath::scalar);
        const Outcome actual = solve(p, GetParam());
        // Bits rather than ==, which would reject matching NaNs and accept -0.0 for 0.0.
        EXPECT_TRUE(sameBits(expected.B, actual.B)) << "B, r=" << p.r;
        EXPECT_TRUE(sameBits(expected.bhat, actual.bhat)) << "bhat, r=" << p.r;
        EXPECT_TRUE(sameBits(expected.GB, actual.GB)) << "G·B, r=" << p.r;
        EXPECT_EQ(expected.text, actual.text) << "r=" << p.r;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SolverPaths, ::testing::ValuesIn(kAllPaths), pathName);

}  // namespace
}  // namespace kelvara
