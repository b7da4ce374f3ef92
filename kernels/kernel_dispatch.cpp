#include "kernels/kernel_dispatch.h"

#include <atomic>
#include <cstdint>

#include "kernels/scalar/reference_kernels.h"

#if defined(KELVARA_X86_GNU)
#include <cpuid.h>
#endif

namespace kelvara {
namespace detail {
namespace {

void lowerTransposedFullSum(const double* B, const double* v, double* w, std::int32_t r) {
    reference::multiplyTransposed(B, MatrixDims{r, r}, v, MatrixDims{r, 1}, w);
}

constexpr int kPathCount = 4;

int indexOf(KernelPath path) {
    return static_cast<int>(path);
}

// What the processor and the operating system let us run. AVX needs the OS to
// save the wide registers on a context switch (XSAVE enabled, YMM state in XCR0),
// AVX-512 also the mask and upper ZMM state; asking only the processor is not
// enough, since an OS or a virtual machine may leave that state off.
struct ProcessorLevels {
    bool sse2 = false;
    bool avx2 = false;
    bool avx512 = false;
};

#if defined(KELVARA_X86_GNU)
std::uint64_t readExtendedControlRegister0() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

ProcessorLevels askProcessor() {
    ProcessorLevels levels;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return levels;
    levels.sse2 = (edx & (1u << 26)) != 0;
    const bool osSavesState = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osSavesState || !avx) return levels;
    const std::uint64_t xcr0 = readExtendedControlRegister0();
    constexpr std::uint64_t kVectorState = 0x6;  // XMM and YMM
    constexpr std::uint64_t kWideState = 0xE6;   // also opmask, ZMM upper halves, ZMM16-31
    if ((xcr0 & kVectorState) != kVectorState) return levels;
    if (__get_cpuid_max(0, nullptr) < 7) return levels;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    levels.avx2 = (ebx & (1u << 5)) != 0;
    // The AVX-512 table keeps the AVX2 forms for what it does not replace.
    levels.avx512 = levels.avx2 && (ebx & (1u << 16)) != 0 && (xcr0 & kWideState) == kWideState;
    return levels;
}
#endif

// One table per path, each built on the level below it, so a variant that does
// not provide an entry inherits the next narrower one. A level's code runs only
// once the processor has been found to support it; the paths above stay
// unsupported and keep the last supported table.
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
#if defined(KELVARA_X86_GNU)
        const ProcessorLevels levels = askProcessor();
        KernelTable level = scalar;
        if (!levels.sse2) return;
        installSse2Kernels(level);
        install(KernelPath::sse2, level);
        if (!levels.avx2) return;
        installAvx2Kernels(level);
        install(KernelPath::avx2, level);
        if (!levels.avx512) return;
        installAvx512Kernels(level);
        install(KernelPath::avx512, level);
#endif
    }

    void install(KernelPath path, const KernelTable& level) {
        table[indexOf(path)] = level;
        supported[indexOf(path)] = true;
        best = path;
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

const KernelTable& activeKernelTable() {
    return tables().table[currentIndex()];
}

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

KernelPath activeKernelPath() {
    return static_cast<KernelPath>(detail::currentIndex());
}

KernelPath bestKernelPath() {
    return detail::tables().best;
}

const char* kernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::scalar:
            return "scalar";
        case KernelPath::sse2:
            return "sse2";
        case KernelPath::avx2:
            return "avx2";
        case KernelPath::avx512:
            return "avx512";
    }
    return "unknown";
}

}  // namespace kelvara
