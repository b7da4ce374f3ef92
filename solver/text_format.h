// printf-style formatting whose text is the same in every locale: a host may set
// its own numeric locale (a German one makes printf write "0,5"), but the
// module's messages always read as in the "C" locale.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kelvara {

// The conversions the module's messages use, and no others:
//   %d  int             %lld  long long    %llu  unsigned long long
//   %zu std::size_t     %s    text (a null pointer as "(null)")
//   %g  double, 6 significant digits; %.Ng with N, N at most 17
//   %f  double, 6 decimals; %.Nf with N decimals, N at most 17
// each written as printf writes it in the "C" locale; no flags, widths or other
// forms. tests/core holds every format of the shipped code to this set.
bool isSupportedFormat(const char* format);

// As std::vsnprintf: writes at most `size` bytes, the last a NUL, and returns the
// length of the whole text. A format with a directive outside the set above is
// not formatted: its own text is written, no argument is read, and the result
// is -1.
// The argument-list form has a name of its own: on Windows va_list is char*, and
// a string argument would otherwise pick this form and be read as the list.
int formatLocaleIndependentList(char* buffer, std::size_t size, const char* format,
                                std::va_list args);

#if defined(__MINGW_PRINTF_FORMAT)
// The formats are checked as C99 printf's (%zu among them), not msvcrt's.
__attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)))
#elif defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
int formatLocaleIndependent(char* buffer, std::size_t size, const char* format, ...);

}  // namespace kelvara
