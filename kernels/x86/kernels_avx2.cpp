// Four-lane forms of the dense kernels (AVX2), the instruction set marked on
// this file's functions (KELVARA_TARGET_PUSH): the processors that have AVX2
// mostly have FMA too, but no fused multiply-add is enabled, as it would change
// results (and -ffp-contract=off applies to every file).
#include "kernels/platform.h"

#if defined(KELVARA_X86_GNU)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/kernel_dispatch.h"
#include "kernels/matrix_products.h"
#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"

#define KELVARA_VEX_ENCODING 1
KELVARA_TARGET_PUSH("avx2")

namespace kelvara::detail {
namespace {

struct Avx2Lanes {
    using type = __m256d;
    static constexpr int width = 4;
    KELVARA_ALWAYS_INLINE static type load(const double* p) { return _mm256_loadu_pd(p); }
    KELVARA_ALWAYS_INLINE static void store(double* p, type x) { _mm256_storeu_pd(p, x); }
    KELVARA_ALWAYS_INLINE static type set1(double x) { return _mm256_set1_pd(x); }
    // add and mul keep x as the first operand: see kernels/exact_ops.h.
    KELVARA_ALWAYS_INLINE static type zero() { return _mm256_setzero_pd(); }
    KELVARA_ALWAYS_INLINE static type add(type x, type y) {
        type result;
        __asm__("vaddpd %2, %1, %0" : "=x"(result) : "x"(x), "xm"(y));
        return result;
    }
    KELVARA_ALWAYS_INLINE static type mul(type x, type y) {
        type result;
        __asm__("vmulpd %2, %1, %0" : "=x"(result) : "x"(x), "xm"(y));
        return result;
    }
    KELVARA_ALWAYS_INLINE static type sub(type x, type y) {
        type result;
        __asm__("vsubpd %2, %1, %0" : "=x"(result) : "x"(x), "xm"(y));
        return result;
    }
    // Lanes l > m active; masked loads leave the entries above the diagonal
    // unread.
    KELVARA_ALWAYS_INLINE static __m256i lanesAbove(int m) {
        return _mm256_cmpgt_epi64(_mm256_set_epi64x(3, 2, 1, 0), _mm256_set1_epi64x(m));
    }
    KELVARA_ALWAYS_INLINE static type maskLoad(const double* p, __m256i mask) {
        return _mm256_maskload_pd(p, mask);
    }
    KELVARA_ALWAYS_INLINE static type select(__m256i mask, type active, type inactive) {
        return _mm256_blendv_pd(inactive, active, _mm256_castsi256_pd(mask));
    }
    // Lanes whose value is at most the bound's (false for NaN), as bits.
    KELVARA_ALWAYS_INLINE static unsigned atMostMask(type x, type bound) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(x, bound, _CMP_LE_OQ)));
    }
    KELVARA_ALWAYS_INLINE static type loadStrided(const double* p, std::int64_t stride) {
        return _mm256_set_pd(p[3 * stride], p[2 * stride], p[stride], p[0]);
    }
    KELVARA_ALWAYS_INLINE static void loadTransposed(const double* p, std::int64_t stride,
                                                     type out[4]) {
        const type c0 = _mm256_loadu_pd(p);
        const type c1 = _mm256_loadu_pd(p + stride);
        const type c2 = _mm256_loadu_pd(p + 2 * stride);
        const type c3 = _mm256_loadu_pd(p + 3 * stride);
        const type lo01 = _mm256_unpacklo_pd(c0, c1);
        const type hi01 = _mm256_unpackhi_pd(c0, c1);
        const type lo23 = _mm256_unpacklo_pd(c2, c3);
        const type hi23 = _mm256_unpackhi_pd(c2, c3);
        out[0] = _mm256_permute2f128_pd(lo01, lo23, 0x20);
        out[1] = _mm256_permute2f128_pd(hi01, hi23, 0x20);
        out[2] = _mm256_permute2f128_pd(lo01, lo23, 0x31);
        out[3] = _mm256_permute2f128_pd(hi01, hi23, 0x31);
    }
};

}  // namespace
}  // namespace kelvara::detail

#include "kernels/x86/lane_blocks.h"
#include "kernels/x86/panel_kernels.h"
#include "kernels/x86/simd_kernels.h"

namespace kelvara::detail {

void installAvx2Kernels(KernelTable& table) {
    installLaneKernels<Avx2Lanes, Avx2Blocks>(table);
    installPanelKernels<Avx2Lanes, Avx2Blocks::panelVectors, Avx2Blocks::panelQueries>(table);
}

}  // namespace kelvara::detail

KELVARA_TARGET_POP()

#endif
