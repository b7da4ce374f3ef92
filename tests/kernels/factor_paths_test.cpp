// The solver's working copy of B (panels above r = 64, column-major below) on
// every path against the scalar reference on the column-major B, bit for bit:
// the update, the fused next Bᵀ·v, and whole solver runs against a literal
// transcription of the projection loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "kernels/matrix_products.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"
#include "path_fixture.h"
#include "solver/projection_solver.h"
#include "tests/support/column_major_oracle.h"

namespace kelvara {
namespace {

using namespace kelvara::testing;

// Lower-triangular, +0.0 above the diagonal, as the solver's B always is.
std::vector<double> lowerTriangular(std::int32_t r, std::uint64_t seed, Fill fill) {
    // The random fill covers the whole square, special values included, so the zeros have to be
    // written after it.
    std::vector<double> B = randomInput(std::size_t(r) * r, seed, fill);
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = 0; i < j; ++i) B[i + std::size_t(j) * r] = 0.0;
    return B;
}

// Puts the lower triangle of a column-major B into the solver's storage. Entries of B above the
// diagonal are not carried over; those places keep what the identity call wrote.
std::vector<double> workingCopy(const std::vector<double>& B, std::int32_t r) {
    // Garbage first: the identity must set every entry the kernels read.
    std::vector<double> F(static_cast<std::size_t>(projectionFactorSize(r)), -3.25);
    setProjectionFactorIdentity(F.data(), r);
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = j; i < r; ++i) F[factorOffset(i, j, r)] = B[i + std::size_t(j) * r];
    return F;
}

// Reads the working copy back as a plain r×r matrix. The 42.0 filler makes an entry that the copy
// leaves unwritten differ from the expected B, above the diagonal too, where +0.0 is expected.
std::vector<double> columnMajor(const std::vector<double>& F, std::int32_t r) {
    std::vector<double> B(std::size_t(r) * r, 42.0);
    copyProjectionFactorOut(F.data(), r, B.data());
    return B;
}

// The working copy's entries that hold no element of B are +0.0 and must stay
// so: the panel product reads them as zeros. Returns the first one that is not,
// or −1.
std::int64_t firstChangedPadding(const std::vector<double>& F, std::int32_t r) {
    // Marks the slots that factorOffset gives to the lower triangle; whatever stays unmarked is
    // padding.
    std::vector<bool> element(F.size(), false);
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = j; i < r; ++i) element[factorOffset(i, j, r)] = true;
    // A −0.0 compares equal to 0.0, so only the sign bit gives it away. A NaN is caught by the
    // first comparison.
    for (std::size_t k = 0; k < F.size(); ++k)
        if (!element[k] && (F[k] != 0.0 || std::signbit(F[k]))) return std::int64_t(k);
    return -1;
}

// Around the vector widths, the overlap form's limit and the panel size.
const std::int32_t kSizes[] = {1,  2,  3,  4,   5,   7,   8,   9,   13,  15,  16, 17,
                               31, 32, 33, 47,  63,  64,  65,  66,  71,  79,  80, 81,
                               95, 96, 97, 127, 128, 129, 143, 144, 145, 200, 257};

struct UpdateCase {
    double coefScale;  // coef = coefScale / (w·w); below −1 some t_j is ≤ 0
    Fill wFill, bFill, vFill;
};

// The same scale comes back with different fills, so that special values enter through w, B and
// the next v one at a time, and then through all three together.
const UpdateCase kUpdateCases[] = {
    {0.75, Fill::plain, Fill::plain, Fill::plain},
    {0.0, Fill::plain, Fill::plain, Fill::plain},
    {-1.5, Fill::plain, Fill::plain, Fill::plain},
    {1e6, Fill::plain, Fill::plain, Fill::plain},
    {0.75, Fill::zeros, Fill::zeros, Fill::zeros},
    {0.75, Fill::nonFinite, Fill::plain, Fill::plain},
    {0.75, Fill::plain, Fill::nonFinite, Fill::plain},
    {0.75, Fill::plain, Fill::plain, Fill::nonFinite},
    {-1.5, Fill::nonFinite, Fill::nonFinite, Fill::nonFinite},
    {0.75, Fill::subnormal, Fill::subnormal, Fill::subnormal},
};

class FactorPaths : public EveryPath {};

TEST_P(FactorPaths, UpdateAndNextProductMatchReference) {
    std::uint64_t seed = 0;
    for (const UpdateCase& c : kUpdateCases)
        for (std::int32_t r : kSizes) {
            // Raised before use, so each pair of case and size draws its own B, w and v; the
            // different bases keep the three from sharing a seed within one case.
            ++seed;
            const std::vector<double> B0 = lowerTriangular(r, 300 + seed, c.bFill);
            const std::vector<double> w = randomInput(r, 400 + seed, c.wFill);
            const std::vector<double> vNext = randomInput(r, 500 + seed, c.vFill);
            double ww = 0.0;
            for (double x : w) ww = ww + x * x;
            // Dividing by w·w makes 1 + coef·(w·w) about 1 + coefScale at every size: 0.75 gives
            // 1.75, −1.5 gives −0.5. Where w·w is zero, infinite or NaN the division would be
            // useless, and the scale itself serves as coef.
            const double coef = ww > 0.0 && std::isfinite(ww) ? c.coefScale / ww : c.coefScale;

            std::vector<double> expected = B0;
            std::vector<double> a(r + 1), h(r);
            oracle::choleskyRankOneMultiply(coef, w.data(), expected.data(), r, a.data(), h.data());
            // Carries the same 7.0 at index r as the buffers it is compared with, so comparing
            // whole vectors covers the sentinel as well. The product is taken after the oracle's
            // update, because the fused form multiplies by the new B.
            std::vector<double> expectedW(r + 1, 7.0);
            oracle::multiplyTransposed(expected.data(), {r, r}, vNext.data(), {r, 1},
                                       expectedW.data());

            std::vector<double> F = workingCopy(B0, r);
            std::vector<double> wNext(r + 1, 7.0);  // the sentinel shows a write past r
            // Scratch starts with arbitrary values; a kernel that counted on zeros there would
            // give other bits.
            std::vector<double> sa(r + 1, -7.0), sh(r, 3.0);
            updateProjectionFactor(coef, w.data(), F.data(), r, vNext.data(), wNext.data(),
                                   sa.data(), sh.data());
            const std::vector<double> actual = columnMajor(F, r);
            // The index is column-major: with r = 5, a difference at 13 is row 3, column 2.
            const std::int64_t at = firstDifference(expected, actual);
            ASSERT_EQ(at, -1) << "r=" << r << " coef=" << coef << " w:" << fillName(c.wFill)
                              << " B:" << fillName(c.bFill) << " row " << at % r << ", column "
                              << at / r;
            ASSERT_EQ(firstDifference(expectedW, wNext), -1)
                << "next Bᵀ·v, r=" << r << " v:" << fillName(c.vFill);
            ASSERT_EQ(firstChangedPadding(F, r), -1)
                << "r=" << r << " w:" << fillName(c.wFill) << " B:" << fillName(c.bFill);

            // Without a next vector: the update alone, and Bᵀ·v on its own.
            std::vector<double> alone = workingCopy(B0, r);
            // Null for both the next v and its result asks for the update without the product. The
            // scratch still holds what the fused call left in it.
            updateProjectionFactor(coef, w.data(), alone.data(), r, nullptr, nullptr, sa.data(),
                                   sh.data());
            ASSERT_TRUE(sameBits(expected, columnMajor(alone, r))) << "update alone, r=" << r;
            ASSERT_EQ(firstChangedPadding(alone, r), -1) << "update alone, r=" << r;
            std::vector<double> product(r + 1, 7.0);
            // The separate product over the updated copy has to give the bits that the fused pass
            // gave.
            projectionFactorProduct(alone.data(), r, vNext.data(), product.data());
            ASSERT_TRUE(sameBits(expectedW, product)) << "product alone, r=" << r;
        }
}

// Updates in a row on one working copy, each feeding the next its w, as the
// solver chains them: differences would compound.
TEST_P(FactorPaths, ChainedUpdatesStayIdentical) {
    // 64 and 65 lie on either side of the change from column-major storage to panels.
    for (std::int32_t r : {3, 40, 64, 65, 100, 160}) {
        std::vector<double> expected(std::size_t(r) * r, 0.0);
        for (std::int32_t k = 0; k < r; ++k) expected[k + std::size_t(k) * r] = 1.0;
        std::vector<double> F(static_cast<std::size_t>(projectionFactorSize(r)));
        setProjectionFactorIdentity(F.data(), r);
        std::vector<double> a(r + 1), h(r), w(r), wNext(r), expectedW(r);
        std::vector<double> v = randomInput(r, 77, Fill::plain);
        oracle::multiplyTransposed(expected.data(), {r, r}, v.data(), {r, 1}, expectedW.data());
        // The first w comes from the separate product on the identity; every later one comes out
        // of the fused update.
        projectionFactorProduct(F.data(), r, v.data(), w.data());
        for (int step = 0; step < 60; ++step) {
            // Checked before w is used, so a failure names the first step whose input already
            // differs.
            ASSERT_TRUE(sameBits(expectedW, w)) << "r=" << r << " step " << step;
            // Steps 0, 3, 6 and so on take the negative coefficient, the others the positive one,
            // so both signs follow each other on one B.
            const double coef = (step % 3 == 0) ? -0.2 : 0.3;
            // The new v has to be drawn before the update, which already multiplies by it to make
            // the w of the following step.
            v = randomInput(r, 78 + step, Fill::plain);
            // The oracle is fed its own expectedW, not the solver's w, so an error on the tested
            // side cannot leak into the reference.
            oracle::choleskyRankOneMultiply(coef, expectedW.data(), expected.data(), r, a.data(),
                                            h.data());
            updateProjectionFactor(coef, w.data(), F.data(), r, v.data(), wNext.data(), a.data(),
                                   h.data());
            std::swap(w, wNext);
            oracle::multiplyTransposed(expected.data(), {r, r}, v.data(), {r, 1}, expectedW.data());
        }
        EXPECT_TRUE(sameBits(expected, columnMajor(F, r))) << "r=" << r;
    }
}

// The tame test on every path against its definition, read plainly: each
// special value at each place of the copy (every remainder of an 8-wide pass).
TEST_P(FactorPaths, TameTestFollowsItsDefinition) {
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               inf,
                               -inf,
                               -0.0,
                               0.0,
                               kTameFactorLimit,
                               -kTameFactorLimit,
                               std::nextafter(kTameFactorLimit, inf),
                               -std::nextafter(kTameFactorLimit, inf),
                               1e-310,
                               -1e-310};
    // Zero, subnormals and the limit itself are tame; the next double past the limit, a −0.0, an
    // infinity and a NaN are not.
    auto definition = [](double x) {
        return std::isfinite(x) && std::fabs(x) <= kTameFactorLimit &&
               !(x == 0.0 && std::signbit(x));
    };
    for (std::int32_t r : {1, 2, 3, 4, 5, 11, 65, 70}) {
        const std::size_t size = static_cast<std::size_t>(projectionFactorSize(r));
        // Index 8 opens the second 8-wide block, and size − 1 is the last entry, in whatever
        // remainder the size leaves. A copy of eight entries or fewer takes index 0 again in place
        // of 8.
        for (double special : specials)
            for (std::size_t at :
                 {std::size_t(0), size / 2, size > 8 ? std::size_t(8) : 0, size - 1}) {
                std::vector<double> F = randomInput(size, 40 + r, Fill::plain);
                // The index goes into the raw storage, whether or not the slot holds an element of
                // B. The other entries are plain, so the answer hangs on this one value.
                F[at] = special;
                ASSERT_EQ(projectionFactorIsTame(F.data(), r), definition(special))
                    << "r=" << r << " value " << special << " at " << at;
            }
    }
}

// The rule the solver relies on to leave an update out: with coef = ±0 and a
// tame copy, the update changes no bit. And without tameness it may: a −0.0
// entry meets a +0.0 term, sums overflow.
TEST_P(FactorPaths, NullUpdateLeavesTameFactorAsItIs) {
    // expectTame = false only drops the assertion that the copy is tame; whether it is depends on
    // the values the fill happens to place.
    struct Case {
        double coef, wScale, bScale;
        Fill wFill, bFill;
        bool expectTame;
    };
    const Case cases[] = {
        {0.0, 1.0, 1.0, Fill::plain, Fill::plain, true},
        {-0.0, 1.0, 1.0, Fill::plain, Fill::plain, true},
        {0.0, 1.0, 1.0, Fill::zeros, Fill::plain, true},
        {0.0, kNullUpdateWeightLimit, kTameFactorLimit, Fill::plain, Fill::plain, true},
        {0.0, 1.0, 1.0, Fill::subnormal, Fill::subnormal, true},
        {0.0, 1.0, 1.0, Fill::plain, Fill::nonFinite, false},
    };
    std::uint64_t seed = 0;
    for (const Case& c : cases)
        for (std::int32_t r : {1, 5, 17, 64, 65, 100, 144}) {
            ++seed;
            std::vector<double> B0 = lowerTriangular(r, 800 + seed, c.bFill);
            std::vector<double> w = randomInput(r, 850 + seed, c.wFill);
            for (double& x : B0) x = x * c.bScale;
            for (double& x : w) x = x * c.wScale;
            std::vector<double> F = workingCopy(B0, r);
            const bool tame = projectionFactorIsTame(F.data(), r);
            if (c.expectTame) {
                ASSERT_TRUE(tame) << "r=" << r;
            }
            // The rule promises nothing unless both tests agree, so such a case ends here without
            // a comparison.
            if (!tame || !updateLeavesTameFactor(c.coef, w.data(), r)) continue;
            const std::vector<double> before = F;
            const std::vector<double> vNext = randomInput(r, 870 + seed, Fill::plain);
            std::vector<double> wNext(r), expectedW(r), a(r + 1), h(r);
            updateProjectionFactor(c.coef, w.data(), F.data(), r, vNext.data(), wNext.data(),
                                   a.data(), h.data());
            // Compares the whole storage, so the padding must be unchanged too.
            ASSERT_EQ(firstDifference(before, F), -1) << "r=" << r << " coef=" << c.coef;
            // The product over the copy from before the update must equal the fused w: that is
            // what lets an update be left out and only the product computed.
            projectionFactorProduct(before.data(), r, vNext.data(), expectedW.data());
            ASSERT_TRUE(sameBits(expectedW, wNext)) << "r=" << r;
        }
    // A 3×3 B: a −0.0 below the diagonal becomes +0.0, and sums past overflow
    // (from B's entries or from w's) make NaNs; no such copy is tame, or no
    // such w within the limit.
    const double huge = 0x1p1023;
    const double w[] = {1.0, 1.0, 1.0};
    // 0x1p1023 is the largest power of two a double can hold: two of them add up to infinity, and
    // a zero coefficient times infinity is NaN.
    const double wHuge[] = {0x1p1023, 0x1p1023, 0x1p1023};
    struct Untame {
        std::vector<double> B;
        const double* w;
    };
    // Each B is listed column by column, so the −0.0 in the first one is row 1, column 0.
    const Untame untame[] = {{{1.0, -0.0, 0.5, 0.0, 1.0, 0.25, 0.0, 0.0, 1.0}, w},
                             {{1.0, huge, huge, 0.0, huge, huge, 0.0, 0.0, huge}, w},
                             {{1.0, 0.5, 0.5, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0}, wHuge}};
    for (const Untame& u : untame) {
        std::vector<double> F = workingCopy(u.B, 3);
        // Either refusal is enough: the first two rows turn on B's entries, the last on those of
        // w.
        EXPECT_FALSE(projectionFactorIsTame(F.data(), 3) && updateLeavesTameFactor(0.0, u.w, 3));
        const std::vector<double> before = F;
        std::vector<double> a(4), h(3);
        updateProjectionFactor(0.0, u.w, F.data(), 3, nullptr, nullptr, a.data(), h.data());
        // Shows that the refusal is needed: here the update with coef = 0 does change bits.
        EXPECT_NE(firstDifference(before, F), -1) << "a null update changed nothing here";
    }
}

// Writes and refreshes go into one string, so a comparison also covers their order.
class RecordingSink final : public ProgressSink {
public:
    void write(const char* text) override { text_ += text; }
    void refresh() override { text_ += "<refresh>"; }
    std::string text_;
};

struct RunResult {
    std::vector<double> B, bhat;
    std::string text;
};

// The projection loop written out plainly on the column-major B with the scalar
// reference kernels: what every path's solver must reproduce.
RunResult literalRun(const std::vector<double>& table, std::int32_t c, const std::vector<double>& G,
                     std::int32_t n, std::int32_t r, SolverParameters params) {
    RunResult out;
    out.B.assign(std::size_t(r) * r, 0.0);
    for (std::int32_t k = 0; k < r; ++k) out.B[k + std::size_t(k) * r] = 1.0;
    // The table holds c rows in four columns, stored by column: two 1-based row numbers of G,
    // delta, and the starting bhat. With c = 12 the last column is entries 36 to 47.
    out.bhat.assign(table.begin() + 3 * c, table.begin() + 4 * c);
    std::vector<double> lambda(c, 0.0), lambdaOld(c, 0.0), v(r), w(r), a(r + 1), h(r);
    const double gamma1 = params.gamma + 1.0;
    // At least one full sweep long, so conv has been computed before the first progress line
    // prints it.
    const std::int64_t period = c > 25000 ? c : 25000;
    double conv = 0.0;
    std::int64_t iter = 0;
    char line[256];
    for (std::int32_t i = 0;;) {
        const std::int64_t k1 = static_cast<std::int32_t>(table[i] - 1.0);
        const std::int64_t k2 = static_cast<std::int32_t>(table[i + c] - 1.0);
        // v is the difference of two rows of G, which is n×r by column, hence the stride n.
        for (std::int64_t k = 0; k < r; ++k) v[k] = G[k1 + k * n] - G[k2 + k * n];
        oracle::multiplyTransposed(out.B.data(), {r, r}, v.data(), {r, 1}, w.data());
        const double delta = static_cast<double>(static_cast<std::int32_t>(table[i + 2 * c]));
        double p = 0.0;
        oracle::multiplyTransposed(w.data(), {r, 1}, w.data(), {r, 1}, &p);
        // With gamma = 1, delta = 1, p = 4 and bhat = 2, cand is (0.25 − 0.5)·0.5 = −0.125. A
        // lambda of 0 is larger, so alpha = beta = −0.125, bhat becomes 2 / 0.75, lambda 0.125 and
        // coef −0.125 / 1.5. With p = 2 and bhat = 4 instead, cand is +0.125, alpha stays 0 and
        // coef is 0: a null update.
        const double cand = (1.0 / p - 1.0 / out.bhat[i]) * ((delta * params.gamma) / gamma1);
        // If cand is NaN the comparison is false and alpha is lambda[i]; a minimum written the
        // other way round could yield the NaN.
        const double alpha = lambda[i] > cand ? cand : lambda[i];
        // Each constraint is visited once a sweep, so at the sweep's end lambdaOld holds the
        // values the sweep began with.
        lambdaOld[i] = lambda[i];
        const double beta = delta * alpha;
        out.bhat[i] = (out.bhat[i] * params.gamma) / ((beta * out.bhat[i]) + params.gamma);
        lambda[i] = lambda[i] - alpha;
        const double coef = beta / (1.0 - beta * p);
        oracle::choleskyRankOneMultiply(coef, w.data(), out.B.data(), r, a.data(), h.data());
        // Convergence is judged only after the last constraint of a sweep, once its update is
        // done.
        if (i == c - 1) {
            double sOld = 0.0, sNew = 0.0;
            reference::multiplyMatrices(lambdaOld.data(), lambdaOld.data(), &sOld, 1, c, 1);
            reference::multiplyMatrices(lambda.data(), lambda.data(), &sNew, 1, c, 1);
            const double norm = std::sqrt(sOld) + std::sqrt(sNew);
            // Both lambda vectors are zero: stopping here avoids 0/0 and leaves conv at its
            // previous value.
            if (norm == 0.0) break;
            double change = 0.0;
            for (std::int32_t j = 0; j < c; ++j)
                change = change + std::fabs(lambdaOld[j] - lambda[j]);
            conv = change / norm;
            // A NaN conv fails this comparison, so such a run goes on until the iteration limit.
            if (params.thresh > conv) break;
            // The limit is looked at only at a sweep's end: with c = 12 and maxIters = 300, the
            // check at iter 299 lets the run go on and the one at 311 ends it.
            if (iter >= params.maxIters) break;
        }
        // Not reached by the step that ends the run, so the reported count is one less than the
        // steps taken: 11 after a single sweep of 12.
        ++iter;
        i = (i + 1 == c) ? 0 : i + 1;
        if (iter % period == 0) {
            std::snprintf(line, sizeof line, "itml iter: %lld of %d, conv = %0.12f\n",
                          static_cast<long long>(iter), static_cast<int>(params.maxIters), conv);
            out.text += line;
            out.text += "<refresh>";
        }
    }
    std::snprintf(line, sizeof line, "itml converged to tol: %f, iter: %lld\n", conv,
                  static_cast<long long>(iter));
    out.text += line;
    return out;
}

struct RunShape {
    std::int32_t n, r, c, maxIters;
    Fill gFill;
};

TEST_P(FactorPaths, WholeRunMatchesLiteralLoop) {
    // Only the shape with maxIters = 26000 can get as far as iteration 25000, where a progress
    // line and a refresh are due.
    const RunShape shapes[] = {
        {30, 1, 12, 300, Fill::plain},      {30, 2, 12, 300, Fill::plain},
        {30, 3, 9, 300, Fill::plain},       {40, 7, 20, 300, Fill::plain},
        {60, 16, 30, 200, Fill::plain},     {60, 17, 30, 200, Fill::plain},
        {80, 33, 40, 150, Fill::plain},     {90, 64, 40, 120, Fill::plain},
        {90, 65, 40, 120, Fill::plain},     {120, 80, 50, 100, Fill::plain},
        {150, 130, 60, 80, Fill::plain},    {50, 5, 30, 26000, Fill::plain},
        {60, 19, 25, 200, Fill::nonFinite}, {100, 70, 30, 100, Fill::nonFinite},
    };
    for (const RunShape& s : shapes) {
        const std::vector<double> G = randomInput(std::size_t(s.n) * s.r, 700 + s.r, s.gFill);
        const std::vector<double> table = tightConstraintTable(s.n, s.r, s.c, 55 + s.c + s.r);
        const SolverParameters params{1e-9, 1.0, s.maxIters};
        const RunResult expected = literalRun(table, s.c, G, s.n, s.r, params);
        RunResult actual;
        // The −1.0 fill shows that the solver sets B and bhat itself, without relying on what the
        // caller's buffers held.
        actual.B.assign(std::size_t(s.r) * s.r, -1.0);
        actual.bhat.assign(s.c, -1.0);
        RecordingSink sink;
        runProjections({table.data(), s.c}, G.data(), s.n, s.r, params, sink, actual.B.data(),
                       actual.bhat.data());
        EXPECT_EQ(firstDifference(expected.B, actual.B), -1) << "B, r=" << s.r;
        EXPECT_TRUE(sameBits(expected.bhat, actual.bhat)) << "bhat, r=" << s.r;
        // The text carries the iteration count and the printed conv, so a run that stops at
        // another step fails here.
        EXPECT_EQ(expected.text, sink.text_) << "r=" << s.r;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FactorPaths, ::testing::ValuesIn(kAllPaths), pathName);

}  // namespace
}  // namespace kelvara
