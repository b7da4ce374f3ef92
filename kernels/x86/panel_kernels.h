// Vectorised panel products and their scan (kernels/panel_products.h), shared by
// the x86 variants as simd_kernels.h is: the variant file defines its lane type
// V and includes this after it. Lanes hold consecutive points of a panel, each
// lane doing the scalar form's operations in its order; a block keeps NQ
// queries' sums of NV vectors of points in registers over all features.
#pragma once

#include <cstdint>

#include "kernels/kernel_dispatch.h"
#include "kernels/panel_products.h"

namespace kelvara::detail {
namespace {

// One block: NV·W points from the start of a panel, against NQ consecutive
// queries of one query panel (query points at that panel's first of them).
template <class V, int NV, int NQ>
KELVARA_ALWAYS_INLINE void panelProductBlock(const double* points, std::int64_t features,
                                             const double* query, bool accumulate,
                                             const double* finalTerms, double* out,
                                             std::int64_t ldOut) {
    constexpr int W = V::width;
    using T = typename V::type;
    std::int64_t offset[NV];
    KELVARA_UNROLL
    for (int v = 0; v < NV; ++v)
        offset[v] = v * W / kPanelWidth * kPanelWidth * features + v * W % kPanelWidth;
    T acc[NQ][NV];
    KELVARA_UNROLL
    for (int q = 0; q < NQ; ++q) KELVARA_UNROLL
    for (int v = 0; v < NV; ++v)
        acc[q][v] = accumulate ? V::load(out + v * W + q * ldOut) : V::zero();
    for (std::int64_t f = 0; f < features; ++f) {
        T a[NV];
        KELVARA_UNROLL
        for (int v = 0; v < NV; ++v) a[v] = V::load(points + offset[v] + f * kPanelWidth);
        KELVARA_UNROLL
        for (int q = 0; q < NQ; ++q) {
            const T b = V::set1(query[f * kPanelWidth + q]);
            KELVARA_UNROLL
            for (int v = 0; v < NV; ++v) acc[q][v] = V::add(acc[q][v], V::mul(a[v], b));
        }
    }
    KELVARA_UNROLL
    for (int q = 0; q < NQ; ++q) KELVARA_UNROLL
    for (int v = 0; v < NV; ++v) {
        T sum = acc[q][v];
        if (finalTerms) sum = V::add(sum, V::load(finalTerms + v * W));
        V::store(out + v * W + q * ldOut, sum);
    }
}

// Every block of one group of point panels against every query.
template <class V, int NV, int NQ>
KELVARA_ALWAYS_INLINE void panelProductRow(const double* points, const double* queries,
                                           std::int64_t queryPanels, std::int64_t features,
                                           bool accumulate, const double* finalTerms, double* out,
                                           std::int64_t ldOut) {
    const std::int64_t panelSize = kPanelWidth * features;
    for (std::int64_t qp = 0; qp < queryPanels; ++qp)
        for (int q0 = 0; q0 < kPanelWidth; q0 += NQ)
            panelProductBlock<V, NV, NQ>(points, features, queries + qp * panelSize + q0,
                                         accumulate, finalTerms,
                                         out + (qp * kPanelWidth + q0) * ldOut, ldOut);
}

// NV vectors a block (whole panels), and the panels left over one at a time.
template <class V, int NV, int NQ>
void multiplyPanelsLanes(const double* points, std::int64_t pointPanels, const double* queries,
                         std::int64_t queryPanels, std::int64_t features, bool accumulate,
                         const double* finalTerms, double* out, std::int64_t ldOut) {
    constexpr int W = V::width;
    static_assert(NV * W % kPanelWidth == 0 && kPanelWidth % W == 0, "blocks of whole panels");
    static_assert(kPanelWidth % NQ == 0, "blocks within one query panel");
    constexpr std::int64_t panelsPerBlock = NV * W / kPanelWidth;
    constexpr int vectorsPerPanel = kPanelWidth / W;
    const std::int64_t panelSize = kPanelWidth * features;
    std::int64_t p = 0;
    for (; p + panelsPerBlock <= pointPanels; p += panelsPerBlock)
        panelProductRow<V, NV, NQ>(points + p * panelSize, queries, queryPanels, features,
                                   accumulate, finalTerms ? finalTerms + p * kPanelWidth : nullptr,
                                   out + p * kPanelWidth, ldOut);
    for (; p < pointPanels; ++p)
        panelProductRow<V, vectorsPerPanel, NQ>(
            points + p * panelSize, queries, queryPanels, features, accumulate,
            finalTerms ? finalTerms + p * kPanelWidth : nullptr, out + p * kPanelWidth, ldOut);
}

// Four vectors' comparisons a step; the step that finds one is rescanned plainly.
template <class V>
std::int64_t firstAtMostLanes(const double* values, std::int64_t count, double bound) {
    constexpr int W = V::width;
    const typename V::type b = V::set1(bound);
    std::int64_t i = 0;
    for (; i + 4 * W <= count; i += 4 * W) {
        const unsigned found = V::atMostMask(V::load(values + i), b) |
                               V::atMostMask(V::load(values + i + W), b) |
                               V::atMostMask(V::load(values + i + 2 * W), b) |
                               V::atMostMask(V::load(values + i + 3 * W), b);
        if (found != 0) break;
    }
    for (; i < count; ++i)
        if (values[i] <= bound) return i;
    return count;
}

template <class V, int NV, int NQ>
void installPanelKernels(KernelTable& table) {
    table.multiplyPanels = multiplyPanelsLanes<V, NV, NQ>;
    table.firstAtMost = firstAtMostLanes<V>;
}

}  // namespace
}  // namespace kelvara::detail
