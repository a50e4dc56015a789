#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given), passing further CMake options on.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# A build folder configured from another copy of the sources (a moved or copied clone) stops CMake:
# it is configured afresh.
cache="$dir/CMakeCache.txt"
if [ -f "$cache" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd)" "$cache"; then
  echo "$dir was configured for another copy of the sources: configuring it afresh"
  rm -rf "$cache" "$dir/CMakeFiles"
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
