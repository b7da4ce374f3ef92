// What the compiler and processor family allow: the one place that decides
// whether the x86 vector kernels are built in and whether operands can be pinned
// with inline assembly (both need x86-64 and GCC-style extensions).
#pragma once

// MSVC before Visual Studio 2022 fuses a multiply and an add into one rounding
// unless told not to; every source sees this first (the flag table forces it in).
#if defined(_MSC_VER) && !defined(__clang__)
#pragma fp_contract(off)
#endif

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define KELVARA_X86_GNU 1
#endif

// The vector kernels are written for the optimisation level of the flag table
// (-O2), which a host's tool may change (MATLAB's mex applies its own): their
// lane operations and block bodies are inlined, and their loops over the
// vectors of a block unrolled, whatever the level, so that the blocks stay in
// registers.
#if defined(__GNUC__) || defined(__clang__)
#define KELVARA_ALWAYS_INLINE __attribute__((always_inline)) inline
#define KELVARA_LAMBDA_ALWAYS_INLINE __attribute__((always_inline))
#define KELVARA_UNROLL _Pragma("GCC unroll 16")
#else
#define KELVARA_ALWAYS_INLINE inline
#define KELVARA_LAMBDA_ALWAYS_INLINE
#define KELVARA_UNROLL
#endif
