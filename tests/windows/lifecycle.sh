#!/usr/bin/env bash
# The whole life cycle of the 64-bit Windows programs under wine, in a fresh wine prefix, with the
# test's own loopback services and nginx: the windowed installer to its completion state on a
# virtual X display (its picture is kept), an unattended reinstallation with the registry values,
# shortcuts and data folder it leaves, an update through nginx signed by the key the installer
# pins (so that CNG checks it inside the real updater), taken from the stable release channel by
# the prefix's MachineGuid and first refused by the administrator's policy in the registry, and an
# unattended uninstallation started from inside the installation folder that leaves no product
# folder and no batch.
# Arguments: Windows build folder, Linux build folder (vx-pack, vx-publish, vx-services), sources.
# VX_WINE_SHOT names where the installer's completion picture goes (default: the work folder).
set -euo pipefail
win=$(cd "$1" && pwd) linux=$(cd "$2" && pwd) src=$(cd "$3" && pwd)
. "$(dirname "$0")/wineprefix.sh"

user=$($wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
[ -n "$user" ] && [ -d "$drive/users/$user" ] || fail "no wine user folder"
profile=$drive/users/$user

step "services, update server and installer folder"
. "$src/sample/edition.sh"
for v in 3.0.1 3.0.2; do
  mkdir -p "$work/client-$v"
  cp -r "$src/sample/client-files/." "$work/client-$v/"
  cp "$win/sample/client/VantrixZMT.exe" "$work/client-$v/"
done
printf 'render core 3.0.2\n' >"$work/client-3.0.2/libs/render.dll"
"$linux/bin/vx-services" >"$work/services.log" &
pids+=($!)
wait_for 50 test -s "$work/services.log" || fail "the services did not start"
service=$(head -n1 "$work/services.log")
port=$(free_port)
public_key=$("$linux/bin/vx-publish" keygen --out "$work/keys" 2>/dev/null)
"$linux/bin/vx-pack" --client "$work/client-3.0.1" --programs "$win/bin" --out "$drive/inst" \
  --version 3.0.1 --name "$SAMPLE_NAME" --name-en "$SAMPLE_NAME_EN" --mark "$SAMPLE_MARK" \
  --lang "$SAMPLE_LANG" --service "$service" --update "http://127.0.0.1:$port" --stall-timeout 10 \
  --update-public-key "$public_key" >/dev/null
[ -f "$drive/inst/install.exe" ] || fail "vx-pack did not take the Windows installer"
unzip -l "$drive/inst/files.zip" | grep 'update.exe' >/dev/null || fail "files.zip lacks update.exe"
"$linux/bin/vx-publish" --client "$work/client-3.0.2" --version 3.0.2 --out "$nginx_prefix" --port "$port" \
  --sign-key "$work/keys/update-key.pem" >/dev/null
"$linux/bin/vx-publish" release --out "$nginx_prefix" --channel stable --version 3.0.2 \
  --sign-key "$work/keys/update-key.pem" >/dev/null
nginx -p "$nginx_prefix" -c "$nginx_prefix/nginx.conf"

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VantrixZMT'
product="$drive/Program Files/Vantrix/VantrixZMT"

step "windowed installer on a virtual X display"
display=57
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:$display
wait_for 50 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "no virtual display"
(cd "$drive/inst" && exec $wine 'C:\inst\install.exe') >"$work/window.log" 2>&1 &
installer=$!
pids+=($installer)
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --class 'install.exe' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the installer window did not appear"
# The install button (135,270 310x40 in the form), clicked in its middle; once more if a window
# that was not yet taking input let the first click go.
for _ in 1 2 3; do
  sleep 1
  xdotool mousemove --window "$window" 290 290 click 1
  wait_for 100 test -d "$product" && break
done
wait_for 600 grep -q 'clientChannel' "$work/services.log" || fail "the windowed installer did not finish"
sleep 2
shot=${VX_WINE_SHOT:-$work/install-wine-complete.png}
import -window root -crop "$(xdotool getwindowgeometry "$window" | awk '/Geometry/{print $2}')+$(xdotool getwindowgeometry "$window" | awk -F'[ ,]+' '/Position/{print $3"+"$4}')" "$shot" \
  || import -window root "$shot"
echo "completion picture: $shot"
reg_query "$uninstall_key" | grep 'DisplayVersion.*3\.0\.1' >/dev/null || fail "the windowed installation wrote no uninstall entry"
kill "$installer" 2>/dev/null || true
$wine taskkill /f /im install.exe >/dev/null 2>&1 || true
$server -w 2>/dev/null || true
unset DISPLAY

step "unattended reinstallation"
(cd "$drive/inst" && run_ok install $wine 'C:\inst\install.exe' --silent)
entry=$(reg_query "$uninstall_key")
echo "$entry" | sed 's/^/  /'
install_dir=$(echo "$entry" | sed -n 's/^ *installDir *REG_SZ *//p')
case "$install_dir" in 'C:\Program Files\Vantrix\VantrixZMT\3.0.1.'*) ;; *) fail "installDir is '$install_dir'" ;; esac
echo "$entry" | grep -Eq "UninstallString +REG_SZ +C:\\\\Program Files\\\\Vantrix\\\\VantrixZMT\\\\3\.0\.1\.[0-9]+\\\\uninstall\.exe" \
  || fail "UninstallString does not name uninstall.exe in the installation folder"
# The program list's size is a number the system reads as such, not text.
echo "$entry" | grep -Eq "EstimatedSize +REG_DWORD +0x[0-9a-f]+" || fail "EstimatedSize is no DWORD"
echo "$entry" | grep -Eq "NoRepair +REG_DWORD +0x1" || fail "NoRepair is not the DWORD 1"
echo "$entry" | grep -Eq "QuietUninstallString +REG_SZ +\"C:.*uninstall\.exe\" --silent" \
  || fail "QuietUninstallString does not start the uninstaller with --silent"
# reg query prints in the console's code page; an export keeps the Chinese display name.
reg_export() { rm -f "$drive/export.reg"; $wine reg export "$1" 'C:\export.reg' >/dev/null 2>&1; iconv -f UTF-16LE -t UTF-8 "$drive/export.reg" | tr -d '\r'; }
reg_export "$uninstall_key" | grep -Fxq "\"DisplayName\"=\"$SAMPLE_NAME\"" || fail "DisplayName is not $SAMPLE_NAME"
run_value=$(reg_export 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' | grep -F '"VantrixZMT.exe"=' || true)
[ "$run_value" = "\"VantrixZMT.exe\"=\"${install_dir//\\/\\\\}\\\\VantrixZMT.exe RegAutoRun\"" ] \
  || fail "the start-up value is '$run_value'"
settings=$(reg_query 'HKCU\Software\Norvale\VantrixZMT\Settings')
echo "$settings" | grep -Fq "$install_dir" || fail "the settings do not name the installation: $settings"
dir_unix="$drive/${install_dir#C:\\}"
dir_unix=${dir_unix//\\//}
[ -f "$dir_unix/VantrixZMT.exe" ] && [ -f "$dir_unix/uninstall.exe" ] && [ -f "$dir_unix/update.exe" ] \
  || fail "the installation folder lacks the client or the programs"
lnk_ok() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' \n')" = "4c000000" ]; }
mapfile -t links < <(find "$profile" -name '*.lnk')
[ ${#links[@]} -ge 3 ] || fail "expected Start-menu and desktop shortcuts, found: ${links[*]:-none}"
for l in "${links[@]}"; do lnk_ok "$l" || fail "$l is not a shell link"; done
find "$profile" -path '*Start Menu/Programs/Vantrix/*.lnk' | grep . >/dev/null || fail "no Start-menu shortcut"
find "$profile" -path '*Desktop/*.lnk' | grep . >/dev/null || fail "no desktop shortcut"
find "$profile" -path '*/VantrixZMT/AllUser/SPCache' | grep . >/dev/null || fail "no data folder with SPCache"

step "update to 3.0.2 from the stable channel through nginx, once turned off by policy"
# The rollout places the machine by the identity wine gives the prefix, as Windows does at setup.
reg_query 'HKLM\Software\Microsoft\Cryptography' /v MachineGuid \
  | grep -Eq 'MachineGuid +REG_SZ +[0-9a-fA-F-]{36}' || fail "the wine prefix has no MachineGuid"
(cd "$dir_unix" && run_ok channel-check $wine "$install_dir\\update.exe" --channel stable --check --silent)
tr -d '\r' <"$work/channel-check.log" | grep -qx 'update available: 3.0.2' \
  || { cat "$work/channel-check.log"; fail "the check did not offer 3.0.2"; }
policy_key='HKLM\Software\Policies\Norvale\Update'
$wine reg add "$policy_key" /v UpdatesEnabled /t REG_DWORD /d 0 /f >/dev/null 2>&1 || fail "reg add refused the policy"
asked=$(grep -c . "$nginx_prefix/run/access.log")
set +e
(cd "$dir_unix" && $wine "$install_dir\\update.exe" --channel stable --silent) >"$work/channel-off.log" 2>&1
code=$?
set -e
[ $code -eq 1 ] || { cat "$work/channel-off.log"; fail "with updates turned off the updater exited $code"; }
grep -q 'updates are turned off by your administrator' "$work/channel-off.log" \
  || { cat "$work/channel-off.log"; fail "the updater did not say the administrator turned updates off"; }
# Turned off, the updater asks no server and touches nothing (nor did the check before it).
[ "$(grep -c . "$nginx_prefix/run/access.log")" = "$asked" ] || fail "the updater asked the server though turned off"
reg_query "$uninstall_key" | grep 'DisplayVersion.*3\.0\.1' >/dev/null || fail "DisplayVersion changed though updates are off"
cmp -s "$work/client-3.0.1/libs/render.dll" "$dir_unix/libs/render.dll" || fail "a file changed though updates are off"
$wine reg delete "$policy_key" /v UpdatesEnabled /f >/dev/null 2>&1 || fail "reg delete refused the policy"
(cd "$dir_unix" && run_ok update $wine "$install_dir\\update.exe" --channel stable --silent)
reg_query "$uninstall_key" | grep 'DisplayVersion.*3\.0\.2' >/dev/null || fail "DisplayVersion is not 3.0.2 after the update"
grep -q 'render core 3.0.2' "$dir_unix/libs/render.dll" || fail "the changed file was not updated"
grep -q 'getVersionStream' "$nginx_prefix/run/access.log" || fail "nginx served no file"
grep -q 'getVersionFile.htm?version=3.0.2&signature=1 HTTP/1.1" 200' "$nginx_prefix/run/access.log" \
  || fail "the updater did not fetch the manifest's signature"
grep -q 'GET /channels/stable.sig HTTP/1.1" 200' "$nginx_prefix/run/access.log" \
  || fail "the updater did not fetch the channel document's signature"

step "unattended uninstallation from inside the installation folder"
(cd "$dir_unix" && run_ok uninstall $wine "$install_dir\\uninstall.exe" --silent)
wait_for 200 bash -c "[ ! -e '$product' ] && [ ! -e '$drive/ClearZMT.bat' ]" || true
[ ! -e "$product" ] || { find "$product" | head; fail "the product folder is still there"; }
[ ! -e "$drive/ClearZMT.bat" ] || fail "the batch is still there"
if reg_query "$uninstall_key" | grep DisplayVersion >/dev/null; then fail "the uninstall entry is still there"; fi
echo "PASS: the Windows programs installed, updated and uninstalled under wine"
