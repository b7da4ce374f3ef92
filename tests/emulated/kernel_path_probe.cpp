// Prints the kernel paths this processor can run and the one a fresh process
// picks, so that a run under an emulated processor can be checked for both:
//   supported: scalar sse2 ...
//   selected: <path>
#include <cstdio>

#include "kernels/kernel_dispatch.h"

int main() {
    using kelvara::KernelPath;
    const KernelPath paths[] = {KernelPath::scalar, KernelPath::sse2, KernelPath::avx2,
                                KernelPath::avx512};
    std::printf("supported:");
    for (KernelPath p : paths)
        if (kelvara::kernelPathSupported(p)) std::printf(" %s", kelvara::kernelPathName(p));
    std::printf("\nselected: %s\n", kelvara::kernelPathName(kelvara::activeKernelPath()));
    return 0;
}
