// Only in the stand-in's test copy of the module: lets the stand-in host run the
// fixtures on every kernel path the processor has. The shipped module exports
// nothing but mexFunction.
#include "kernels/kernel_dispatch.h"

#if defined(_WIN32)
#define KELVARA_STANDIN_EXPORT __declspec(dllexport)
#else
#define KELVARA_STANDIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {
constexpr kelvara::KernelPath kPaths[] = {kelvara::KernelPath::scalar, kelvara::KernelPath::sse2,
                                          kelvara::KernelPath::avx2, kelvara::KernelPath::avx512};
constexpr int kPathCount = sizeof kPaths / sizeof kPaths[0];
}  // namespace

// Path number k (0 = scalar, upward): its name, or null past the last one.
extern "C" KELVARA_STANDIN_EXPORT const char* kelvaraStandinKernelPathName(int k) {
    return k >= 0 && k < kPathCount ? kelvara::kernelPathName(kPaths[k]) : nullptr;
}

// Selects path number k for the calls that follow; false when this processor
// or build does not have it.
extern "C" KELVARA_STANDIN_EXPORT bool kelvaraStandinSelectKernelPath(int k) {
    return k >= 0 && k < kPathCount && kelvara::selectKernelPath(kPaths[k]);
}
