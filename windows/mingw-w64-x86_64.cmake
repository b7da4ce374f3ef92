# Cross-build for 64-bit Windows with Debian's mingw-w64 (win32 thread model, so
# the C++ runtime needs no winpthread DLL once linked statically).
#   cmake -S . -B BUILD_DIR -DCMAKE_TOOLCHAIN_FILE=windows/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELVARA_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "mingw-w64 tool prefix")
set(_kelvara_cxx ${KELVARA_MINGW_PREFIX}-g++)
# Prefer the win32 thread model where both are installed; its libstdc++ links
# statically without dragging in libwinpthread-1.dll.
find_program(_kelvara_cxx_win32 ${KELVARA_MINGW_PREFIX}-g++-win32)
if(_kelvara_cxx_win32)
  set(_kelvara_cxx ${_kelvara_cxx_win32})
endif()
set(CMAKE_CXX_COMPILER ${_kelvara_cxx})
set(CMAKE_RC_COMPILER ${KELVARA_MINGW_PREFIX}-windres)
find_program(KELVARA_DLLTOOL ${KELVARA_MINGW_PREFIX}-dlltool REQUIRED)
find_program(KELVARA_OBJDUMP ${KELVARA_MINGW_PREFIX}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVARA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Console text must read exactly as on Linux: mingw's own C99 printf family
# (%f, %lld, inf/nan spelled as glibc does) instead of msvcrt's.
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
# No libstdc++-6.dll or libgcc_s_seh-1.dll next to the module or the stand-in host.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")

# The Octave module is a Linux build's business; the host's mkoctfile cannot
# link Windows objects.
set(KELVARA_MKOCTFILE "" CACHE FILEPATH "Octave's mkoctfile (none in a cross build)")
set(KELVARA_OCTAVE_CLI "" CACHE FILEPATH "Octave (none in a cross build)")
