#!/usr/bin/env bash
# Builds the tests that drive our own threads with ThreadSanitizer into build-tsan/ and runs them;
# any report fails the run.
#
# Debian's Qt is not instrumented. tests/tsan/qtsync.cpp tells the sanitizer how a QMutex and a
# blocking queued call order threads, and tests/tsan/suppressions.txt leaves Qt's accesses to its
# own data unchecked. How a QThread's end, a queued signal or deleteLater order threads stays
# invisible, so tests whose threads meet that way (the ZipThread cases and the programs run end
# to end) are not run here: every report they give is about Qt's hand-over, not our code.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-tsan
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON >/dev/null
cmake --build "$dir" -j2 --target tst_streamedfile tst_updatework tst_extract vx_sleeper vx_heldlibrary \
  tst_deltaupdate tst_chunker tst_fileops
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan/suppressions.txt second_deadlock_stack=1"
# The workers' own threads: the readers sharing an archive, the streamed file's writer, the
# hashing helpers during real downloads, the chunk update's side thread and the hashing thread of
# its assembly, the chunker's second hashing thread, and the removal emptying folders side by side.
"$dir/tests/zip/tst_extract" roundTrip
(cd "$dir" && ctest --output-on-failure -R '^tst_(streamedfile|updatework|deltaupdate|chunker|fileops)$')
