// Vectorised bodies of the three operations, shared by the x86 variants: the
// projection step on the working copy (column-major up to r = 64, panels
// above), Bᵀ·v alone on it, and G·B. Each variant file defines a lane type V
// (width, load/store, add/mul, masks, transposed loads) and includes this header, so
// the bodies are compiled once per instruction set, with internal linkage: no
// copy built for a wide instruction set can be picked by the linker for another.
//
// Lanes only ever hold independent outputs, and each lane performs exactly the
// scalar form's operations in the scalar form's order, so every result has the
// scalar form's bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/exact_ops.h"
#include "kernels/kernel_dispatch.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"

namespace kelvara::detail {
namespace {

using exact::add;
using exact::mul;

// ---- The projection step: lanes are consecutive rows of B in the update,
// consecutive columns in the product Bᵀ·v. ----

// A group of rows starts with s = 0 and prev = each row's old diagonal entry.
template <class V, int NV>
KELVARA_ALWAYS_INLINE void startRowGroup(const double* B, std::int64_t n, std::int64_t i0,
                                         typename V::type* prev, typename V::type* s) {
    constexpr int W = V::width;
    KELVARA_UNROLL
    for (int v = 0; v < NV; ++v) {
        double diagonal[W];
        KELVARA_UNROLL
        for (int l = 0; l < W; ++l) {
            const std::int64_t i = i0 + v * W + l;
            diagonal[l] = B[i + i * n];
        }
        prev[v] = V::load(diagonal);
        s[v] = V::zero();
    }
}

// ---- The column-major working copy (small r): the a chain overlapped. ----
//
// In row i the running sum s_j = Σ_{k=j+1..i} B(i,k)·w_k uses only the old B
// and w, never a or h; only the final entry (B(i,j) + (w_j·a_{j+1})·s_j)·h_j
// does. So the sums go first, for all rows at once, while the serial a chain
// runs beside them, and column j is finished as soon as the chain has produced
// a_{j+1} and h_j. Each entry still gets the scalar form's operations in order.

// The a chain, one row per step, a_i kept in a register between steps. With
// `coefficients`, a[i + 1] receives c_i = w_i·a_{i+1} instead of a_{i+1}: all
// the panel form needs of it, formed once a step instead of once a column in
// every panel.
template <bool coefficients>
struct FactorChainOf {
    const double* w;
    double* a;
    double* h;
    std::int64_t next;
    std::int64_t end;
    double ai;

    KELVARA_ALWAYS_INLINE void step() {
        const std::int64_t i = next;
        const double t = add(mul(mul(w[i], ai), w[i]), 1.0);
        // The division first: it is on the chain, the square root is not.
        ai = ai / t;
        if constexpr (coefficients)
            a[i + 1] = mul(w[i], ai);
        else
            a[i + 1] = ai;
        h[i] = std::sqrt(t);
        next = i + 1;
    }
    KELVARA_ALWAYS_INLINE void stepUpTo(std::int64_t upTo) {
        if (upTo > end) upTo = end;
        while (next < upTo) step();
    }
};
using FactorChain = FactorChainOf<false>;

// Sums of rows i0 … i0 + NV·W − 1 into S (same layout as B). Entries of S at or
// above the diagonal get values that are never read.
template <class V, int NV>
KELVARA_ALWAYS_INLINE void rankOneSumsGroup(const double* w, const double* B, double* S,
                                            std::int64_t n, std::int64_t i0) {
    constexpr int W = V::width;
    using T = typename V::type;
    T s[NV];
    T prev[NV];
    startRowGroup<V, NV>(B, n, i0, prev, s);
    for (std::int64_t j = i0 + NV * W - 2; j >= i0; --j) {
        const T wj1 = V::set1(w[j + 1]);
        KELVARA_UNROLL
        for (int v = 0; v < NV; ++v) {
            const std::int64_t base = i0 + v * W;
            if (j >= base + W - 1) continue;
            const T sNew = V::add(s[v], V::mul(prev[v], wj1));
            if (j < base) {
                s[v] = sNew;
                prev[v] = V::load(B + base + j * n);
            } else {
                // Lanes whose row is above column j are not even read.
                const auto mask = V::lanesAbove(static_cast<int>(j - base));
                const T old = V::maskLoad(B + base + j * n, mask);
                s[v] = V::select(mask, sNew, s[v]);
                prev[v] = V::select(mask, old, prev[v]);
            }
            V::store(S + base + j * n, s[v]);
        }
    }
    for (std::int64_t j = i0 - 1; j >= 0; --j) {
        const T wj1 = V::set1(w[j + 1]);
        const double* column = B + i0 + j * n;
        double* sums = S + i0 + j * n;
        KELVARA_UNROLL
        for (int v = 0; v < NV; ++v) {
            s[v] = V::add(s[v], V::mul(prev[v], wj1));
            prev[v] = V::load(column + v * W);
            V::store(sums + v * W, s[v]);
        }
    }
}

KELVARA_ALWAYS_INLINE void rankOneSumsRow(const double* w, const double* B, double* S,
                                          std::int64_t n, std::int64_t i) {
    double prev = B[i + i * n];
    double s = 0.0;
    for (std::int64_t j = i - 1; j >= 0; --j) {
        s = add(s, mul(prev, w[j + 1]));
        prev = B[i + j * n];
        S[i + j * n] = s;
    }
}

// Rows i0 … i0 + m − 1 of columns k … k + W − 1 (element (i0 + l, j) at
// panel[l + j·ld]: a panel of the working copy, ld = 16, or the column-major
// copy, i0 = 0 and ld = r) against v, added onto wNext in ascending row order,
// as the sums run. A column at or right of i0 starts here, from 0.0, at its
// diagonal, its first W rows lane by lane so that nothing above it is read;
// below that W×W blocks are transposed so that each lane sees its own column.
template <class V>
KELVARA_ALWAYS_INLINE void columnGroupProduct(const double* panel, std::int64_t ld, std::int64_t i0,
                                              std::int64_t m, const double* v, double* wNext,
                                              std::int64_t k) {
    constexpr int W = V::width;
    using T = typename V::type;
    T acc;
    std::int64_t l = 0;
    if (k >= i0) {
        double head[W];
        const std::int64_t d = k - i0;
        KELVARA_UNROLL
        for (int b = 0; b < W; ++b) {
            double sum = 0.0;
            for (std::int64_t t = d + b; t < d + W; ++t)
                sum = add(sum, mul(panel[t + (k + b) * ld], v[i0 + t]));
            head[b] = sum;
        }
        acc = V::loadStrided(head, 1);
        l = d + W;
    } else {
        acc = V::load(wNext + k);
    }
    for (; l + W <= m; l += W) {
        T block[W];
        V::loadTransposed(panel + l + k * ld, ld, block);
        KELVARA_UNROLL
        for (int x = 0; x < W; ++x) acc = V::add(acc, V::mul(block[x], V::set1(v[i0 + l + x])));
    }
    for (; l < m; ++l)
        acc = V::add(acc, V::mul(V::loadStrided(panel + l + k * ld, ld), V::set1(v[i0 + l])));
    V::store(wNext + k, acc);
}

// Columns k … k + 2W − 1 of the column-major copy as columnGroupProduct makes
// them, the two groups' sums in flight together below the second group's
// triangle.
template <class V>
KELVARA_ALWAYS_INLINE void lowerProductPair(const double* B, std::int64_t ld, std::int64_t rows,
                                            const double* v, double* out, std::int64_t k) {
    constexpr int W = V::width;
    using T = typename V::type;
    double head0[W];
    double head1[W];
    KELVARA_UNROLL
    for (int b = 0; b < W; ++b) {
        double sum0 = 0.0;
        for (std::int64_t t = k + b; t < k + W; ++t)
            sum0 = add(sum0, mul(B[t + (k + b) * ld], v[t]));
        head0[b] = sum0;
        double sum1 = 0.0;
        for (std::int64_t t = k + W + b; t < k + 2 * W; ++t)
            sum1 = add(sum1, mul(B[t + (k + W + b) * ld], v[t]));
        head1[b] = sum1;
    }
    T acc0 = V::loadStrided(head0, 1);
    T acc1 = V::loadStrided(head1, 1);
    {
        T block[W];
        V::loadTransposed(B + (k + W) + k * ld, ld, block);
        KELVARA_UNROLL
        for (int l = 0; l < W; ++l) acc0 = V::add(acc0, V::mul(block[l], V::set1(v[k + W + l])));
    }
    std::int64_t t = k + 2 * W;
    for (; t + W <= rows; t += W) {
        T block0[W];
        T block1[W];
        V::loadTransposed(B + t + k * ld, ld, block0);
        V::loadTransposed(B + t + (k + W) * ld, ld, block1);
        KELVARA_UNROLL
        for (int l = 0; l < W; ++l) {
            const T vt = V::set1(v[t + l]);
            acc0 = V::add(acc0, V::mul(block0[l], vt));
            acc1 = V::add(acc1, V::mul(block1[l], vt));
        }
    }
    for (; t < rows; ++t) {
        const T vt = V::set1(v[t]);
        acc0 = V::add(acc0, V::mul(V::loadStrided(B + t + k * ld, ld), vt));
        acc1 = V::add(acc1, V::mul(V::loadStrided(B + t + (k + W) * ld, ld), vt));
    }
    V::store(out + k, acc0);
    V::store(out + k + W, acc1);
}

// The sums buffer (32 KB at most) lives on the stack, so this form is for small
// r only.
constexpr std::int64_t kRankOneOverlapMaximum = kFactorColumnMajorMaximum;

// With vNext given, wNext = Bᵀ·vNext of the new B as well: column j of the new B
// is final once the chain has passed it, so each group of W columns is
// multiplied as soon as it is finished, in the chain's shadow.
template <class V, int NV>
void updateColumnMajorFactor(double coef, const double* w, double* B, std::int64_t n, double* a,
                             double* h, const double* vNext, double* wNext) {
    constexpr int W = V::width;
    alignas(64) double S[kRankOneOverlapMaximum * kRankOneOverlapMaximum];
    a[0] = coef;
    FactorChain chain{w, a, h, 0, n, coef};
    chain.stepUpTo(2);
    std::int64_t i0 = 0;
    // The chain steps are spread through the sums pass, so that they are in
    // flight while it runs instead of waiting for it to end.
    for (; i0 + NV * W <= n; i0 += NV * W) {
        rankOneSumsGroup<V, NV>(w, B, S, n, i0);
    }
    for (; i0 + W <= n; i0 += W) rankOneSumsGroup<V, 1>(w, B, S, n, i0);
    for (; i0 < n; ++i0) rankOneSumsRow(w, B, S, n, i0);

    std::int64_t product = 0;  // columns below this have their wNext
    for (std::int64_t j = 0; j < n; ++j) {
        // Keep the chain a few rows ahead in program order, so that its steps
        // are in flight while earlier columns are finished.
        chain.stepUpTo(j + 3);
        const double hj = h[j];
        const double cj = mul(w[j], a[j + 1]);
        B[j + j * n] = mul(B[j + j * n], hj);
        const auto hv = V::set1(hj);
        const auto cv = V::set1(cj);
        double* column = B + j * n;
        const double* sums = S + j * n;
        std::int64_t i = j + 1;
        for (; i + W <= n; i += W)
            V::store(column + i,
                     V::mul(V::add(V::load(column + i), V::mul(cv, V::load(sums + i))), hv));
        for (; i < n; ++i) column[i] = mul(add(column[i], mul(cj, sums[i])), hj);
        if (vNext != nullptr && j + 1 - product == 2 * W) {
            lowerProductPair<V>(B, n, n, vNext, wNext, product);
            product += 2 * W;
        }
    }
    if (vNext == nullptr) return;
    if (product + W <= n) {
        columnGroupProduct<V>(B, n, 0, n, vNext, wNext, product);
        product += W;
    }
    for (; product < n; ++product)
        wNext[product] = exact::dot(B + product * n + product, vNext + product, n - product);
}

// ---- The solver's working copy of B in panels (kernels/rank_one_update.h) ----
//
// A panel's element (i0 + l, j) is at panel[l + j·P]: the update's row lanes
// read P contiguous doubles per column, and the product's column lanes read W×W
// blocks P doubles apart.

constexpr std::int64_t kPanel = kFactorPanelRows;

// Rows of a whole panel against columns k … k + 2W − 1: two accumulators in
// flight, sharing the broadcasts of v. Named variables rather than an array,
// which the compiler would keep in memory. The sums continue those in wNext, or
// start at +0.0 for columns that start in this panel (see panelProductBlock).
template <class V>
KELVARA_ALWAYS_INLINE void panelProductPair(const double* panel, std::int64_t i0, const double* v,
                                            double* wNext, std::int64_t k, bool start) {
    constexpr int W = V::width;
    using T = typename V::type;
    T acc0 = start ? V::zero() : V::load(wNext + k);
    T acc1 = start ? V::zero() : V::load(wNext + k + W);
    const double* column0 = panel + k * kPanel;
    const double* column1 = panel + (k + W) * kPanel;
    for (std::int64_t l = 0; l < kPanel; l += W) {
        T vb[W];
        KELVARA_UNROLL
        for (int x = 0; x < W; ++x) vb[x] = V::set1(v[i0 + l + x]);
        T block0[W];
        T block1[W];
        V::loadTransposed(column0 + l, kPanel, block0);
        V::loadTransposed(column1 + l, kPanel, block1);
        KELVARA_UNROLL
        for (int x = 0; x < W; ++x) {
            acc0 = V::add(acc0, V::mul(block0[x], vb[x]));
            acc1 = V::add(acc1, V::mul(block1[x], vb[x]));
        }
    }
    V::store(wNext + k, acc0);
    V::store(wNext + k + W, acc1);
}

// Columns k … k + P − 1 of a whole panel. For its diagonal block (k = i0) the
// entries above the diagonal are the working copy's zeros: with a finite v
// their terms are ±0, and a sum started at +0.0 is still +0.0 when it reaches
// the diagonal, where the plain form starts it. So that block is multiplied
// whole, as the blocks left of it are.
template <class V>
KELVARA_ALWAYS_INLINE void panelProductBlock(const double* panel, std::int64_t i0, const double* v,
                                             double* wNext, std::int64_t k) {
    constexpr int W = V::width;
    KELVARA_UNROLL
    for (std::int64_t c = 0; c < kPanel; c += 2 * W)
        panelProductPair<V>(panel, i0, v, wNext, k + c, k == i0);
}

KELVARA_ALWAYS_INLINE void panelProductColumn(const double* panel, std::int64_t i0, std::int64_t m,
                                              const double* v, double* wNext, std::int64_t k) {
    double sum = k >= i0 ? 0.0 : wNext[k];
    for (std::int64_t l = k >= i0 ? k - i0 : 0; l < m; ++l)
        sum = add(sum, mul(panel[l + k * kPanel], v[i0 + l]));
    wNext[k] = sum;
}

// The panel's m rows against columns 0 … i0 + m − 1 (those right of the last row
// are above the diagonal).
template <class V>
KELVARA_ALWAYS_INLINE void panelProduct(const double* panel, std::int64_t i0, std::int64_t m,
                                        const double* v, double* wNext) {
    constexpr int W = V::width;
    const std::int64_t columns = i0 + m;
    std::int64_t k = 0;
    for (; k + W <= columns; k += W) columnGroupProduct<V>(panel, kPanel, i0, m, v, wNext, k);
    for (; k < columns; ++k) panelProductColumn(panel, i0, m, v, wNext, k);
}

// The product of one finished P×P block (columns k … k + P − 1 of a whole
// panel), cut into (P/W)² pieces of one W×W block each, to be issued between
// the columns of the next block's update: the update keeps the multiply pipes
// busy, the product's transposes the shuffle pipes, and in separate stretches
// of code the two add up instead of overlapping. Piece q is row group q / G of
// column group q % G (G = P/W), so each column's sum still takes the panel's
// rows in ascending order; the sums start as panelProductPair starts them.
template <class V>
struct WovenBlockProduct {
    static constexpr int W = V::width;
    static constexpr int groups = static_cast<int>(kPanel / W);
    static constexpr int pieces = groups * groups;
    using T = typename V::type;

    const double* panel;
    const double* v;
    double* wNext;
    std::int64_t k;
    T acc[groups];

    KELVARA_ALWAYS_INLINE WovenBlockProduct(const double* panelIn, std::int64_t i0,
                                            const double* vNext, double* wNextIn, std::int64_t kIn)
        : panel(panelIn), v(vNext + i0), wNext(wNextIn), k(kIn) {
        KELVARA_UNROLL
        for (int g = 0; g < groups; ++g) acc[g] = k == i0 ? V::zero() : V::load(wNext + k + g * W);
    }
    KELVARA_ALWAYS_INLINE void piece(int q) {
        const int rows = q / groups;
        const int group = q % groups;
        T block[W];
        V::loadTransposed(panel + rows * W + (k + group * W) * kPanel, kPanel, block);
        KELVARA_UNROLL
        for (int x = 0; x < W; ++x)
            acc[group] = V::add(acc[group], V::mul(block[x], V::set1(v[rows * W + x])));
    }
    // The pieces that go after the update's c-th column of the block (c = 0
    // for its first, rightmost one): an equal share of them per column.
    KELVARA_ALWAYS_INLINE void piecesAfterColumn(int c) {
        KELVARA_UNROLL
        for (int q = c * pieces / kPanel; q < (c + 1) * pieces / kPanel; ++q) piece(q);
    }
    KELVARA_ALWAYS_INLINE void store() {
        KELVARA_UNROLL
        for (int g = 0; g < groups; ++g) V::store(wNext + k + g * W, acc[g]);
    }
};

// Rows g0 … g0 + NV·W − 1 of the panel that starts at row i0 in lock-step, one
// lane per row, NV vectors in flight so that the s chains of different vectors
// overlap. In the head, the triangle of the group's own columns, row i starts
// at column i − 1: lanes of rows not started yet keep s = 0 and prev = their
// old diagonal. With wNext given (a whole panel only), its
// columns are multiplied by vNext as they are finished. With a chain given, its
// steps up to row chainTo are spread through the columns: issued all at once
// they would sit at the head of the reorder window for their whole latency (a
// division each) and stall the independent work behind them.
template <class V, int NV, bool woven = false, class Chain = FactorChainOf<true>>
KELVARA_ALWAYS_INLINE void rankOnePanelGroup(const double* w, double* panel, std::int64_t i0,
                                             std::int64_t g0, const double* a, const double* h,
                                             const double* vNext, double* wNext,
                                             Chain* chain = nullptr, std::int64_t chainTo = 0) {
    constexpr int W = V::width;
    using T = typename V::type;
    T s[NV];
    T prev[NV];
    double* rows = panel + (g0 - i0);
    KELVARA_UNROLL
    for (int v = 0; v < NV; ++v) {
        double diagonal[W];
        KELVARA_UNROLL
        for (int l = 0; l < W; ++l) {
            const std::int64_t i = g0 + v * W + l;
            diagonal[l] = rows[v * W + l + i * kPanel];
        }
        prev[v] = V::load(diagonal);
        s[v] = V::zero();
    }
    KELVARA_UNROLL
    for (std::int64_t l = 0; l < NV * W; ++l) {
        double& d = rows[l + (g0 + l) * kPanel];
        d = mul(d, h[g0 + l]);
    }
    for (std::int64_t j = g0 + NV * W - 2; j >= g0; --j) {
        const T wj1 = V::set1(w[j + 1]);
        const T cj = V::set1(a[j + 1]);  // c_j (see FactorChainOf)
        const T hj = V::set1(h[j]);
        KELVARA_UNROLL
        for (int v = 0; v < NV; ++v) {
            const std::int64_t base = g0 + v * W;
            if (j >= base + W - 1) continue;
            double* column = rows + v * W + j * kPanel;
            if (j < base) {
                s[v] = V::add(s[v], V::mul(prev[v], wj1));
                prev[v] = V::load(column);
                V::store(column, V::mul(V::add(prev[v], V::mul(cj, s[v])), hj));
            } else {
                // Lanes of rows not started yet (row ≤ j) hold the diagonal or
                // the working copy's zeros: they are written back unchanged, a
                // plain store where a masked one would cost a branch per lane.
                const auto mask = V::lanesAbove(static_cast<int>(j - base));
                const T sNew = V::add(s[v], V::mul(prev[v], wj1));
                const T old = V::load(column);
                V::store(column, V::select(mask, V::mul(V::add(old, V::mul(cj, sNew)), hj), old));
                s[v] = V::select(mask, sNew, s[v]);
                prev[v] = V::select(mask, old, prev[v]);
            }
        }
    }
    // Woven: each block's product runs inside the next block's update (see
    // WovenBlockProduct), the diagonal block's inside the first.
    std::int64_t pending = -1;
    if (wNext != nullptr) {
        if (woven)
            pending = i0;
        else
            panelProductBlock<V>(panel, i0, vNext, wNext, i0);
    }
    // A local copy keeps the chain's a_i in a register between its steps.
    Chain local = chain != nullptr ? *chain : Chain{w, nullptr, nullptr, 0, 0, 0.0};
    auto column = [&](std::int64_t j) KELVARA_LAMBDA_ALWAYS_INLINE {
        const T wj1 = V::set1(w[j + 1]);
        const T cj = V::set1(a[j + 1]);  // c_j (see FactorChainOf)
        const T hj = V::set1(h[j]);
        double* entries = rows + j * kPanel;
        KELVARA_UNROLL
        for (int v = 0; v < NV; ++v) {
            s[v] = V::add(s[v], V::mul(prev[v], wj1));
            prev[v] = V::load(entries + v * W);
            V::store(entries + v * W, V::mul(V::add(prev[v], V::mul(cj, s[v])), hj));
        }
    };
    // Columns right of the last whole block of P (a partly filled panel only).
    std::int64_t j = g0 - 1;
    for (; j >= 0 && (j + 1) % kPanel != 0; --j) column(j);
    // Whole blocks of P columns, right to left. The chain's remaining steps are
    // shared out evenly, half before a block's first column and half after its
    // eighth, so that every branch here has a fixed pattern within a panel.
    const std::int64_t blocks = (j + 1) / kPanel;
    const std::int64_t steps = chain != nullptr ? chainTo - local.next : 0;
    const std::int64_t perBlock = blocks > 0 ? (steps + blocks - 1) / blocks : 0;
    const std::int64_t firstHalf = (perBlock + 1) / 2;
    for (std::int64_t jb = j + 1 - kPanel; jb >= 0; jb -= kPanel) {
        if (woven && pending >= 0) {
            WovenBlockProduct<V> product(panel, i0, vNext, wNext, pending);
            if (chain != nullptr) local.stepUpTo(std::min(local.next + firstHalf, chainTo));
            KELVARA_UNROLL
            for (std::int64_t c = kPanel - 1; c >= kPanel / 2; --c) {
                column(jb + c);
                product.piecesAfterColumn(static_cast<int>(kPanel - 1 - c));
            }
            if (chain != nullptr)
                local.stepUpTo(std::min(local.next + perBlock - firstHalf, chainTo));
            KELVARA_UNROLL
            for (std::int64_t c = kPanel / 2 - 1; c >= 0; --c) {
                column(jb + c);
                product.piecesAfterColumn(static_cast<int>(kPanel - 1 - c));
            }
            product.store();
            pending = jb;
            continue;
        }
        if (chain != nullptr) local.stepUpTo(std::min(local.next + firstHalf, chainTo));
        KELVARA_UNROLL
        for (std::int64_t c = kPanel - 1; c >= kPanel / 2; --c) column(jb + c);
        if (chain != nullptr) local.stepUpTo(std::min(local.next + perBlock - firstHalf, chainTo));
        KELVARA_UNROLL
        for (std::int64_t c = kPanel / 2 - 1; c >= 0; --c) column(jb + c);
        // Columns jb … jb + P − 1 are final: multiply them while they are in cache.
        if (wNext != nullptr) panelProductBlock<V>(panel, i0, vNext, wNext, jb);
    }
    if (woven && pending >= 0) panelProductBlock<V>(panel, i0, vNext, wNext, pending);
    if (chain != nullptr) {
        local.stepUpTo(chainTo);
        *chain = local;
    }
}

template <class V>
void projectionFactorProductFiniteLanes(const double* F, std::int32_t r, const double* v,
                                        double* w) {
    constexpr int W = V::width;
    const std::int64_t n = r;
    if (!factorUsesPanels(r)) {
        std::int64_t k = 0;
        if (n >= 16) {
            for (; k + 2 * W <= n; k += 2 * W) lowerProductPair<V>(F, n, n, v, w, k);
            for (; k + W <= n; k += W) columnGroupProduct<V>(F, n, 0, n, v, w, k);
        }
        for (; k < n; ++k) w[k] = exact::dot(F + k * n + k, v + k, n - k);
        return;
    }
    for (std::int64_t p = 0; p * kPanel < n; ++p) {
        const std::int64_t i0 = p * kPanel;
        const double* panel = F + factorPanelOffset(p);
        if (i0 + kPanel > n) {
            panelProduct<V>(panel, i0, n - i0, v, w);
            break;
        }
        for (std::int64_t k = 0; k <= i0; k += kPanel) panelProductBlock<V>(panel, i0, v, w, k);
    }
}

// Row i of a panel, from a chain run with `coefficients` (c_j at a[j + 1]): the
// plain row's operations in its order.
KELVARA_ALWAYS_INLINE void rankOneRowFromCoefficients(const double* w, double* row, const double* c,
                                                      const double* h, std::int64_t i) {
    double prev = row[i * kPanel];
    row[i * kPanel] = mul(row[i * kPanel], h[i]);
    double s = 0.0;
    for (std::int64_t j = i - 1; j >= 0; --j) {
        s = add(s, mul(prev, w[j + 1]));
        double& entry = row[j * kPanel];
        prev = entry;
        entry = mul(add(entry, mul(c[j + 1], s)), h[j]);
    }
}

// With `woven`, each panel block's product runs inside the next block's update.
template <class V, int NV, bool woven = false>
void updateProjectionFactorLanes(double coef, const double* w, double* F, std::int32_t r,
                                 const double* vNext, double* wNext, double* a, double* h) {
    constexpr int W = V::width;
    static_assert(kPanel % W == 0, "a panel holds whole vectors");
    const std::int64_t n = r;
    if (!factorUsesPanels(r)) {
        updateColumnMajorFactor<V, NV>(coef, w, F, n, a, h, vNext, wNext);
        return;
    }
    constexpr int perPanel = static_cast<int>(kPanel / W);
    a[0] = coef;
    // The chain runs a panel ahead of the rows that use it, so that its divisions
    // overlap the previous panel's work.
    FactorChainOf<true> chain{w, a, h, 0, n, coef};
    chain.stepUpTo(kPanel);
    std::int64_t p = 0;
    for (; (p + 1) * kPanel <= n; ++p) {
        const std::int64_t i0 = p * kPanel;
        const std::int64_t chainTo = i0 + 2 * kPanel < n ? i0 + 2 * kPanel : n;
        rankOnePanelGroup<V, perPanel, woven>(w, F + factorPanelOffset(p), i0, i0, a, h, vNext,
                                              wNext, &chain, chainTo);
    }
    const std::int64_t i0 = p * kPanel;
    if (i0 < n) {
        // The last panel, partly filled: vectors of rows, then single rows, then
        // its product once all its rows are final.
        chain.stepUpTo(n);
        double* panel = F + factorPanelOffset(p);
        std::int64_t g0 = i0;
        for (; g0 + W <= n; g0 += W)
            rankOnePanelGroup<V, 1>(w, panel, i0, g0, a, h, nullptr, nullptr);
        for (; g0 < n; ++g0) rankOneRowFromCoefficients(w, panel + (g0 - i0), a, h, g0);
        if (wNext != nullptr) panelProduct<V>(panel, i0, n - i0, vNext, wNext);
    }
}

// ---- out = A·Bm: lanes are consecutive rows of A and out. ----

// Adds x·0 of every lane onto a probe: ±0 for a finite x, NaN otherwise, and a
// NaN survives the sums; so the probe is all zeros iff every x was finite.
template <class V>
KELVARA_ALWAYS_INLINE void probeFinite(typename V::type& probe, typename V::type x) {
    probe = V::add(probe, V::mul(x, V::zero()));
}

template <class V>
KELVARA_ALWAYS_INLINE bool probeIsFinite(typename V::type probe) {
    constexpr int W = V::width;
    double lanes[W];
    V::store(lanes, probe);
    bool finite = true;
    KELVARA_UNROLL
    for (int l = 0; l < W; ++l) finite = finite && lanes[l] == 0.0;
    return finite;
}

// Rows i … i + NV·W − 1 of out (column stride ld), columns 0 … N−1, terms
// t0 … t1−1 added onto what out holds (or onto 0.0 when t0 = 0). The rows' A
// values come packed: packed[(t − t0)·NV·W + row]. With `first` given, column
// j's terms start at first[j]: the caller has checked that the terms before it
// are finite A values times ±0, whose sum from 0.0 is +0.0, so leaving them
// out keeps every bit. The last chunk's stores (t1 = k) go through `finite`,
// so that no second pass over out is needed to find a non-finite result.
template <class V, int NV, int NC>
KELVARA_ALWAYS_INLINE void productRowBlock(const double* packed, const double* Bm, double* out,
                                           std::int64_t ld, std::int64_t k, std::int64_t N,
                                           std::int64_t t0, std::int64_t t1,
                                           const std::int64_t* first, typename V::type& finite) {
    constexpr int W = V::width;
    using T = typename V::type;
    std::int64_t j = 0;
    for (; j + NC <= N; j += NC) {
        std::int64_t from = t0;
        if (first) {
            std::int64_t lowest = first[j];
            KELVARA_UNROLL
            for (int c = 1; c < NC; ++c)
                if (first[j + c] < lowest) lowest = first[j + c];
            if (lowest > from) from = lowest < t1 ? lowest : t1;
        }
        T acc[NC][NV];
        KELVARA_UNROLL
        for (int c = 0; c < NC; ++c) KELVARA_UNROLL
        for (int v = 0; v < NV; ++v)
            acc[c][v] = t0 == 0 ? V::zero() : V::load(out + v * W + (j + c) * ld);
        const double* a = packed + (from - t0) * NV * W;
        for (std::int64_t t = from; t < t1; ++t, a += NV * W) {
            T column[NV];
            KELVARA_UNROLL
            for (int v = 0; v < NV; ++v) column[v] = V::load(a + v * W);
            KELVARA_UNROLL
            for (int c = 0; c < NC; ++c) {
                const T b = V::set1(Bm[t + (j + c) * k]);
                KELVARA_UNROLL
                for (int v = 0; v < NV; ++v) acc[c][v] = V::add(acc[c][v], V::mul(column[v], b));
            }
        }
        KELVARA_UNROLL
        for (int c = 0; c < NC; ++c) KELVARA_UNROLL
        for (int v = 0; v < NV; ++v) {
            V::store(out + v * W + (j + c) * ld, acc[c][v]);
            if (t1 == k) probeFinite<V>(finite, acc[c][v]);
        }
    }
    if (j < N)
        productRowBlock<V, NV, 1>(packed, Bm + j * k, out + j * ld, ld, k, N - j, t0, t1,
                                  first ? first + j : nullptr, finite);
}

// Copies rows of A (column stride ld) into the packed buffer and tells whether
// every value copied is finite.
template <class V, int NV>
KELVARA_ALWAYS_INLINE bool packRowsFinite(const double* A, std::int64_t ld, std::int64_t t0,
                                          std::int64_t t1, double* dst) {
    constexpr int W = V::width;
    using T = typename V::type;
    T probe = V::zero();
    for (std::int64_t t = t0; t < t1; ++t, dst += NV * W) KELVARA_UNROLL
    for (int v = 0; v < NV; ++v) {
        const T x = V::load(A + v * W + t * ld);
        V::store(dst + v * W, x);
        probeFinite<V>(probe, x);
    }
    return probeIsFinite<V>(probe);
}

// The factor G·B meets a lower-triangular B: column j's first j terms multiply
// zeros. Up to this many columns their counts are kept on the stack.
constexpr std::int64_t kLeadingZeroColumns = 1024;

// Rows 0 … rows − 1 of out = A·Bm, where A and out have column stride ld (a
// slice of taller matrices: the rows are independent, so any slicing gives the
// same bits). Returns whether every element written is finite.
template <class V, int NV, int NC>
bool multiplyRowsLanes(const double* A, std::int64_t ld, const double* Bm, double* out,
                       std::int64_t rows, std::int32_t K, std::int32_t N) {
    using T = typename V::type;
    constexpr int W = V::width;
    constexpr std::int64_t block = NV * W;
    // Columns of A lie ld doubles apart; for large ld each one is a separate page
    // and the few cache sets they map to thrash. So a panel of rows is copied into
    // a contiguous buffer first (copying changes no bits), and the product reads
    // it from there. A partial sum parked in out and read back is the same
    // double, so long inner dimensions are split into chunks that fit the buffer.
    constexpr std::int64_t kBuffer = 8192;
    alignas(64) double packed[kBuffer];
    const std::int64_t m = rows;
    const std::int64_t k = K;
    if (m <= 0 || N <= 0) return true;
    T finite = V::zero();
    // Leading ±0 entries of each column of Bm: for rows of A that are all finite
    // their terms add nothing to the sum's bits and are skipped.
    std::int64_t leadingZeros[kLeadingZeroColumns];
    const bool skipZeros = N <= kLeadingZeroColumns && m >= block;
    if (skipZeros)
        for (std::int64_t j = 0; j < N; ++j) {
            std::int64_t t = 0;
            while (t < k && Bm[t + j * k] == 0.0) ++t;
            leadingZeros[j] = t;
        }
    const std::int64_t chunk = k == 0 ? 1 : (k * block <= kBuffer ? k : kBuffer / block);
    std::int64_t panel = kBuffer / chunk / block * block;
    if (panel > 32 * block) panel = 32 * block;
    std::int64_t i = 0;
    while (i + block <= m) {
        const std::int64_t whole = (m - i) / block * block;
        const std::int64_t panelRows = whole < panel ? whole : panel;
        for (std::int64_t t0 = 0; t0 < k || t0 == 0; t0 += chunk) {
            const std::int64_t t1 = t0 + chunk < k ? t0 + chunk : k;
            for (std::int64_t b = 0; b < panelRows; b += block) {
                double* dst = packed + b * (t1 - t0);
                const bool finiteRows = packRowsFinite<V, NV>(A + i + b, ld, t0, t1, dst);
                productRowBlock<V, NV, NC>(dst, Bm, out + i + b, ld, k, N, t0, t1,
                                           skipZeros && finiteRows ? leadingZeros : nullptr,
                                           finite);
            }
            if (k == 0) break;
        }
        i += panelRows;
    }
    for (; i + W <= m; i += W) {
        for (std::int64_t t0 = 0; t0 < k || t0 == 0; t0 += chunk) {
            const std::int64_t t1 = t0 + chunk < k ? t0 + chunk : k;
            for (std::int64_t t = t0; t < t1; ++t)
                V::store(packed + (t - t0) * W, V::load(A + i + t * ld));
            productRowBlock<V, 1, NC>(packed, Bm, out + i, ld, k, N, t0, t1, nullptr, finite);
            if (k == 0) break;
        }
    }
    const bool tailFinite = reference::multiplyRows(A + i, ld, Bm, out + i, m - i, K, N);
    return probeIsFinite<V>(finite) && tailFinite;
}

// out (M×N) = A (M×K) · Bm (K×N) on one thread, as the table's entry computes it.
template <class V, int NV, int NC>
void multiplyMatricesLanes(const double* A, const double* Bm, double* out, std::int32_t M,
                           std::int32_t K, std::int32_t N) {
    multiplyRowsLanes<V, NV, NC>(A, M, Bm, out, M, K, N);
}

// The three entries of a table whose lanes have transposed loads (SSE2, AVX2),
// with the variant's blocking.
// ---- The pipeline's row sums: lanes are consecutive rows, four columns a
// trip through out, as the scalar form takes them. ----

template <class V, RowSum kind, bool centred>
KELVARA_ALWAYS_INLINE typename V::type rowTermLanes(typename V::type a, typename V::type c,
                                                    typename V::type x) {
    if (centred) a = V::sub(a, c);
    if (kind == RowSum::products) return V::mul(a, x);
    const typename V::type difference = V::sub(a, x);
    return V::mul(difference, difference);
}

template <class V, RowSum kind, bool centred, int U>
KELVARA_ALWAYS_INLINE void addColumnsLanes(const double* A, std::int64_t lda, std::int64_t rows,
                                           const double* c, const double* x, std::int64_t t,
                                           double* out) {
    constexpr int W = V::width;
    typename V::type cv[U], xv[U];
    KELVARA_UNROLL
    for (int u = 0; u < U; ++u) {
        cv[u] = V::set1(centred ? c[t + u] : 0.0);
        xv[u] = V::set1(x[t + u]);
    }
    const double* a = A + t * lda;
    for (std::int64_t i = 0; i + W <= rows; i += W) {
        typename V::type sum = V::load(out + i);
        KELVARA_UNROLL
        for (int u = 0; u < U; ++u)
            sum =
                V::add(sum, rowTermLanes<V, kind, centred>(V::load(a + i + u * lda), cv[u], xv[u]));
        V::store(out + i, sum);
    }
}

template <class V, RowSum kind, bool centred>
void sumRowsLanesOf(const double* A, std::int64_t lda, std::int64_t rows, std::int64_t cols,
                    const double* c, const double* x, double* out) {
    constexpr int W = V::width;
    const std::int64_t vectorRows = rows / W * W;
    // The rows past the last whole vector: the scalar form, whose bits each lane has.
    reference::sumRows(kind, A + vectorRows, lda, rows - vectorRows, cols, c, x, out + vectorRows);
    for (std::int64_t i = 0; i < vectorRows; ++i) out[i] = 0.0;
    std::int64_t t = 0;
    for (; t + 4 <= cols; t += 4)
        addColumnsLanes<V, kind, centred, 4>(A, lda, vectorRows, c, x, t, out);
    for (; t < cols; ++t) addColumnsLanes<V, kind, centred, 1>(A, lda, vectorRows, c, x, t, out);
}

template <class V>
void sumRowsLanes(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows,
                  std::int64_t cols, const double* c, const double* x, double* out) {
    if (kind == RowSum::products)
        (c ? sumRowsLanesOf<V, RowSum::products, true>
           : sumRowsLanesOf<V, RowSum::products, false>)(A, lda, rows, cols, c, x, out);
    else
        (c ? sumRowsLanesOf<V, RowSum::squaredDifferences, true>
           : sumRowsLanesOf<V, RowSum::squaredDifferences, false>)(A, lda, rows, cols, c, x, out);
}

template <class V, class Blocks>
void installLaneKernels(KernelTable& table) {
    table.columnMajor = {
        updateProjectionFactorLanes<V, Blocks::updateVectors, Blocks::wovenProduct>,
        projectionFactorProductFiniteLanes<V>};
    table.panels = table.columnMajor;
    table.multiplyRows = multiplyRowsLanes<V, Blocks::productVectors, Blocks::productColumns>;
    table.sumRows = sumRowsLanes<V>;
}

}  // namespace
}  // namespace kelvara::detail
