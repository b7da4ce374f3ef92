// Eight-lane forms of the dense kernels (AVX-512F). Built with
// -mavx512f -mno-fma -ffp-contract=off (Clang: without -mno-fma, which would
// take AVX-512F away again). AVX-512F itself contains fused multiply-add
// instructions, so -ffp-contract=off is what keeps the compiler from using them.
// The products Aᵀ·x keep the AVX2 forms (an 8×8 transpose per block costs more
// than it gains).
#include "kernels/kernel_dispatch.h"

#if defined(KELVARA_X86_GNU)

#if !defined(__AVX512F__)
#error "kernels_avx512.cpp must be compiled with -mavx512f"
#endif
#if defined(__FMA__) && !defined(__clang__)  // clang: AVX-512F implies FMA
#error "kernels_avx512.cpp must be compiled with -mno-fma: fused multiply-add changes results"
#endif

#include <immintrin.h>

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
    KELVARA_ALWAYS_INLINE static __mmask8 lanesAbove(int m) {
        return static_cast<__mmask8>(0xFFu << (m + 1));
    }
    KELVARA_ALWAYS_INLINE static type maskLoad(const double* p, __mmask8 mask) {
        return _mm512_maskz_loadu_pd(mask, p);
    }
    KELVARA_ALWAYS_INLINE static void maskStore(double* p, __mmask8 mask, type x) {
        _mm512_mask_storeu_pd(p, mask, x);
    }
    KELVARA_ALWAYS_INLINE static type select(__mmask8 mask, type active, type inactive) {
        return _mm512_mask_blend_pd(mask, inactive, active);
    }
};

}  // namespace
}  // namespace kelvara::detail

#include "kernels/x86/lane_blocks.h"
#include "kernels/x86/simd_kernels.h"

namespace kelvara::detail {

void installAvx512Kernels(KernelTable& table) {
    table.multiplyMatrices = multiplyMatricesLanes<Avx512Lanes, Avx512Blocks::productVectors,
                                                   Avx512Blocks::productColumns>;
    table.choleskyRankOneMultiply =
        choleskyRankOneMultiplyLanes<Avx512Lanes, Avx512Blocks::rankOneVectors>;
}

}  // namespace kelvara::detail

#endif
