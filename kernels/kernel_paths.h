// Which form of the dense kernels runs. Every form gives the same bits; they
// differ only in speed. By default the widest form the processor supports is
// chosen on first use; tests and benchmarks force one with selectKernelPath.
#pragma once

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

}  // namespace kelvara
