# Sourced by the wine tests: a work folder holding a fresh 64-bit wine prefix, the cleanup of what
# a test starts there (the processes in pids, nginx under nginx_prefix, the wine server), and the
# helpers the tests share.
work=$(mktemp -d)
chmod 755 "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# No menu entries or file associations of the host are made from the shortcuts the programs create.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
unset QT_QPA_PLATFORM DISPLAY || true
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
nginx_prefix=$work/updates
pids=()
cleanup() {
  [ -f "$nginx_prefix/run/nginx.pid" ] && nginx -p "$nginx_prefix" -c "$nginx_prefix/nginx.conf" -s stop 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX=$work/prefix $server -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
step() { echo "---- $*"; }
run_ok() {  # log name, command...: the command must exit 0, else its output is shown
  local log=$work/$1.log code
  shift
  set +e
  "$@" >"$log" 2>&1
  code=$?
  set -e
  [ $code -eq 0 ] || { cat "$log"; fail "$* exited $code"; }
}
wait_for() {  # tenths of a second, command...
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
reg_query() { LC_ALL=C.UTF-8 $wine reg query "$@" 2>/dev/null | tr -d "\r"; }

step "fresh wine prefix"
$wine wineboot -i >/dev/null 2>&1 || true
$server -w
drive=$WINEPREFIX/drive_c
# The user's folders as real folders of the prefix, not links into the host's home folder.
for link in "$drive"/users/*/*; do
  if [ -L "$link" ]; then rm "$link"; mkdir -p "$link"; fi
done
