/*
 * Forwards the panel product and the bound scan to the kernel table in force, fetched anew on each
 * call, so a newly selected path applies from the next call.
 */
#include "kernels/panel_products.h"

#include "kernels/kernel_dispatch.h"

namespace kelvara {

void multiplyPanels(const double* points, std::int64_t pointPanels, const double* queries,
                    std::int64_t queryPanels, std::int64_t features, bool accumulate,
                    const double* finalTerms, double* out, std::int64_t ldOut) {
    detail::activeKernelTable().multiplyPanels(points, pointPanels, queries, queryPanels, features,
                                               accumulate, finalTerms, out, ldOut);
}

std::int64_t firstAtMost(const double* values, std::int64_t count, double bound) {
    return detail::activeKernelTable().firstAtMost(values, count, bound);
}

}  // namespace kelvara
