#!/usr/bin/env bash
# The Windows programs: Qt for Windows, QuaZip, libcurl, libzstd and libdeflate built with
# mingw-w64 from Debian's own source packages into a cache outside the repository, then the suite
# for each width.
#   scripts/windows.sh [--deps-only | --libs-only] [--test] [--only-cached] [x86_64] [i686]
# (default: both widths). Programs land in build-win64/bin and build-win32/bin. The caches are
# reused while the Debian source version, the compiler and the flags below stay the same, and
# rebuilt when one changes. --test runs the Windows build's tests (the 64-bit ones under wine,
# with the maker's tools of the Linux build in build/ when it has them); --only-cached skips a
# width whose Qt is not cached instead of building it (a first Qt build takes half an hour).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
cache=${VX_WINCACHE:-/var/cache/vantrix}

mode=all
test=0
only_cached=0
arches=()
for a in "$@"; do
  case "$a" in
    --deps-only) mode=deps ;;
    --libs-only) mode=libs ;;
    --test) test=1 ;;
    --only-cached) only_cached=1 ;;
    x86_64|i686) arches+=("$a") ;;
    *) echo "usage: scripts/windows.sh [--deps-only|--libs-only] [--test] [--only-cached] [x86_64] [i686]" >&2; exit 1 ;;
  esac
done
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 i686)

log() { echo "windows.sh: $*" >&2; }

install_deps() {
  local packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
                  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 libz-mingw-w64-dev
                  wine wine64 dpkg-dev cmake make python3 perl xvfb xauth nginx unzip
                  xdotool imagemagick)
  local missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  # Debian's source packages come from the same archive as its binaries, signed by the same key.
  local src=/etc/apt/sources.list.d/vantrix-deb-src.sources
  local added=0
  if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx Sources; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$src"
    elif [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"${src%.sources}.list"
    fi
    added=1
  fi
  if [ ${#missing[@]} -gt 0 ] || [ $added = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    [ ${#missing[@]} -eq 0 ] || apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# Qt's configuration for the installer programs: static, no OpenGL, ICU, OpenSSL, SQL or
# printing; the bundled zlib, PCRE2, libpng, FreeType and HarfBuzz.
qt_flags=(-release -opensource -confirm-license -static -static-runtime -nomake examples
  -nomake tests -no-opengl -no-dbus -no-icu -no-openssl -no-direct2d -no-pkg-config -qt-zlib
  -qt-pcre -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz -qt-doubleconversion
  -no-feature-tabletevent -no-feature-sql -no-feature-concurrent -no-feature-printer
  -no-feature-vulkan)

source_version() {  # the Debian version apt would fetch for a source package
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}

# Fetches and unpacks a Debian source package (with Debian's patches applied) into $2. A mirror
# may list a security update's source without serving it: then the newest version it does serve.
fetch_source() {
  local pkg=$1 dest=$2 version
  rm -rf "$dest" && mkdir -p "$dest"
  if ! (cd "$dest" && apt-get source -q "$pkg" >fetch.log 2>&1); then
    for version in $(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vr | tail -n +2); do
      (cd "$dest" && apt-get source -q "$pkg=$version" >>fetch.log 2>&1) && break
      version=""
    done
    [ -n "${version:-}" ] || { cat "$dest/fetch.log" >&2; return 1; }
    log "$pkg: version $version (the newest listed could not be fetched)"
  fi
  find "$dest" -mindepth 1 -maxdepth 1 -type d | head -1
}

# True, and says so, when the prefix holds a build of exactly this stamp.
cached() {  # what prefix stamp
  [ -f "$2/vantrix.stamp" ] && [ "$(cat "$2/vantrix.stamp")" = "$3" ] || return 1
  log "$1: cached in $2"
}

qt_prefix() { echo "$cache/qt-5.15.8-$1"; }
quazip_prefix() { echo "$cache/quazip-$1"; }
curl_prefix() { echo "$cache/curl-$1"; }
zstd_prefix() { echo "$cache/zstd-$1"; }
libdeflate_prefix() { echo "$cache/libdeflate-$1"; }

qt_stamp() {
  local arch=$1
  printf '%s\n' "qtbase $(source_version qtbase-opensource-src)" \
    "$("$arch-w64-mingw32-g++-posix" --version | head -1)" "${qt_flags[*]}"
}

qt_cached() {
  local prefix
  prefix=$(qt_prefix "$1")
  [ -f "$prefix/vantrix.stamp" ] && [ "$(cat "$prefix/vantrix.stamp")" = "$(qt_stamp "$1")" ]
}

build_qt() {
  local arch=$1 prefix
  prefix=$(qt_prefix "$arch")
  if qt_cached "$arch"; then
    log "Qt for $arch: cached in $prefix"
    return
  fi
  # Qt's build calls the unsuffixed compiler, which the win32-thread variant may provide where
  # both variants are installed; Qt then lacks std::mutex and the build fails an hour later.
  if ! "$arch-w64-mingw32-g++" -v 2>&1 | grep -q '^Thread model: posix'; then
    log "$arch-w64-mingw32-g++ is not the posix-thread compiler; as root, run:"
    log "  update-alternatives --set $arch-w64-mingw32-gcc /usr/bin/$arch-w64-mingw32-gcc-posix"
    log "  update-alternatives --set $arch-w64-mingw32-g++ /usr/bin/$arch-w64-mingw32-g++-posix"
    return 1
  fi
  log "Qt for $arch: building into $prefix (about 35 minutes on two cores)"
  local work="$cache/work-qt-$arch" srcdir
  srcdir=$(fetch_source qtbase-opensource-src "$work")
  rm -rf "$prefix"
  mkdir -p "$work/build"
  (cd "$work/build" && "$srcdir/configure" -xplatform win32-g++ \
      -device-option CROSS_COMPILE="$arch-w64-mingw32-" -prefix "$prefix" "${qt_flags[@]}" \
      >configure.log 2>&1) || { tail -40 "$work/build/configure.log" >&2; return 1; }
  (cd "$work/build" && make -j"$(nproc)" >make.log 2>&1) || { tail -60 "$work/build/make.log" >&2; return 1; }
  (cd "$work/build" && make install >install.log 2>&1) || { tail -40 "$work/build/install.log" >&2; return 1; }
  qt_stamp "$arch" >"$prefix/vantrix.stamp"
  rm -rf "$work"
  log "Qt for $arch: done"
}

toolchain() { echo "$repo/win/mingw-$1.cmake"; }

build_quazip() {
  local arch=$1 prefix stamp
  prefix=$(quazip_prefix "$arch")
  stamp=$(printf '%s\n' "quazip $(source_version libquazip1-qt5)" "$(cat "$(qt_prefix "$arch")/vantrix.stamp")")
  cached "QuaZip for $arch" "$prefix" "$stamp" && return
  log "QuaZip for $arch: building into $prefix"
  local work="$cache/work-quazip-$arch" srcdir
  srcdir=$(fetch_source libquazip1-qt5 "$work")
  rm -rf "$prefix"
  cmake -S "$srcdir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$arch")" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$(qt_prefix "$arch")" -DQUAZIP_QT_MAJOR_VERSION=5 \
    -DBUILD_SHARED_LIBS=OFF -DQUAZIP_FETCH_LIBS=OFF -DQUAZIP_BZIP2=OFF -DQUAZIP_ENABLE_TESTS=OFF \
    -DZLIB_USE_STATIC_LIBS=ON >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; return 1; }
  cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
  cmake --install "$work/build" >/dev/null
  echo "$stamp" >"$prefix/vantrix.stamp"
  rm -rf "$work"
}

# libcurl for the programs, linked in: TLS through Schannel, so the system's certificate store
# decides; proxy authentication through SSPI, so the signed-in user's credentials answer a proxy's
# NTLM or Negotiate challenge; HTTP and HTTPS only. No zlib (no content encoding is asked for), no
# IDN (QUrl hands over hosts in ACE form), no public suffix list (no cookies), no HTTP/2 yet. The
# CA bundle and path are 'none': a cross build would otherwise take the Linux host's bundle path.
curl_flags=(-DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON
  -DCURL_TARGET_WINDOWS_VERSION=0x0601 -DHTTP_ONLY=ON -DENABLE_IPV6=ON -DENABLE_UNIX_SOCKETS=OFF
  -DUSE_WIN32_IDN=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF
  -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_DOH=ON -DCURL_DISABLE_MIME=ON -DCURL_DISABLE_NETRC=ON
  -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none)

build_curl() {
  local arch=$1 prefix stamp
  prefix=$(curl_prefix "$arch")
  stamp=$(printf '%s\n' "curl $(source_version curl)" \
    "$("$arch-w64-mingw32-gcc-posix" --version | head -1)" "${curl_flags[*]}")
  cached "libcurl for $arch" "$prefix" "$stamp" && return
  log "libcurl for $arch: building into $prefix (two to five minutes on two cores)"
  local work="$cache/work-curl-$arch" srcdir
  srcdir=$(fetch_source curl "$work")
  rm -rf "$prefix"
  nice cmake -S "$srcdir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$arch")" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "${curl_flags[@]}" \
    >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log" >&2; return 1; }
  nice cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
  cmake --install "$work/build" >/dev/null
  echo "$stamp" >"$prefix/vantrix.stamp"
  rm -rf "$work"
}

# libzstd for the updater's chunk store objects: the decoder alone (the maker's tools, which
# compress, are Linux programs), static and single-threaded, no legacy formats, no programs.
zstd_flags=(ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0
  "CFLAGS=-O2")

build_zstd() {
  local arch=$1 prefix stamp
  prefix=$(zstd_prefix "$arch")
  stamp=$(printf '%s\n' "libzstd $(source_version libzstd)" \
    "$("$arch-w64-mingw32-gcc-posix" --version | head -1)" "${zstd_flags[*]}")
  cached "libzstd for $arch" "$prefix" "$stamp" && return
  log "libzstd for $arch: building into $prefix"
  local work="$cache/work-zstd-$arch" srcdir started=$SECONDS
  srcdir=$(fetch_source libzstd "$work")
  rm -rf "$prefix"
  # The static library only; its own Makefile, which leaves out the compressor, unlike its CMake.
  nice make -C "$srcdir/lib" -j"$(nproc)" libzstd.a CC="$arch-w64-mingw32-gcc-posix" \
    AR="$arch-w64-mingw32-ar" "${zstd_flags[@]}" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
  make -C "$srcdir/lib" install-static install-includes PREFIX="$prefix" "${zstd_flags[@]}" \
    >>"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
  echo "$stamp" >"$prefix/vantrix.stamp"
  rm -rf "$work"
  log "libzstd for $arch: done in $((SECONDS - started)) s"
}

# libdeflate for the installer's payload entries: the static library alone, no programs.
libdeflate_flags=(DISABLE_SHARED=1 "CFLAGS=-O2")

build_libdeflate() {
  local arch=$1 prefix stamp
  prefix=$(libdeflate_prefix "$arch")
  stamp=$(printf '%s\n' "libdeflate $(source_version libdeflate)" \
    "$("$arch-w64-mingw32-gcc-posix" --version | head -1)" "${libdeflate_flags[*]}")
  cached "libdeflate for $arch" "$prefix" "$stamp" && return
  log "libdeflate for $arch: building into $prefix"
  local work="$cache/work-libdeflate-$arch" srcdir started=$SECONDS
  srcdir=$(fetch_source libdeflate "$work")
  rm -rf "$prefix"
  nice make -C "$srcdir" -j"$(nproc)" libdeflatestatic.lib CC="$arch-w64-mingw32-gcc-posix" \
    AR="$arch-w64-mingw32-ar" "${libdeflate_flags[@]}" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
  # Under the name a GNU linker and CMake's search look for; the Makefile calls it a .lib for MSVC.
  install -D -m644 "$srcdir/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -D -m644 "$srcdir/libdeflate.h" "$prefix/include/libdeflate.h"
  echo "$stamp" >"$prefix/vantrix.stamp"
  rm -rf "$work"
  log "libdeflate for $arch: done in $((SECONDS - started)) s"
}

build_suite() {
  local arch=$1 dir
  case "$arch" in x86_64) dir=build-win64 ;; i686) dir=build-win32 ;; esac
  # A cache from another clone or another Qt is configured afresh.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "^CMAKE_HOME_DIRECTORY:INTERNAL=$repo\$" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  log "suite for $arch: $dir"
  local linux=""
  [ -x build/bin/vx-pack ] && linux=$repo/build
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$arch")" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$(qt_prefix "$arch");$(quazip_prefix "$arch");$(curl_prefix "$arch");$(zstd_prefix "$arch");$(libdeflate_prefix "$arch")" -DVX_WERROR=ON \
    -DVX_LINUX_BUILD="$linux" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  if [ $test = 1 ]; then
    (cd "$dir" && ctest --output-on-failure)
  fi
}

install_deps
[ $mode = deps ] && exit 0
mkdir -p "$cache"
for arch in "${arches[@]}"; do
  if [ $only_cached = 1 ] && ! qt_cached "$arch"; then
    log "Qt for $arch is not cached: the $arch programs are not built this time"
    continue
  fi
  build_qt "$arch"
  build_quazip "$arch"
  build_curl "$arch"
  build_zstd "$arch"
  build_libdeflate "$arch"
  [ $mode = libs ] || build_suite "$arch"
done
