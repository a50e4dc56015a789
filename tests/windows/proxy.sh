#!/usr/bin/env bash
# The 64-bit updater behind the user's proxy under wine, in a fresh wine prefix: the proxy is set
# where Internet Options keeps it (the DefaultConnectionSettings value of the user's Connections
# key, which WinHTTP reads; ProxyServer and ProxyEnable only mirror it), per scheme, with a bypass
# list. The update server answers over https at a name only the loopback proxy resolves, so an
# update that arrives went through the proxy's CONNECT tunnel; the services, on the bypass list,
# must be reached directly. The test authority goes into the machine's Root store as a real
# Windows needs it, but wine's Schannel checks no server chain (an unknown authority passes as
# well), so that Schannel trusts the store only a real Windows shows.
# Arguments: Windows build folder, Linux build folder (vx-pack, vx-publish, vx-services and
# tests/net/vx_testproxy), sources. Exits 77 (skipped) when the Linux build has no vx_testproxy.
set -euo pipefail
win=$(cd "$1" && pwd) linux=$(cd "$2" && pwd) src=$(cd "$3" && pwd)
testproxy=$linux/tests/net/vx_testproxy
[ -x "$testproxy" ] || { echo "SKIP: $testproxy is not built"; exit 77; }
work=$(mktemp -d)
chmod 755 "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all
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
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
hex() { od -An -v -tx1 | tr -d ' \n'; }
counted() { le32 ${#1}; printf '%s' "$1" | hex; }

step "fresh wine prefix"
$wine wineboot -i >/dev/null 2>&1 || true
$server -w
drive=$WINEPREFIX/drive_c
# The user's folders as real folders of the prefix, not links into the host's home folder.
for link in "$drive"/users/*/*; do
  if [ -L "$link" ]; then rm "$link"; mkdir -p "$link"; fi
done

step "certificates, proxy, services and the update server"
host=updates.vantrix.test
tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 \
  -subj "/CN=Vantrix Proxy Test Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=$host" 2>/dev/null
printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$host" >"$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -out "$tls/server.pem" -days 2 -extfile "$tls/ext.cnf" 2>/dev/null
"$testproxy" --map "$host=127.0.0.1" --log "$work/proxy-requests.log" >"$work/proxy.out" 2>&1 &
pids+=($!)
wait_for 50 test -s "$work/proxy.out" || fail "the proxy did not start"
proxy_port=$(head -n1 "$work/proxy.out")
"$linux/bin/vx-services" >"$work/services.log" &
pids+=($!)
wait_for 50 test -s "$work/services.log" || fail "the services did not start"
service=$(head -n1 "$work/services.log")
. "$src/sample/edition.sh"
for v in 3.0.1 3.0.2; do
  mkdir -p "$work/client-$v"
  cp -r "$src/sample/client-files/." "$work/client-$v/"
  cp "$win/sample/client/VantrixZMT.exe" "$work/client-$v/"
done
printf 'render core 3.0.2\n' >"$work/client-3.0.2/libs/render.dll"
port=$(free_port)
public_key=$("$linux/bin/vx-publish" keygen --out "$work/keys" 2>/dev/null)
"$linux/bin/vx-pack" --client "$work/client-3.0.1" --programs "$win/bin" --out "$drive/inst" \
  --version 3.0.1 --name "$SAMPLE_NAME" --name-en "$SAMPLE_NAME_EN" --mark "$SAMPLE_MARK" \
  --lang "$SAMPLE_LANG" --service "$service" --update "https://$host:$port" --stall-timeout 10 \
  --update-public-key "$public_key" >/dev/null
"$linux/bin/vx-publish" --client "$work/client-3.0.2" --version 3.0.2 --out "$nginx_prefix" --port "$port" \
  --prefix "https://$host:$port/" \
  --sign-key "$work/keys/update-key.pem" >/dev/null
sed -i "s|listen 127.0.0.1:$port;|listen 127.0.0.1:$port ssl; ssl_certificate $tls/server.pem; ssl_certificate_key $tls/server.key;|" \
  "$nginx_prefix/nginx.conf"
grep -q "ssl_certificate " "$nginx_prefix/nginx.conf" || fail "vx-publish's nginx.conf no longer has the listen line this test turns to https"
nginx -p "$nginx_prefix" -c "$nginx_prefix/nginx.conf"

step "the user's proxy and the machine's trusted authority"
# Header: the format's magic, a change counter, flags (2: a proxy is set); then the proxy list,
# the bypass list and the configuration script's address, each as a length and its bytes.
# Plain http has a proxy that refuses: the updater must take the https entry for its https server.
settings=$(le32 0x46)$(le32 1)$(le32 2)$(counted "http=127.0.0.1:1;https=127.0.0.1:$proxy_port")
settings+=$(counted "127.0.0.1;<local>")$(counted "")
$wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
  /v DefaultConnectionSettings /t REG_BINARY /d "$settings" /f >/dev/null 2>&1
# A stored certificate is a list of properties (id, 1, length, bytes); the certificate itself is
# property 32, under a key named by its SHA-1.
der=$(openssl x509 -in "$tls/ca.pem" -outform DER | hex)
sha1=$(openssl x509 -in "$tls/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
$wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha1" \
  /v Blob /t REG_BINARY /d "$(le32 32)$(le32 1)$(le32 $((${#der} / 2)))$der" /f >/dev/null 2>&1

step "unattended installation, the services reached directly"
(cd "$drive/inst" && run_ok install $wine 'C:\inst\install.exe' --silent)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VantrixZMT'
install_dir=$(reg_query "$uninstall_key" | sed -n 's/^ *installDir *REG_SZ *//p')
[ -n "$install_dir" ] || fail "the installation left no installDir"
dir_unix="$drive/${install_dir#C:\\}"
dir_unix=${dir_unix//\\//}
grep -q 'clientChannel' "$work/services.log" || fail "the installer did not reach the services"

step "update to 3.0.2 over https through the proxy"
(cd "$dir_unix" && run_ok update $wine "$install_dir\\update.exe" 3.0.2 --silent)
reg_query "$uninstall_key" | grep 'DisplayVersion.*3\.0\.2' >/dev/null || fail "DisplayVersion is not 3.0.2 after the update"
grep -q 'render core 3.0.2' "$dir_unix/libs/render.dll" || fail "the changed file was not updated"
requests=$(cat "$work/proxy-requests.log" 2>/dev/null || true)
echo "$requests" | sed 's/^/  proxy: /'
echo "$requests" | grep -Fxq "CONNECT $host:$port HTTP/1.1" || fail "the updater did not tunnel to $host through the proxy"
if echo "$requests" | grep -Fq "127.0.0.1"; then fail "a request for an address on the bypass list went through the proxy"; fi
grep -q 'getVersionFile.htm?version=3.0.2&signature=1 HTTP/1.1" 200' "$nginx_prefix/run/access.log" \
  || fail "nginx served no signature over https"
echo "PASS: the updater found the user's proxy, tunnelled https through it and left the bypassed services direct"
