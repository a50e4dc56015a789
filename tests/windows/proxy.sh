#!/usr/bin/env bash
# The 64-bit updater behind the user's proxy under wine, in a fresh wine prefix: the settings are
# set where Internet Options keeps them (the DefaultConnectionSettings value of the user's
# Connections key, which WinHTTP reads; ProxyServer and ProxyEnable only mirror it), once as a
# manual proxy per scheme, once as a configuration script, each with a bypass list. The update
# server answers over https at a name only the loopback proxy resolves, so an update that arrives
# went through the proxy's CONNECT tunnel; the services, on the bypass list, must be reached
# directly. The test authority goes into the machine's Root store as a real
# Windows needs it, but wine's Schannel checks no server chain (an unknown authority passes as
# well), so that Schannel trusts the store only a real Windows shows.
# Arguments: Windows build folder, Linux build folder (vx-pack, vx-publish, vx-services and
# tests/net/vx_testproxy), sources. Exits 77 (skipped) when the Linux build has no vx_testproxy.
set -euo pipefail
win=$(cd "$1" && pwd) linux=$(cd "$2" && pwd) src=$(cd "$3" && pwd)
testproxy=$linux/tests/net/vx_testproxy
[ -x "$testproxy" ] || { echo "SKIP: $testproxy is not built"; exit 77; }
. "$(dirname "$0")/wineprefix.sh"

le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
hex() { od -An -v -tx1 | tr -d ' \n'; }
counted() { le32 ${#1}; printf '%s' "$1" | hex; }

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
for v in 3.0.1 3.0.2 3.0.3; do
  mkdir -p "$work/client-$v"
  cp -r "$src/sample/client-files/." "$work/client-$v/"
  cp "$win/sample/client/VantrixZMT.exe" "$work/client-$v/"
  [ $v = 3.0.1 ] || printf 'render core %s\n' $v >"$work/client-$v/libs/render.dll"
done
port=$(free_port)
public_key=$("$linux/bin/vx-publish" keygen --out "$work/keys" 2>/dev/null)
"$linux/bin/vx-pack" --client "$work/client-3.0.1" --programs "$win/bin" --out "$drive/inst" \
  --version 3.0.1 --name "$SAMPLE_NAME" --name-en "$SAMPLE_NAME_EN" --mark "$SAMPLE_MARK" \
  --lang "$SAMPLE_LANG" --service "$service" --update "https://$host:$port" --stall-timeout 10 \
  --update-public-key "$public_key" >/dev/null
for v in 3.0.2 3.0.3; do
  "$linux/bin/vx-publish" --client "$work/client-$v" --version $v --out "$nginx_prefix" --port "$port" \
    --prefix "https://$host:$port/" --sign-key "$work/keys/update-key.pem" >/dev/null
done
sed -i "s|listen 127.0.0.1:$port;|listen 127.0.0.1:$port ssl; ssl_certificate $tls/server.pem; ssl_certificate_key $tls/server.key;|" \
  "$nginx_prefix/nginx.conf"
grep -q "ssl_certificate " "$nginx_prefix/nginx.conf" || fail "vx-publish's nginx.conf no longer has the listen line this test turns to https"
nginx -p "$nginx_prefix" -c "$nginx_prefix/nginx.conf"
# The configuration script, served as an intranet would, over plain http.
pac_port=$(free_port)
mkdir -p "$work/pac"
printf 'function FindProxyForURL(url, host) {\n  return host == "%s" ? "PROXY 127.0.0.1:%s" : "DIRECT";\n}\n' \
  "$host" "$proxy_port" >"$work/pac/proxy.pac"
(cd "$work/pac" && exec python3 -m http.server "$pac_port" --bind 127.0.0.1) >"$work/pac.log" 2>&1 &
pids+=($!)
wait_for 50 bash -c "exec 3<>/dev/tcp/127.0.0.1/$pac_port" 2>/dev/null || fail "the script's server did not start"

# The user's settings as Internet Options stores them: the format's magic, a change counter and
# flags (2: the proxy list applies, 4: the script does), then the proxy list, the bypass list and
# the script's address, each as a length and its bytes.
ie_settings() {  # flags, proxy list, bypass list, script address
  local blob
  blob=$(le32 0x46)$(le32 1)$(le32 "$1")$(counted "$2")$(counted "$3")$(counted "$4")
  $wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
}

step "the machine's trusted authority"
# A stored certificate is a list of properties (id, 1, length, bytes); the certificate itself is
# property 32, under a key named by its SHA-1.
der=$(openssl x509 -in "$tls/ca.pem" -outform DER | hex)
sha1=$(openssl x509 -in "$tls/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
$wine reg add "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$sha1" \
  /v Blob /t REG_BINARY /d "$(le32 32)$(le32 1)$(le32 $((${#der} / 2)))$der" /f >/dev/null 2>&1

step "unattended installation, the services on the bypass list reached directly"
# Plain http's proxy refuses: the services can only have been reached by bypassing it.
ie_settings 2 "http=127.0.0.1:1" "127.0.0.1;<local>" ""
(cd "$drive/inst" && run_ok install $wine 'C:\inst\install.exe' --silent)
grep -q 'clientChannel' "$work/services.log" || fail "the installer did not reach the services"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VantrixZMT'

# Version | flags | proxy list | bypass list | script | what the update must go through. A proxy
# at port 1 refuses: the row passes only when the settings were read the way the row says.
rows=(
  "3.0.2|2|http=127.0.0.1:1;https=127.0.0.1:$proxy_port|127.0.0.1;<local>||the manual proxy for https"
  "3.0.3|6|127.0.0.1:1|127.0.0.1;<local>|http://127.0.0.1:$pac_port/proxy.pac|the configuration script, not the manual proxy beside it"
)
for row in "${rows[@]}"; do
  IFS='|' read -r version flags proxies bypass script what <<<"$row"
  step "update to $version over https through $what"
  ie_settings "$flags" "$proxies" "$bypass" "$script"
  : >"$work/proxy-requests.log"
  install_dir=$(reg_query "$uninstall_key" | sed -n 's/^ *installDir *REG_SZ *//p')
  [ -n "$install_dir" ] || fail "the installation has no installDir"
  dir_unix="$drive/${install_dir#C:\\}"
  dir_unix=${dir_unix//\\//}
  (cd "$dir_unix" && run_ok update-$version $wine "$install_dir\\update.exe" $version --silent)
  reg_query "$uninstall_key" | grep "DisplayVersion.*${version//./\\.}" >/dev/null || fail "DisplayVersion is not $version after the update"
  grep -q "render core $version" "$dir_unix/libs/render.dll" || fail "the changed file was not updated to $version"
  requests=$(cat "$work/proxy-requests.log")
  echo "$requests" | sed 's/^/  proxy: /'
  echo "$requests" | grep -Fxq "CONNECT $host:$port HTTP/1.1" || fail "the updater did not tunnel to $host through the proxy"
  if echo "$requests" | grep -Fq "127.0.0.1"; then fail "a request for an address on the bypass list went through the proxy"; fi
  grep -q "getVersionFile.htm?version=$version&signature=1 HTTP/1.1\" 200" "$nginx_prefix/run/access.log" \
    || fail "nginx served no signature of $version over https"
done
echo "PASS: the updater took the user's manual proxy and configuration script, tunnelled https through the proxy and left the bypassed services direct"
