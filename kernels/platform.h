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

#if defined(__GNUC__) || defined(__clang__)
#define KELVARA_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define KELVARA_ALWAYS_INLINE inline
#endif
