// Which form of the dense kernels runs. Every form gives the same bits; they
// differ only in speed. By default the widest form that this build contains and
// the processor and operating system can run is chosen on first use; tests and
// benchmarks force one with selectKernelPath.
#pragma once

#include <cstdint>

#include "kernels/matrix_products.h"
#include "kernels/panel_products.h"
#include "kernels/platform.h"

namespace kelvara {

enum class KernelPath { scalar, sse2, avx2, avx512 };

// True when this build contains the path and the processor (and OS) can run it.
bool kernelPathSupported(KernelPath path);

// Makes `path` the one used from now on, process-wide. Returns false, changing
// nothing, when the path is not supported. Not meant to be called while another
// thread is inside a kernel.
bool selectKernelPath(KernelPath path);

// The path in use (the widest supported one until selectKernelPath says otherwise).
KernelPath activeKernelPath();

// The widest supported path: what a fresh process uses.
KernelPath bestKernelPath();

const char* kernelPathName(KernelPath path);

namespace detail {

// The operations the product, the pipeline's row sums and the neighbour
// search call, as the public kernels dispatch them.
// Each vectorised variant lives in its own source file, its instruction set
// marked there, and overwrites only the entries it provides; the rest keep the
// previous level's.
// The projection step's two entries for one layout of the working copy
// (kernels/rank_one_update.h): the update, with wNext = Bᵀ·vNext of the new B
// when vNext (finite) is given; and Bᵀ·v alone, for the run's first w.
struct FactorKernels {
    void (*update)(double coef, const double* w, double* F, std::int32_t r, const double* vNext,
                   double* wNext, double* a, double* h);
    void (*productFinite)(const double* F, std::int32_t r, const double* v, double* w);
};

struct KernelTable {
    // The step on each layout of the working copy: a level may replace one
    // layout's forms and keep the other's (AVX-512 replaces only the panels').
    FactorKernels columnMajor;
    FactorKernels panels;
    // G·B, the run's output, on a slice of rows (kernels/matrix_products.h runs
    // slices on threads): rows 0 … rows − 1 of A and out, whose columns lie ld
    // doubles apart. Returns whether every element written is finite.
    bool (*multiplyRows)(const double* A, std::int64_t ld, const double* Bm, double* out,
                         std::int64_t rows, std::int32_t K, std::int32_t N);
    // Whether count doubles are all finite, none −0.0, none above
    // kTameFactorLimit in magnitude (kernels/rank_one_update.h).
    bool (*factorIsTame)(const double* F, std::int64_t count);
    // The pipeline's row sums (kernel columns, the factor's updates).
    void (*sumRows)(RowSum kind, const double* A, std::int64_t lda, std::int64_t rows,
                    std::int64_t cols, const double* c, const double* x, double* out);
    // The neighbour search's filter (kernels/panel_products.h).
    void (*multiplyPanels)(const double* points, std::int64_t pointPanels, const double* queries,
                           std::int64_t queryPanels, std::int64_t features, bool accumulate,
                           const double* finalTerms, double* out, std::int64_t ldOut);
    std::int64_t (*firstAtMost)(const double* values, std::int64_t count, double bound);
};

// The entries of the layout the working copy has at this r.
const FactorKernels& factorKernels(const KernelTable& table, std::int32_t r);

const KernelTable& activeKernelTable();

#if defined(KELVARA_X86_GNU)
// Each is compiled for its instruction set; calling one on a processor without
// it may fault (the compiler may use wide moves anywhere in it), so the
// dispatcher calls it only once the processor has been asked.
void installSse2Kernels(KernelTable& table);
void installAvx2Kernels(KernelTable& table);
void installAvx512Kernels(KernelTable& table);
#endif

}  // namespace detail
}  // namespace kelvara
