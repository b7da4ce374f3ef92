// Two-lane forms of the dense kernels (SSE2): the baseline of every x86-64, so
// this file needs no instruction set of its own.
#include "kernels/kernel_dispatch.h"

#if defined(KELVARA_X86_GNU)

#include <emmintrin.h>

namespace kelvara::detail {
namespace {

struct Sse2Lanes {
    using type = __m128d;
    static constexpr int width = 2;
    KELVARA_ALWAYS_INLINE static type load(const double* p) { return _mm_loadu_pd(p); }
    KELVARA_ALWAYS_INLINE static void store(double* p, type x) { _mm_storeu_pd(p, x); }
    KELVARA_ALWAYS_INLINE static type set1(double x) { return _mm_set1_pd(x); }
    // add and mul keep x as the first operand: see kernels/exact_ops.h.
    KELVARA_ALWAYS_INLINE static type zero() { return _mm_setzero_pd(); }
    KELVARA_ALWAYS_INLINE static type add(type x, type y) {
        __asm__("addpd %1, %0" : "+x"(x) : "x"(y));
        return x;
    }
    KELVARA_ALWAYS_INLINE static type mul(type x, type y) {
        __asm__("mulpd %1, %0" : "+x"(x) : "x"(y));
        return x;
    }
    KELVARA_ALWAYS_INLINE static type sub(type x, type y) {
        __asm__("subpd %1, %0" : "+x"(x) : "x"(y));
        return x;
    }
    // With two lanes the only partial mask is "lane 1 only" (m = 0), and lane 0
    // is then the diagonal entry: the load reads nothing above it.
    KELVARA_ALWAYS_INLINE static int lanesAbove(int m) { return m; }
    KELVARA_ALWAYS_INLINE static type maskLoad(const double* p, int) {
        return _mm_loadh_pd(_mm_setzero_pd(), p + 1);
    }
    KELVARA_ALWAYS_INLINE static type select(int, type active, type inactive) {
        return _mm_move_sd(active, inactive);
    }
    // Lanes whose value is at most the bound's (false for NaN), as bits.
    KELVARA_ALWAYS_INLINE static unsigned atMostMask(type x, type bound) {
        return static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(x, bound)));
    }
    KELVARA_ALWAYS_INLINE static type loadStrided(const double* p, std::int64_t stride) {
        return _mm_set_pd(p[stride], p[0]);
    }
    KELVARA_ALWAYS_INLINE static void loadTransposed(const double* p, std::int64_t stride,
                                                     type out[2]) {
        const type c0 = _mm_loadu_pd(p);
        const type c1 = _mm_loadu_pd(p + stride);
        out[0] = _mm_unpacklo_pd(c0, c1);
        out[1] = _mm_unpackhi_pd(c0, c1);
    }
};

}  // namespace
}  // namespace kelvara::detail

#include "kernels/x86/lane_blocks.h"
#include "kernels/x86/panel_kernels.h"
#include "kernels/x86/simd_kernels.h"

namespace kelvara::detail {

void installSse2Kernels(KernelTable& table) {
    installLaneKernels<Sse2Lanes, Sse2Blocks>(table);
    installPanelKernels<Sse2Lanes, Sse2Blocks::panelVectors, Sse2Blocks::panelQueries>(table);
}

}  // namespace kelvara::detail

#endif
