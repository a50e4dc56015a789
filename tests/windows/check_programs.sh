#!/bin/sh
# The Windows programs as Windows sees them: the expected machine, the GUI subsystem, an
# application manifest that asks for elevation, and only system DLLs imported.
# Arguments: objdump objcopy expected-format programs-folder
set -eu
objdump=$1 objcopy=$2 format=$3 dir=$4
fail=0
for program in install update uninstall; do
  exe=$dir/$program.exe
  headers=$($objdump -p "$exe")
  echo "$headers" | grep -q "file format $format" || { echo "FAIL: $program.exe is not $format"; fail=1; }
  echo "$headers" | grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]' || { echo "FAIL: $program.exe is not a GUI program"; fail=1; }
  rsrc=$(mktemp)
  $objcopy -O binary --only-section=.rsrc "$exe" "$rsrc"
  grep -q 'requestedExecutionLevel level="requireAdministrator"' "$rsrc" \
    || { echo "FAIL: $program.exe has no requireAdministrator manifest"; fail=1; }
  grep -q 'dpiAwareness' "$rsrc" || { echo "FAIL: $program.exe declares no DPI awareness"; fail=1; }
  rm -f "$rsrc"
  # A static build needs nothing beside the program but what every Windows has.
  dlls=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|comdlg32.dll|\
      ws2_32.dll|winmm.dll|imm32.dll|uxtheme.dll|dwmapi.dll|version.dll|netapi32.dll|userenv.dll|\
      iphlpapi.dll|dnsapi.dll|crypt32.dll|bcrypt.dll|mpr.dll|winspool.drv|shlwapi.dll|msvcrt.dll|\
      api-ms-win-*|wtsapi32.dll|setupapi.dll|secur32.dll|rpcrt4.dll|comctl32.dll|wbemuuid.dll|winhttp.dll) ;;
      *) echo "FAIL: $program.exe needs $dll beside it"; fail=1 ;;
    esac
  done
done
[ $fail -eq 0 ] && echo "PASS: $format GUI programs with an elevation manifest, system DLLs only"
exit $fail
