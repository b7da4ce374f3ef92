#include <atomic>

#include "kernels/kernel_table.h"
#include "kernels/scalar/reference_kernels.h"

namespace kelvara {
namespace detail {
namespace {

void lowerTransposedFullSum(const double* B, const double* v, double* w, std::int32_t r) {
    reference::multiplyTransposed(B, MatrixDims{r, r}, v, MatrixDims{r, 1}, w);
}

constexpr int kPathCount = 4;

int indexOf(KernelPath path) { return static_cast<int>(path); }

bool processorRuns(KernelPath path) {
#if defined(KELVARA_X86_KERNELS) && (defined(__GNUC__) || defined(__clang__))
    // __builtin_cpu_supports also checks that the OS saves the wide registers.
    __builtin_cpu_init();
    switch (path) {
        case KernelPath::scalar: return true;
        case KernelPath::sse2: return __builtin_cpu_supports("sse2");
        case KernelPath::avx2: return __builtin_cpu_supports("avx2");
        case KernelPath::avx512: return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return path == KernelPath::scalar;
#endif
}

// One table per path, each built on the level below it, so a variant that does
// not provide an entry inherits the next narrower one.
struct Tables {
    KernelTable table[kPathCount];
    bool supported[kPathCount];
    KernelPath best = KernelPath::scalar;

    Tables() {
        KernelTable scalar{};
        scalar.multiplyMatrices = reference::multiplyMatrices;
        scalar.multiplyTransposed = reference::multiplyTransposed;
        scalar.multiplyLowerTransposedFinite = lowerTransposedFullSum;
        scalar.choleskyRankOneMultiply = reference::choleskyRankOneMultiply;
        scalar.updateProjectionFactor = reference::updateProjectionFactor;
        scalar.projectionFactorProductFinite = reference::projectionFactorProductFinite;
        for (KernelTable& t : table) t = scalar;
        for (bool& s : supported) s = false;
        supported[indexOf(KernelPath::scalar)] = true;
#if defined(KELVARA_X86_KERNELS)
        KernelTable level = scalar;
        installSse2Kernels(level);
        table[indexOf(KernelPath::sse2)] = level;
        installAvx2Kernels(level);
        table[indexOf(KernelPath::avx2)] = level;
        installAvx512Kernels(level);
        table[indexOf(KernelPath::avx512)] = level;
#endif
        for (int index = 1; index < kPathCount; ++index) {
            supported[index] = processorRuns(static_cast<KernelPath>(index));
            if (supported[index]) best = static_cast<KernelPath>(index);
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

std::atomic<int> selectedPath{-1};

int currentIndex() {
    int index = selectedPath.load(std::memory_order_acquire);
    if (index < 0) {
        index = indexOf(tables().best);
        int expected = -1;
        if (!selectedPath.compare_exchange_strong(expected, index, std::memory_order_acq_rel))
            index = expected;
    }
    return index;
}

}  // namespace

const KernelTable& activeKernelTable() { return tables().table[currentIndex()]; }

}  // namespace detail

bool kernelPathSupported(KernelPath path) {
    const int index = static_cast<int>(path);
    return index >= 0 && index < detail::kPathCount && detail::tables().supported[index];
}

bool selectKernelPath(KernelPath path) {
    if (!kernelPathSupported(path)) return false;
    detail::selectedPath.store(static_cast<int>(path), std::memory_order_release);
    return true;
}

KernelPath activeKernelPath() { return static_cast<KernelPath>(detail::currentIndex()); }

KernelPath bestKernelPath() { return detail::tables().best; }

const char* kernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::scalar: return "scalar";
        case KernelPath::sse2: return "sse2";
        case KernelPath::avx2: return "avx2";
        case KernelPath::avx512: return "avx512";
    }
    return "unknown";
}

}  // namespace kelvara
