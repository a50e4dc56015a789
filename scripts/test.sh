#!/usr/bin/env bash
# Everything a fresh Debian machine needs, then the whole test suite: a normal build, the Windows
# side (the Qt-free Win32 pieces under wine; the Windows programs linked against Qt for Windows,
# checked, and their life cycle run under wine), an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the fuzz targets, and the ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
scripts/build.sh build -DVX_WERROR=ON
scripts/wintest.sh build
# The 64-bit programs are what runs under wine; a first build of their Qt takes about half an
# hour. The 32-bit programs, the ones that ship, are built and checked when their Qt is cached.
scripts/windows.sh --test x86_64
scripts/windows.sh --test --only-cached i686
(cd build && ctest --output-on-failure -j2)
scripts/build.sh build-asan -DVX_SANITIZE=ON -DVX_WERROR=ON
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j2)
# About a minute of fuzzing in all (two targets at a time), then the workers' threads under
# ThreadSanitizer; both build only what they run.
scripts/fuzz.sh 20
scripts/tsan.sh
