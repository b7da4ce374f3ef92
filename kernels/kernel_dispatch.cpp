#include "kernels/kernel_dispatch.h"

#include <atomic>
#include <cstdint>

#include "kernels/rank_one_update.h"
#include "kernels/scalar/reference_kernels.h"

namespace kelvara {
namespace detail {
namespace {

constexpr int kPathCount = 4;

int indexOf(KernelPath path) {
    return static_cast<int>(path);
}

// What the processor and the operating system let us run. AVX needs the OS to
// save the wide registers on a context switch, AVX-512 also the mask and upper
// ZMM state; an OS or a virtual machine may leave that state off. The
// compilers' processor queries (libgcc's, which GCC and Clang builds both link)
// read XCR0 and report AVX2 and AVX-512F only where the OS saves their state.
struct ProcessorLevels {
    bool sse2 = false;
    bool avx2 = false;
    bool avx512 = false;
};

#if defined(KELVARA_X86_GNU)
ProcessorLevels askProcessor() {
    // Its own first use may come before libgcc's constructor has run.
    __builtin_cpu_init();
    ProcessorLevels levels;
    levels.sse2 = __builtin_cpu_supports("sse2");
    levels.avx2 = __builtin_cpu_supports("avx2");
    // The AVX-512 table keeps the AVX2 forms for what it does not replace.
    levels.avx512 = levels.avx2 && __builtin_cpu_supports("avx512f");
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
        scalar.columnMajor = {reference::updateProjectionFactor,
                              reference::projectionFactorProductFinite};
        scalar.panels = scalar.columnMajor;
        scalar.multiplyRows = reference::multiplyRows;
        scalar.factorIsTame = reference::factorIsTame;
        scalar.sumRows = reference::sumRows;
        scalar.multiplyPanels = reference::multiplyPanels;
        scalar.firstAtMost = reference::firstAtMost;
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

const FactorKernels& factorKernels(const KernelTable& table, std::int32_t r) {
    return factorUsesPanels(r) ? table.panels : table.columnMajor;
}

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
