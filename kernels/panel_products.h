// Products of packed panels, the neighbour search's filter (pipeline/neighbours):
// every product of a point with a query over their features, and the scan of
// its results for the entries at most a bound. Each output is one accumulator
// starting at 0.0 (or at its value from the previous chunk of features), adding
// one product per feature in ascending order, every operation rounded on its
// own, so that every kernel path gives the same bits.
#pragma once

#include <cstdint>

namespace kelvara {

// Points and queries are packed in panels of kPanelWidth: panel p of a set
// packed over `features` features starts at p·kPanelWidth·features, and holds
// the value of feature f of its member l at [f·kPanelWidth + l].
constexpr std::int64_t kPanelWidth = 8;

// For every point p < pointPanels·kPanelWidth and query q < queryPanels·kPanelWidth:
//   s = accumulate ? out[p + q·ldOut] : 0.0;
//   for f = 0 … features − 1:  s = s + point(p, f)·query(q, f);
//   if (finalTerms) s = s + finalTerms[p];
//   out[p + q·ldOut] = s;
void multiplyPanels(const double* points, std::int64_t pointPanels, const double* queries,
                    std::int64_t queryPanels, std::int64_t features, bool accumulate,
                    const double* finalTerms, double* out, std::int64_t ldOut);

// The first i < count with values[i] <= bound, or count when there is none.
std::int64_t firstAtMost(const double* values, std::int64_t count, double bound);

}  // namespace kelvara
