#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each for a bounded
# time (the argument, in seconds per target; 45 by default), two at a time, on a copy of its seed
# corpus so the repository is not written to. Fails when any target finds a crash, a hang or a
# failed check; the input is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
dir=build-fuzz
targets=(manifest channel storeobject staysbelowroot entryname contextinfo contextini registry)
# No clang is a failure, not a skip: scripts/deps.sh installs it.
command -v clang++-14 >/dev/null || { echo "fuzz: clang++-14 is missing (scripts/deps.sh installs it)" >&2; exit 1; }
CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j2 --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/artifacts"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A size no machine has is refused as Windows would (an allocation that fails); the code must
# handle that, and an unhandled failure still ends the run as a crash.
export ASAN_OPTIONS=allocator_may_return_null=1

run() {
  local t=$1
  cp -r "fuzz/corpus/$t" "$work/$t"
  if "$dir/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$dir/artifacts/$t-" "$work/$t" >"$work/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -o 'Done [0-9]* runs' "$work/$t.log" || echo done)"
  else
    echo "fuzz $t: FAILED"
    tail -n 60 "$work/$t.log"
    return 1
  fi
}

failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge 2 ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
