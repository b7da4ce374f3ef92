// The entries the public kernels dispatch through. Each vectorised variant lives
// in its own source file, compiled with its own instruction-set flags, and
// overwrites only the entries it provides; the rest keep the previous level's.
#pragma once

#include <cstdint>

#include "kernels/kernel_paths.h"
#include "kernels/matrix_products.h"

// The variants use GCC/Clang instruction-set flags and processor detection;
// other compilers (MSVC) build the scalar forms only.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define KELVARA_X86_KERNELS 1
#endif

namespace kelvara::detail {

struct KernelTable {
    void (*multiplyMatrices)(const double* A, const double* Bm, double* out, std::int32_t M,
                             std::int32_t K, std::int32_t N);
    void (*multiplyTransposed)(const double* A, MatrixDims dimsA, const double* X,
                               MatrixDims dimsX, double* out);
    // w = Bᵀ·v for r×r B with exact zeros above the diagonal and a finite v: the
    // zero terms are skipped, which leaves every sum's bits as the full sum's.
    void (*multiplyLowerTransposedFinite)(const double* B, const double* v, double* w,
                                          std::int32_t r);
    void (*choleskyRankOneMultiply)(double coef, const double* w, double* B, std::int32_t r,
                                    double* a, double* h);
    // The solver's working copy of B (kernels/rank_one_update.h): the update, with
    // wNext = Bᵀ·vNext of the new B when vNext (finite) is given; and Bᵀ·v alone.
    void (*updateProjectionFactor)(double coef, const double* w, double* F, std::int32_t r,
                                   const double* vNext, double* wNext, double* a, double* h);
    void (*projectionFactorProductFinite)(const double* F, std::int32_t r, const double* v,
                                          double* w);
};

const KernelTable& activeKernelTable();

#if defined(KELVARA_X86_KERNELS)
void installSse2Kernels(KernelTable& table);
void installAvx2Kernels(KernelTable& table);
void installAvx512Kernels(KernelTable& table);
#endif

}  // namespace kelvara::detail
