#!/bin/sh
# The uninstaller's self-removal batch under wine. A stand-in uninstaller, its image in the version
# folder and its working directory there too (as when started from its shortcut), starts the batch
# the way the product does (cmd.exe /c "<batch>" in the drive root) and lingers 2 s inside before it
# ends; afterwards the product folder and the batch must be gone, a neighbour kept.
# A control comes first: wine, like Windows, keeps a folder that a running program lies or works
# in; a batch that does not wait (one ping, rd, del) run while the stand-in is still there must
# leave the folder behind, or this test could not tell a batch that waits from one that does not.
# Arguments: vx_batchtext of the Linux build (prints the product's batch), the stand-in uninstaller.
set -eu
batchtext=$1
standin=$2
wine=/usr/lib/wine/wine64
drive=${WINEPREFIX:?}/drive_c
top=$drive/vxbatch
product=$top/VantrixZMT
version=$product/3.0.1.12345
batch=$drive/ClearZMT.bat

seed() {
  rm -rf "$top" "$batch"
  mkdir -p "$version/libs"
  echo client > "$version/VantrixZMT.exe"
  echo lib > "$version/libs/render.dll"
  echo keep > "$top/neighbour.txt"
  cp "$standin" "$version/uninstall.exe"
}

# The batch path as the uninstaller composes it: the drive root "C:/" and "\ClearZMT.bat".
uninstall() {
  (cd "$version" && "$wine" ./uninstall.exe 'C:/\ClearZMT.bat' "$@")
}

# Tenths of a second until the product folder and the batch are gone, at most $1.
await_removal() {
  i=0
  while [ "$i" -lt "$1" ] && { [ -e "$product" ] || [ -e "$batch" ]; }; do
    sleep 0.1; i=$((i + 1))
  done
  echo "$i"
}

fail=0

seed
printf 'ping -n 1 127.0.0.1>nul\r\nrd "C:\\vxbatch\\VantrixZMT" /s /q\r\ndel %%0' > "$batch"
uninstall --until-batch-ends
await_removal 20 >/dev/null
if [ ! -e "$version/uninstall.exe" ]; then
  echo "FAIL: wine removed the folder of a running program: this test cannot show that the batch waits"
  fail=1
elif [ -e "$batch" ]; then
  echo "FAIL: the control batch did not run"
  fail=1
else
  echo "PASS: control: a batch that does not wait leaves the folder of the running uninstaller"
fi

seed
"$batchtext" 'C:\vxbatch\VantrixZMT' > "$batch"
grep -qF 'C:\vxbatch\VantrixZMT' "$batch" || { echo "FAIL: the batch does not name the product folder"; fail=1; }
uninstall
tenths=$(await_removal 300)
[ ! -e "$product" ] || { echo "FAIL: the product folder is still there: the batch did not wait for the uninstaller to end, or sat in the folder itself"; fail=1; }
[ ! -e "$batch" ] || { echo "FAIL: the batch is still there"; fail=1; }
[ -e "$top/neighbour.txt" ] || { echo "FAIL: the neighbour was removed"; fail=1; }
[ $fail -ne 0 ] || echo "PASS: the batch removed the product folder and itself $tenths tenths of a second after the uninstaller ended"
rm -rf "$top" "$batch"
exit $fail
