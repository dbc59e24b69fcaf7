#!/usr/bin/env bash
# Cross-builds the static 32-bit Windows libraries Skiffline.dll links, from
# Debian 12's own source packages, with mingw-w64 (posix threads):
# zlib, SQLite (the amalgamation made from Debian's source with tclsh),
# JsonCpp, pugixml, libzip (Windows crypto; no bzip2, lzma, zstd), libcurl
# (Schannel, zlib; HTTP only, no LDAP/IDN/ssh/psl) and googletest, plus
# cpp-httplib's header for the tests' loopback servers.
#
# The prefix is $SKIFFLINE_WINDOWS_DEPS, else build-windows/deps. Its file
# "stamp" lists the versions and flags it was built with; a run that finds
# the same stamp returns at once. A new prefix is built beside the old one
# and swapped in whole, so a reader never sees half a prefix.
#
# locales gives the Chinese locale the code page 936 tests run Wine in
# (cmake/wine-run.sh). Installs what it needs when root (through sudo
# otherwise); with SKIFFLINE_NO_INSTALL=1 it only says what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

prefix=${SKIFFLINE_WINDOWS_DEPS:-$root/build-windows/deps}
# A machine-wide cache (/var/cache/...) is made once, owned by whoever builds it.
if ! mkdir -p "$(dirname "$prefix")" 2>/dev/null; then
  [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 &&
    sudo mkdir -p "$(dirname "$prefix")" && sudo chown "$(id -u):$(id -g)" "$(dirname "$prefix")" ||
    { echo "windows-deps.sh: cannot make $(dirname "$prefix")" >&2; exit 1; }
fi
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")

# Debian 12's versions (source package=version). A version the archive no
# longer carries (a later point release replaced it) is replaced by the
# newest one with a warning; the stamp records what was really built.
# zlib's +deb12u1 (a fix to minizip, which is not built) is listed by the
# security archive, whose mirror does not carry its source.
sources=(
  "zlib=1:1.2.13.dfsg-1"
  "sqlite3=3.40.1-2+deb12u2"
  "libjsoncpp=1.9.5-4"
  "pugixml=1.13-0.2"
  "libzip=1.7.3-1"
  "curl=7.88.1-10+deb12u15"
  "cpp-httplib=0.11.4+ds-1+deb12u1"
)
# Bump when the way a library is built changes.
recipe=4
cflags="-O2 -g0"
host=i686-w64-mingw32
packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix tcl dpkg-dev googletest cmake ninja-build make
  wine wine32:i386 locales)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

ensure_tools() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  local need_src=0
  grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/ || need_src=1
  local need_i386=0
  dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
  [ ${#missing[@]} -eq 0 ] && [ $need_src = 0 ] && [ $need_i386 = 0 ] && return 0
  if [ "${SKIFFLINE_NO_INSTALL:-0}" = 1 ]; then
    echo "SKIFFLINE_NO_INSTALL=1: not installing." >&2
    [ $need_i386 = 1 ] && echo "Missing: the i386 architecture (dpkg --add-architecture i386)" >&2
    [ $need_src = 1 ] && echo "Missing: a deb-src entry for bookworm in /etc/apt/sources.list.d/" >&2
    [ ${#missing[@]} -gt 0 ] && echo "Missing Debian packages: ${missing[*]}" >&2
    return 0
  fi
  if [ ${#sudo_cmd[@]} -gt 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "windows-deps.sh: not root and no sudo; missing: ${missing[*]} (deb-src $need_src, i386 $need_i386)" >&2
    return 1
  fi
  [ $need_i386 = 1 ] && "${sudo_cmd[@]}" dpkg --add-architecture i386
  if [ $need_src = 1 ]; then
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/skiffline-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  echo "Installing for the Windows build: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  [ ${#missing[@]} -gt 0 ] && DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
  return 0
}

# The version apt would fetch for a pin: the pin itself when the archive has it.
resolve_version() {
  local name=$1 want=$2 have
  have=$(apt-cache showsrc "$name" 2>/dev/null | awk '/^Version:/{print $2}')
  if grep -qxF "$want" <<<"$have"; then echo "$want"; return; fi
  local newest
  newest=$(sort -V <<<"$have" | tail -1)
  [ -n "$newest" ] || { echo "windows-deps.sh: no source package $name (is there a deb-src entry?)" >&2; return 1; }
  echo "windows-deps.sh: warning: $name $want is no longer in the archive; using $newest" >&2
  echo "$newest"
}

ensure_tools || exit 1

compiler_version=$($host-g++-posix -dumpversion 2>/dev/null || echo none)
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)
stamp_text() {
  echo "recipe $recipe"
  echo "compiler $host-g++-posix $compiler_version"
  echo "cflags $cflags"
  printf '%s\n' "${resolved[@]}"
  echo "googletest=$gtest_version"
}

resolved=()
for s in "${sources[@]}"; do
  v=$(resolve_version "${s%%=*}" "${s#*=}") || exit 1
  resolved+=("${s%%=*}=$v")
done
if [ -f "$prefix/stamp" ] && [ "$(cat "$prefix/stamp")" = "$(stamp_text)" ]; then
  echo "windows-deps.sh: $prefix is up to date"
  exit 0
fi

jobs=$(nproc)
stage=$prefix.new.$$
work=$(mktemp -d "${TMPDIR:-/tmp}/skiffline-windeps.XXXXXX")
trap 'rm -rf "$work" "$stage"' EXIT
mkdir -p "$stage/lib" "$stage/include"
echo "windows-deps.sh: building into $prefix (work $work, $jobs jobs)"
start=$SECONDS

export CFLAGS="$cflags" CXXFLAGS="$cflags"
toolchain=$root/cmake/mingw-i686.cmake
cmake_cross() {  # source dir, build dir, options...
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSKIFFLINE_WINDOWS_DEPS="$stage" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS_RELEASE="" -DCMAKE_CXX_FLAGS_RELEASE="" "$@" >"$bld.log" 2>&1 &&
    cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 &&
    cmake --install "$bld" >>"$bld.log" 2>&1 || { tail -40 "$bld.log" >&2; return 1; }
}
fetch() {  # source package name -> prints the unpacked folder
  local name=$1 v
  for s in "${resolved[@]}"; do [ "${s%%=*}" = "$name" ] && v=${s#*=}; done
  (cd "$work" && apt-get source -qq "$name=$v" >/dev/null 2>&1) || {
    echo "windows-deps.sh: apt-get source $name=$v failed" >&2; return 1; }
  find "$work" -maxdepth 1 -mindepth 1 -type d -name "${2:-$name}-*" | head -1
}

build_zlib() {
  local src; src=$(fetch zlib)
  # Debian's source has no Windows makefile; the library is these files.
  local f objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
    trees uncompr zutil; do
    $host-gcc-posix $cflags -c "$src/$f.c" -o "$work/z-$f.o" & objs+=("$work/z-$f.o")
  done
  wait
  $host-ar rcs "$stage/lib/libz.a" "${objs[@]}"
  cp "$src/zlib.h" "$src/zconf.h" "$stage/include/"
}

build_sqlite() {
  local src; src=$(fetch sqlite3 sqlite3)
  mkdir -p "$work/sqlite-host"
  (cd "$work/sqlite-host" && "$src/configure" >/dev/null && make -j "$jobs" sqlite3.c >/dev/null) >"$work/sqlite.log" 2>&1 ||
    { tail -20 "$work/sqlite.log" >&2; return 1; }
  # The module's wrapper and the tests' own reads share one library built like Debian's.
  $host-gcc-posix $cflags -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_RTREE -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_UNLOCK_NOTIFY \
    -DSQLITE_OMIT_LOAD_EXTENSION -c "$work/sqlite-host/sqlite3.c" -o "$work/sqlite3.o"
  $host-ar rcs "$stage/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$work/sqlite-host/sqlite3.h" "$src/src/sqlite3ext.h" "$stage/include/" 2>/dev/null ||
    cp "$work/sqlite-host/sqlite3.h" "$stage/include/"
}

build_jsoncpp() {
  local src; src=$(fetch libjsoncpp libjsoncpp)
  cmake_cross "$src" "$work/jsoncpp" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_CMAKE_PACKAGE=ON -DBUILD_STATIC_LIBS=ON \
    -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_EXAMPLE=OFF || return 1
  # Its package file defines JsonCpp::JsonCpp again when found twice (fixed in later versions).
  sed -i 's/^if (TARGET jsoncpp_static)$/if (TARGET JsonCpp::JsonCpp)\nelseif (TARGET jsoncpp_static)/' \
    "$stage/lib/cmake/jsoncpp/jsoncpp-namespaced-targets.cmake"
}

build_pugixml() {
  local src; src=$(fetch pugixml)
  cmake_cross "$src" "$work/pugixml" -DPUGIXML_BUILD_TESTS=OFF
}

build_libzip() {
  local src; src=$(fetch libzip)
  cmake_cross "$src" "$work/libzip" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include"
}

build_curl() {
  local src; src=$(fetch curl)
  cmake_cross "$src" "$work/curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON \
    -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include" \
    -DCURL_DISABLE_LDAP=ON -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF \
    -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none -DENABLE_UNICODE=ON
}

build_gtest() {
  cmake_cross /usr/src/googletest "$work/googletest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

build_httplib() {
  local src; src=$(fetch cpp-httplib)
  cp "$src/httplib.h" "$stage/include/"
}

for lib in zlib sqlite jsoncpp pugixml libzip curl gtest httplib; do
  t=$SECONDS
  build_$lib || { echo "windows-deps.sh: $lib failed" >&2; exit 1; }
  echo "  $lib: $((SECONDS - t)) s"
done
stamp_text >"$stage/stamp"

# Swap the new prefix in; the old one is removed only after.
if [ -e "$prefix" ]; then
  mv "$prefix" "$prefix.old.$$"
  mv "$stage" "$prefix"
  rm -rf "$prefix.old.$$"
else
  mv "$stage" "$prefix"
fi
echo "windows-deps.sh: $prefix built in $((SECONDS - start)) s ($(du -sh "$prefix" | cut -f1))"
