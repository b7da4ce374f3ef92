// Eight-lane forms of the dense kernels (AVX-512F), the instruction set marked
// on this file's functions (KELVARA_TARGET_PUSH). AVX-512F itself contains
// fused multiply-add instructions (and Clang's AVX-512F implies FMA), so
// -ffp-contract=off, on every file, is what keeps the compiler from using them.
// The table replaces G·B, the neighbour search's panel products and the step
// on the panels (r > 64); the column-major step (r ≤ 64) keeps the AVX2 form,
// which measured faster there (on a Zen 5, width 8 was 7–12 % slower at r = 16
// and 32, the same at r = 64).
#include "kernels/platform.h"

#if defined(KELVARA_X86_GNU)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    // Lanes l > m active. A masked load reads nothing in its inactive lanes
    // (no fault either), so the entries above the diagonal stay unread.
    KELVARA_ALWAYS_INLINE static __mmask8 lanesAbove(int m) {
        return static_cast<__mmask8>(0xFFu << (m + 1));
    }
    KELVARA_ALWAYS_INLINE static type maskLoad(const double* p, __mmask8 mask) {
        return _mm512_maskz_loadu_pd(mask, p);
    }
    KELVARA_ALWAYS_INLINE static type select(__mmask8 mask, type active, type inactive) {
        return _mm512_mask_blend_pd(mask, inactive, active);
    }
    KELVARA_ALWAYS_INLINE static type loadStrided(const double* p, std::int64_t stride) {
        return _mm512_set_pd(p[7 * stride], p[6 * stride], p[5 * stride], p[4 * stride],
                             p[3 * stride], p[2 * stride], p[stride], p[0]);
    }
    // The 8×8 block of columns p, p + stride, …: out[row] is its row `row`,
    // lane l from column l (8 loads, then 24 shuffles in three rounds).
    KELVARA_ALWAYS_INLINE static void loadTransposed(const double* p, std::int64_t stride,
                                                     type out[8]) {
        type c[8];
        KELVARA_UNROLL
        for (int l = 0; l < 8; ++l) c[l] = _mm512_loadu_pd(p + l * stride);
        transpose(c, out);
    }
    // in[l] lane x → out[x] lane l. The zero-masked forms with every lane
    // active are the plain instructions; GCC 12 warns of the plain intrinsics'
    // undefined source operand.
    static constexpr __mmask8 kAll = 0xFF;
    KELVARA_ALWAYS_INLINE static void transpose(const type in[8], type out[8]) {
        // t[2q] holds rows 2x of columns 2q, 2q+1 interleaved; t[2q+1] rows 2x+1.
        type t[8];
        KELVARA_UNROLL
        for (int q = 0; q < 4; ++q) {
            t[2 * q] = _mm512_maskz_unpacklo_pd(kAll, in[2 * q], in[2 * q + 1]);
            t[2 * q + 1] = _mm512_maskz_unpackhi_pd(kAll, in[2 * q], in[2 * q + 1]);
        }
        // Exchange 128-bit quarters between column pairs (0,1)-(2,3) and
        // (4,5)-(6,7): 0x88 takes quarters 0 and 2 of each, 0xDD quarters 1 and 3.
        type u[8];
        KELVARA_UNROLL
        for (int g = 0; g < 2; ++g) KELVARA_UNROLL
        for (int e = 0; e < 2; ++e) {
            const type lo = t[4 * g + e];
            const type hi = t[4 * g + 2 + e];
            u[4 * g + e] = _mm512_maskz_shuffle_f64x2(kAll, lo, hi, 0x88);
            u[4 * g + 2 + e] = _mm512_maskz_shuffle_f64x2(kAll, lo, hi, 0xDD);
        }
        // Then 256-bit halves between columns 0-3 and 4-7.
        KELVARA_UNROLL
        for (int e = 0; e < 4; ++e) {
            const type lo = u[e];
            const type hi = u[4 + e];
            out[e] = _mm512_maskz_shuffle_f64x2(kAll, lo, hi, 0x88);
            out[e + 4] = _mm512_maskz_shuffle_f64x2(kAll, lo, hi, 0xDD);
        }
    }
    // Lanes whose value is at most the bound's (false for NaN), as bits.
    KELVARA_ALWAYS_INLINE static unsigned atMostMask(type x, type bound) {
        return _mm512_cmp_pd_mask(x, bound, _CMP_LE_OQ);
    }
};

// The scalar form's test, 8 doubles at a time, on their bits.
bool factorIsTameAvx512(const double* F, std::int64_t count) {
    std::uint64_t limitBits;
    std::memcpy(&limitBits, &kTameFactorLimit, sizeof limitBits);
    const __m512i magnitude = _mm512_set1_epi64(0x7fffffffffffffffll);
    const __m512i negativeZero = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ull));
    const __m512i limit = _mm512_set1_epi64(static_cast<long long>(limitBits));
    __mmask8 bad = 0;
    std::int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m512i bits = _mm512_loadu_si512(F + k);
        bad |= _mm512_cmpgt_epu64_mask(_mm512_and_epi64(bits, magnitude), limit);
        bad |= _mm512_cmpeq_epi64_mask(bits, negativeZero);
    }
    return bad == 0 && reference::factorIsTame(F + k, count - k);
}

}  // namespace
}  // namespace kelvara::detail

#include "kernels/x86/lane_blocks.h"
#include "kernels/x86/panel_kernels.h"
#include "kernels/x86/simd_kernels.h"

namespace kelvara::detail {

void installAvx512Kernels(KernelTable& table) {
    table.panels = {updateProjectionFactorLanes<Avx512Lanes, Avx512Blocks::updateVectors,
                                                Avx512Blocks::wovenProduct>,
                    projectionFactorProductFiniteLanes<Avx512Lanes>};
    table.factorIsTame = factorIsTameAvx512;
    table.multiplyRows =
        multiplyRowsLanes<Avx512Lanes, Avx512Blocks::productVectors, Avx512Blocks::productColumns>;
    installPanelKernels<Avx512Lanes, Avx512Blocks::panelVectors, Avx512Blocks::panelQueries>(table);
}

}  // namespace kelvara::detail

KELVARA_TARGET_POP()

#endif
