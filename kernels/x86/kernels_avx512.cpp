// Eight-lane forms of the dense kernels (AVX-512F), the instruction set marked
// on this file's functions (KELVARA_TARGET_PUSH). AVX-512F itself contains
// fused multiply-add instructions (and Clang's AVX-512F implies FMA), so
// -ffp-contract=off, on every file, is what keeps the compiler from using them.
// The table replaces only G·B and the panel products: the step keeps the AVX2 forms (on a Zen 4 a
// width-8 step ran no faster, and the products' 8×8 transposes cost more than
// they gain).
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
KELVARA_TARGET_PUSH("avx512f")

namespace kelvara::detail {
namespace {

struct Avx512Lanes {
    using type = __m512d;
    static constexpr int width = 8;
    KELVARA_ALWAYS_INLINE static type load(const double* p) { return _mm512_loadu_pd(p); }
    KELVARA_ALWAYS_INLINE static void store(double* p, type x) { _mm512_storeu_pd(p, x); }
    KELVARA_ALWAYS_INLINE static type set1(double x) { return _mm512_set1_pd(x); }
    // add and mul keep x as the first operand: see kernels/exact_ops.h.
    KELVARA_ALWAYS_INLINE static type zero() { return _mm512_setzero_pd(); }
    KELVARA_ALWAYS_INLINE static type add(type x, type y) {
        type result;
        __asm__("vaddpd %2, %1, %0" : "=v"(result) : "v"(x), "vm"(y));
        return result;
    }
    KELVARA_ALWAYS_INLINE static type mul(type x, type y) {
        type result;
        __asm__("vmulpd %2, %1, %0" : "=v"(result) : "v"(x), "vm"(y));
        return result;
    }
    // Lanes whose value is at most the bound's (false for NaN), as bits.
    KELVARA_ALWAYS_INLINE static unsigned atMostMask(type x, type bound) {
        return _mm512_cmp_pd_mask(x, bound, _CMP_LE_OQ);
    }
};

}  // namespace
}  // namespace kelvara::detail

#include "kernels/x86/lane_blocks.h"
#include "kernels/x86/panel_kernels.h"
#include "kernels/x86/simd_kernels.h"

namespace kelvara::detail {

void installAvx512Kernels(KernelTable& table) {
    table.multiplyMatrices = multiplyMatricesLanes<Avx512Lanes, Avx512Blocks::productVectors,
                                                   Avx512Blocks::productColumns>;
    installPanelKernels<Avx512Lanes, Avx512Blocks::panelVectors, Avx512Blocks::panelQueries>(table);
}

}  // namespace kelvara::detail

KELVARA_TARGET_POP()

#endif
