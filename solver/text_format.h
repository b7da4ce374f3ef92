// printf-style formatting whose text is the same in every locale: a host may set
// its own numeric locale (a German one makes printf write "0,5"), but the
// module's messages always read as in the "C" locale.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace kelvara {

// As std::vsnprintf in the "C" locale: writes at most `size` bytes, the last a
// NUL, and returns the length of the whole text. Conversions d i u o x X c s %
// and e E f F g G, with the flags - + space 0, widths up to 400, precisions up
// to 300 and the length modifiers hh h l ll j z t. A format with anything else
// (%a, %p, %n, *, L, the # flag) is left to std::vsnprintf, whose text may
// depend on the locale.
// The argument-list form has a name of its own: on Windows va_list is char*, and
// a string argument would otherwise pick this form and be read as the list.
int formatLocaleIndependentList(char* buffer, std::size_t size, const char* format,
                                std::va_list args);

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
int formatLocaleIndependent(char* buffer, std::size_t size, const char* format, ...);

}  // namespace kelvara
