#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are
# missing and we run as root; otherwise only says what is missing.
set -euo pipefail

packages=(
  g++ cmake make
  libgtest-dev libgmock-dev libbenchmark-dev
  # The accuracy test of the core's exp, log and pow compares with mpmath.
  python3 python3-mpmath
)
# Groups of packages for optional parts; pass their names as arguments.
for group in "$@"; do
  case "$group" in
    # Octave with what its figures need headless: gnuplot, the fonts of its text
    # renderer and Ghostscript for print -dpng.
    octave) packages+=(octave liboctave-dev gnuplot-nox fonts-freefont-otf ghostscript) ;;
    # Octave computes with the reference BLAS until an optimised one is installed;
    # OpenBLAS takes over libblas.so.3 through update-alternatives.
    openblas) packages+=(libopenblas0-pthread) ;;
    # The benchmark of the defaults reads the breast-cancer data Debian's
    # scikit-learn ships.
    quality) packages+=(python3-sklearn) ;;
    # The Windows module: mingw-w64 to cross-build it, wine to run its tests.
    windows) packages+=(g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
                        wine wine64) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    hosttests) packages+=(octave liboctave-dev valgrind tmux python3) ;;
    # Older and other processors, emulated: the module on machines without AVX2.
    qemu) packages+=(qemu-user) ;;
    format) packages+=(clang-format) ;;
    # make bench: gnuplot draws the step's plot from the bench's CSV; OpenBLAS
    # (its library and CBLAS header) is the peer the kernels are timed against.
    bench) packages+=(gnuplot-nox libopenblas-dev) ;;
    # The Python package: headers, pybind11, numpy, scikit-learn, pytest, and
    # setuptools with wheel, the build backend pip and build drive offline; Dask
    # and its distributed scheduler for kelvara.dask.
    python) packages+=(python3 python3-dev python3-venv python3-pybind11 python3-numpy python3-sklearn
                       python3-scipy python3-pytest python3-setuptools python3-wheel python3-pip
                       python3-build python3-dask python3-distributed) ;;
    # The user documentation (make docs): Sphinx, with its bundled autodoc and
    # napoleon, and myst-parser for the Markdown it includes (README, docs/).
    docs) packages+=(python3 python3-sphinx python3-myst-parser) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "install-deps: missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
