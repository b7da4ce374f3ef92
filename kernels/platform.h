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

// The instruction set of a stretch of a source file, marked in the source:
// every function defined between KELVARA_TARGET_PUSH("avx2") and
// KELVARA_TARGET_POP() may use it, the rest of the file and of the build
// stays at the baseline. Headers with inline functions of external linkage
// must be included before the push, so that no copy of theirs built for a wide
// instruction set can be picked by the linker for other files.
#if defined(KELVARA_X86_GNU)
#define KELVARA_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define KELVARA_TARGET_PUSH(isa) \
    KELVARA_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KELVARA_TARGET_POP() KELVARA_PRAGMA(clang attribute pop)
#else
#define KELVARA_TARGET_PUSH(isa) KELVARA_PRAGMA(GCC push_options) KELVARA_PRAGMA(GCC target(isa))
#define KELVARA_TARGET_POP() KELVARA_PRAGMA(GCC pop_options)
#endif
#endif
