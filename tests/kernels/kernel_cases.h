// The inputs every form of the rank-one multiply and of the matrix product is
// checked on: sizes that leave every remainder of 2-, 4- and 8-lane blocks,
// special values, fixed seeds. Shared by the dispatched paths' tests and the
// portable lanes' tests, so both see the same cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"
#include "path_fixture.h"
#include "tests/support/column_major_oracle.h"

namespace kelvara::testing {

// ---- Rank-one factor multiply ----

enum class Coef { positive, zero, negativeTNonPositive, large };

inline double coefFor(Coef kind, const std::vector<double>& w) {
    double ww = 0.0;
    for (double x : w) ww = ww + x * x;
    switch (kind) {
        case Coef::positive:
            return 0.75;
        case Coef::zero:
            return 0.0;
        // 1 + coef·(w·w) < 0: some t_j ends up at or below zero, h_j zero or NaN.
        case Coef::negativeTNonPositive:
            return ww > 0.0 ? -1.5 / ww : -1.0;
        case Coef::large:
            return 1e6;
    }
    return 0.0;
}

inline const std::int32_t kRankOneSizes[] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  15,  16,  17,  19,  23,  24,  25, 31,
    32, 33, 37, 40, 47, 48, 63, 64, 65, 96, 100, 127, 128, 129, 191, 200, 255, 256, 257, 300};

struct RankOneKind {
    Coef coef;
    Fill wFill;
    Fill bFill;
};

inline const RankOneKind kRankOneKinds[] = {
    {Coef::positive, Fill::plain, Fill::plain},
    {Coef::zero, Fill::plain, Fill::plain},
    {Coef::negativeTNonPositive, Fill::plain, Fill::plain},
    {Coef::large, Fill::plain, Fill::plain},
    {Coef::positive, Fill::zeros, Fill::zeros},
    {Coef::positive, Fill::nonFinite, Fill::plain},
    {Coef::positive, Fill::plain, Fill::nonFinite},
    {Coef::negativeTNonPositive, Fill::nonFinite, Fill::nonFinite},
    {Coef::positive, Fill::subnormal, Fill::subnormal},
};

struct RankOneCase {
    std::int32_t r;
    double coef;
    std::vector<double> w;
    // A full square: the part above the diagonal is arbitrary and must come
    // back with the same bits.
    std::vector<double> B0;
    // B0 after the scalar reference.
    std::vector<double> expected;
    std::string label;

    // Where `actual` first differs from `expected`, in words; empty if nowhere.
    std::string difference(const std::vector<double>& actual) const {
        const std::int64_t at = firstDifference(expected, actual);
        if (at < 0) return std::string();
        std::ostringstream text;
        text << label << ": first difference at row " << at % r << ", column " << at / r;
        return text.str();
    }
};

// Calls body(const RankOneCase&) for every kind and size; stops at the first
// fatal failure.
template <class Body>
void forEachRankOneCase(Body&& body) {
    std::uint64_t seed = 1;
    for (const RankOneKind& kind : kRankOneKinds) {
        for (std::int32_t r : kRankOneSizes) {
            ++seed;
            RankOneCase c;
            c.r = r;
            c.w = randomInput(r, 1000 + seed, kind.wFill);
            c.B0 = randomInput(static_cast<std::size_t>(r) * r, 5000 + seed, kind.bFill);
            c.coef = coefFor(kind.coef, c.w);
            c.expected = c.B0;
            std::vector<double> a(r + 1), h(r);
            oracle::choleskyRankOneMultiply(c.coef, c.w.data(), c.expected.data(), r, a.data(),
                                            h.data());
            std::ostringstream label;
            label << "r=" << r << " coef=" << c.coef << " w:" << fillName(kind.wFill)
                  << " B:" << fillName(kind.bFill);
            c.label = label.str();
            body(static_cast<const RankOneCase&>(c));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// ---- The projection step on the working copy ----

using StepFn = void (*)(double, const double*, double*, std::int32_t, const double*, double*,
                        double*, double*);

// The next constraint's v of a case: finite, as the fused form requires.
inline std::vector<double> nextVector(const RankOneCase& c) {
    return randomInput(c.r, 7000 + c.r, Fill::plain);
}

// The case's step through the working copy, by `step` (null: the dispatched
// path): B0 with its lower triangle updated, then (fused) the next Bᵀ·v.
inline std::vector<double> runStep(StepFn step, const RankOneCase& c, bool fused = true) {
    const std::int32_t r = c.r;
    std::vector<double> F(static_cast<std::size_t>(projectionFactorSize(r)), -3.25);
    setProjectionFactorIdentity(F.data(), r);
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = j; i < r; ++i)
            F[factorOffset(i, j, r)] = c.B0[i + std::size_t(j) * r];
    const std::vector<double> v = nextVector(c);
    std::vector<double> wNext(r, -1.0);
    const double* vNext = fused ? v.data() : nullptr;
    double* wOut = fused ? wNext.data() : nullptr;
    // Scratch holding leftovers, as it may between calls.
    std::vector<double> a(r + 1, -7.0), h(r, 3.0);
    if (step != nullptr)
        step(c.coef, c.w.data(), F.data(), r, vNext, wOut, a.data(), h.data());
    else
        updateProjectionFactor(c.coef, c.w.data(), F.data(), r, vNext, wOut, a.data(), h.data());
    std::vector<double> out = c.B0;
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = j; i < r; ++i) out[i + std::size_t(j) * r] = F[factorOffset(i, j, r)];
    if (fused) out.insert(out.end(), wNext.begin(), wNext.end());
    return out;
}

// What runStep must give: the oracle's update, then its Bᵀ·v over the new
// lower triangle (zeros above, as the working copy holds them).
inline std::vector<double> expectedStep(const RankOneCase& c, bool fused = true) {
    if (!fused) return c.expected;
    const std::int32_t r = c.r;
    std::vector<double> lower = c.expected;
    for (std::int32_t j = 0; j < r; ++j)
        for (std::int32_t i = 0; i < j; ++i) lower[i + std::size_t(j) * r] = 0.0;
    std::vector<double> w(r);
    oracle::multiplyTransposed(lower.data(), {r, r}, nextVector(c).data(), {r, 1}, w.data());
    std::vector<double> out = c.expected;
    out.insert(out.end(), w.begin(), w.end());
    return out;
}

// ---- out = A·Bm ----

struct ProductCase {
    std::int32_t M, K, N;
    std::vector<double> A, Bm;
    // The reference's M×N result followed by sentinels, which show writes
    // outside it; `initial` is that buffer before the product.
    std::vector<double> initial, expected;
    std::string label;

    std::string difference(const std::vector<double>& actual) const {
        const std::int64_t at = firstDifference(expected, actual);
        if (at < 0) return std::string();
        std::ostringstream text;
        text << label << ": first difference at " << at;
        return text.str();
    }
};

inline const Fill kAllFills[] = {Fill::plain, Fill::zeros, Fill::nonFinite, Fill::subnormal};

inline ProductCase makeProductCase(std::int32_t M, std::int32_t K, std::int32_t N,
                                   std::vector<double> A, std::vector<double> Bm, double sentinel,
                                   std::size_t sentinels, const std::string& what) {
    ProductCase c{M, K, N, std::move(A), std::move(Bm), {}, {}, {}};
    c.initial.assign(std::size_t(M) * N + sentinels, sentinel);
    c.expected = c.initial;
    reference::multiplyMatrices(c.A.data(), c.Bm.data(), c.expected.data(), M, K, N);
    std::ostringstream label;
    label << "M=" << M << " K=" << K << " N=" << N << " " << what;
    c.label = label.str();
    return c;
}

// Every small shape, with every fill.
template <class Body>
void forEachSmallProductCase(Body&& body) {
    const std::int32_t rowCounts[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,
                                      15, 16, 17, 31, 32, 33, 63, 65, 130};
    const std::int32_t innerCounts[] = {0, 1, 2, 3, 8, 13, 37};
    const std::int32_t columnCounts[] = {0, 1, 2, 3, 4, 5, 9};
    std::uint64_t seed = 0;
    for (Fill fill : kAllFills)
        for (std::int32_t M : rowCounts)
            for (std::int32_t K : innerCounts)
                for (std::int32_t N : columnCounts) {
                    ++seed;
                    body(static_cast<const ProductCase&>(
                        makeProductCase(M, K, N, randomInput(std::size_t(M) * K, 11 * seed, fill),
                                        randomInput(std::size_t(K) * N, 13 * seed, fill), 42.0, 3,
                                        std::string("fill=") + fillName(fill))));
                    if (::testing::Test::HasFatalFailure()) return;
                }
}

// Long inner dimensions are split into chunks and tall operands into panels;
// every split must leave the sums as they are.
template <class Body>
void forEachLargeProductCase(Body&& body) {
    struct Shape {
        std::int32_t M, K, N;
    };
    const Shape shapes[] = {{40, 700, 3}, {1000, 9, 5}, {611, 129, 2}, {37, 1100, 1}};
    std::uint64_t seed = 0;
    for (const Shape& s : shapes) {
        ++seed;
        body(static_cast<const ProductCase&>(makeProductCase(
            s.M, s.K, s.N, randomInput(std::size_t(s.M) * s.K, 41 * seed, Fill::nonFinite),
            randomInput(std::size_t(s.K) * s.N, 43 * seed, Fill::plain), 42.0, 0, "large")));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace kelvara::testing
