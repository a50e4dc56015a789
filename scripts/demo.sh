#!/usr/bin/env bash
# The main job: build the suite, make an update signing key, pack the sample product pinning its
# public half, publish a second version signed with it and release it on the stable channel, serve
# it with nginx on loopback beside a stand-in for the channel and survey services, then install,
# update through the channel and uninstall on the machine root (VX_SYSROOT, default
# ~/.local/share/vantrix/sysroot), showing what each step changed. Before the uninstall a third
# version is released to half the machines, and copies of the machine with identities of their own
# show which are offered it and which are held back. Unattended without a display; with one, the
# windows are shown.
# With --keep the installer folder, the update server and the services stay for trying by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
keep=false
case "${1:-}" in
  --keep) keep=true ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--keep]" >&2; exit 1 ;;
esac
scripts/deps.sh
echo "Building the suite into build/ (a first build takes a few minutes)..."
scripts/build.sh build
bin=$repo/build/bin

root=${VX_SYSROOT:-$HOME/.local/share/vantrix/sysroot}
export VX_SYSROOT=$root
work=$(mktemp -d)
chmod 755 "$work"
services_pid=""
cleanup() {
  "$keep" && return
  [ -f "$work/updates/run/nginx.pid" ] && nginx -p "$work/updates" -c "$work/updates/nginx.conf" -s stop 2>/dev/null || true
  [ -n "$services_pid" ] && kill "$services_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${DISPLAY:-}" ]; then mode=(); echo "A display is available: the programs show their windows, and each waits for your clicks."
else mode=(--silent); export QT_QPA_PLATFORM=offscreen; echo "No display: the programs run unattended."; fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Builds of the sample client: 3.0.1 is installed, 3.0.2 changes one file and adds one, 3.0.3 is the
# staged release.
. sample/edition.sh
for v in 3.0.1 3.0.2 3.0.3; do
  mkdir -p "$work/client-$v"
  cp -r sample/client-files/. "$work/client-$v/"
  cp build/sample/client/VantrixZMT.exe "$work/client-$v/"
done
printf 'render core 3.0.2\n' > "$work/client-3.0.2/libs/render.dll"
printf 'new in 3.0.2\n' > "$work/client-3.0.2/data/whatsnew.txt"
cp -r "$work/client-3.0.2/." "$work/client-3.0.3/"
printf 'render core 3.0.3\n' > "$work/client-3.0.3/libs/render.dll"

"$bin/vx-services" > "$work/services.log" &
services_pid=$!
for _ in $(seq 50); do [ -s "$work/services.log" ] && break; sleep 0.1; done
service=$(head -n1 "$work/services.log")
nginx_port=$(free_port)

# A key of this run only: the private half stays beside the maker's tools, never in the update tree.
public_key=$("$bin/vx-publish" keygen --out "$work/keys")
echo "update signing key: $work/keys/update-key.pem, public key $public_key"
"$bin/vx-pack" --client "$work/client-3.0.1" --out "$work/installer" --version 3.0.1 \
  --name "$SAMPLE_NAME" --name-en "$SAMPLE_NAME_EN" --mark "$SAMPLE_MARK" --lang "$SAMPLE_LANG" \
  --service "$service" --update "http://127.0.0.1:$nginx_port" --stall-timeout 10 \
  --update-public-key "$public_key"
"$bin/vx-publish" --client "$work/client-3.0.2" --version 3.0.2 --out "$work/updates" --port "$nginx_port" \
  --note "3.0.2: faster scene upload" --sign-key "$work/keys/update-key.pem"
# The stable channel offers 3.0.2 to every machine; the updater follows it with --channel stable.
"$bin/vx-publish" release --out "$work/updates" --channel stable --version 3.0.2 --sign-key "$work/keys/update-key.pem"
nginx -p "$work/updates" -c "$work/updates/nginx.conf"
echo "update server: http://127.0.0.1:$nginx_port, services: $service"

snapshot() {
  [ -d "$root/registry" ] || { : > "$1"; return; }
  (cd "$root" && { find . -path ./registry -prune -o -type f -print0 | xargs -0 -r sha1sum | sed -E 's/^([0-9a-f]{10})[0-9a-f]*  (.*)$/\2  (sha1 \1)/'
                   find . -path ./registry -prune -o -type l -printf '%p -> %l\n'; } | sort | sed 's|^\./||'
   for hive in registry/*.ini; do sed "s|^|$hive: |" "$hive"; done) > "$1"
}
changes() {
  echo "---- $1: what changed on the machine root ($root)"
  diff "$work/before" "$work/after" | sed -n 's/^< /  removed: /p; s/^> /  added:   /p' || true
}
step() {
  local title=$1; shift
  snapshot "$work/before"
  echo "==== $title"
  set +e; "$@"; local code=$?; set -e
  echo "exit code $code"
  [ "$code" -eq 0 ] || { echo "$title failed" >&2; exit 1; }
}

step "install 3.0.1" bash -c "cd '$work/installer' && ./install ${mode[*]}"
snapshot "$work/after"; changes "install"
echo "  (the sample's runtime files, Qt5Core.dll and the like, are empty stand-ins: listed to show where each lands)"
install_dir=$(ls -d "$root/Program Files/Vantrix/VantrixZMT/"3.0.1.* | head -n1)
echo "installation folder: $install_dir"; ls -R "$install_dir" | sed 's/^/  /'

step "update to 3.0.2 through the stable channel" "$install_dir/update.exe" --channel stable "${mode[@]}" --log "$work/update.log"
snapshot "$work/after"; changes "update"
echo "---- the updater's word on the channel and the manifest ($work/update.log)"
grep -E "channel document signed by|manifest signed by|not verified" "$work/update.log" | sed -E 's/^.*\): /  /' || true

echo "==== staged release: 3.0.3 to 50 % of the machines on the stable channel"
"$bin/vx-publish" --client "$work/client-3.0.3" --version 3.0.3 --out "$work/updates" --port "$nginx_port" \
  --note "3.0.3: staged" --sign-key "$work/keys/update-key.pem"
"$bin/vx-publish" release --out "$work/updates" --channel stable --version 3.0.3 --rollout 50 \
  --sign-key "$work/keys/update-key.pem"
# Copies of this machine at 3.0.2, each with an identity of its own: the identity decides a
# machine's place in the rollout. Fixed identities, so that every run shows both answers.
echo "---- six more machines, copies of this one, ask: update --channel stable --check --silent"
installed=${install_dir#"$root"}
n=0
for guid in 601c30d9-cc43-5981-9afc-55d5df4fa58a 74eb9e12-7cd8-5780-b148-529a97447b46 \
            8aa5e5df-cf85-5bcc-96fa-50803ff1fc65 d1c5840a-d66b-5692-ab86-9c72af837fc1 \
            a663df84-04c9-5571-8d5e-4bd48cbc22a9 ea532a94-137b-55cf-9460-18a2ce9a3bae; do
  n=$((n + 1)); machine=$work/machines/$n
  mkdir -p "$machine"
  # Linked where the file system allows: a check writes nothing into the installation.
  cp -al "$root/Program Files" "$machine/" 2>/dev/null || { rm -rf "$machine/Program Files"; cp -a "$root/Program Files" "$machine/"; }
  cp -a "$root/registry" "$machine/"
  sed -i -E 's/^(Microsoft\\Cryptography\\MachineGuid=).*/\1'"$guid"'/' "$machine/registry/HKEY_LOCAL_MACHINE.ini"
  grep -q "MachineGuid=$guid" "$machine/registry/HKEY_LOCAL_MACHINE.ini" || { echo "machine $n has no identity" >&2; exit 1; }
  said=$(VX_SYSROOT="$machine" "$machine$installed/update.exe" --channel stable --check --silent --log "$machine/check.log") \
    || { echo "the check on machine $n failed" >&2; exit 1; }
  printf '  machine %d  %s  %-9s  %s\n' "$n" "$guid" "$(grep -oE 'bucket [0-9]+' "$machine/check.log" | tail -n1)" "$said"
done
echo "  (a machine whose bucket, from its identity, the channel and the version, is below 50 is offered 3.0.3)"

step "uninstall" "$install_dir/uninstall.exe" "${mode[@]}"
for _ in $(seq 100); do [ -e "$root/Program Files/Vantrix/VantrixZMT" ] || [ -e "$root/ClearZMT.bat" ] || break; sleep 0.1; done
snapshot "$work/after"; changes "uninstall"
[ ! -e "$root/Program Files/Vantrix/VantrixZMT" ] || { echo "the product folder is still there" >&2; exit 1; }
echo "---- requests the services received"; sed -n 's/^service received: /  /p' "$work/services.log"
echo "demo finished"
if "$keep"; then
  cat > "$work/stop.sh" <<STOP
#!/usr/bin/env bash
nginx -p "$work/updates" -c "$work/updates/nginx.conf" -s stop
kill $services_pid
rm -rf "$work"
STOP
  chmod +x "$work/stop.sh"
  cat <<KEPT
---- kept for trying by hand (machine root $root)
  export VX_SYSROOT="$root"
  install:    (cd "$work/installer" && ./install ${mode[*]})
  update:     "\$(ls -d "$root/Program Files/Vantrix/VantrixZMT/"3.0.1.* | head -n1)/update.exe" 3.0.2 ${mode[*]}
  channel:    "\$(ls -d "$root/Program Files/Vantrix/VantrixZMT/"3.0.1.* | head -n1)/update.exe" --channel stable ${mode[*]}
  release:    "$bin/vx-publish" release --out "$work/updates" --channel stable --version 3.0.3 --rollout 100 --sign-key "$work/keys/update-key.pem"
  uninstall:  "\$(ls -d "$root/Program Files/Vantrix/VantrixZMT/"3.0.* | head -n1)/uninstall.exe" ${mode[*]}
  stop the update server and the services: $work/stop.sh
KEPT
fi
