#!/usr/bin/env bash
# Compiles every source file and each public header for 32-bit Windows with
# the mingw-w64 i686 compiler (posix threads: the win32-thread variant has no
# std::mutex), syntax only, and fails on the first file that does not compile.
# The dependency libraries' own headers come from Debian's -dev packages,
# copied into a staging folder, so mingw sees them but never glibc's headers.
# Skipped, with a message, when the compiler is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=${SKIFFLINE_MINGW_CXX:-i686-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "=== windows check skipped: $cxx not found (package g++-mingw-w64-i686) ==="
  exit 0
fi

# The -dev packages whose headers the sources include, with the pkg-config
# names that say which sub-folders go on the include path.
dev_packages=(libjsoncpp-dev libcurl4-openssl-dev libsqlite3-dev libzip-dev libpugixml-dev libssl-dev uuid-dev)
pc_modules=(jsoncpp libcurl sqlite3 libzip pugixml openssl uuid)

out=build-windows
stage=$out/include
rm -rf "$stage"
mkdir -p "$stage"
multiarch=$(gcc -print-multiarch 2>/dev/null || true)
roots=()
[ -n "$multiarch" ] && roots+=("/usr/include/$multiarch/")
roots+=("/usr/include/")

# Each header of the packages, at its path below the include root it lives in.
for package in "${dev_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "windows check: $package is not installed" >&2
    exit 1
  fi
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    for root in "${roots[@]}"; do
      case $file in
        "$root"*)
          mkdir -p "$stage/$(dirname "${file#"$root"}")"
          cp "$file" "$stage/${file#"$root"}"
          break ;;
      esac
    done
  done < <(dpkg -L "$package" | grep -E '\.(h|hpp)$')
done

# The packages' own include folders (such as jsoncpp/), mapped into the stage.
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX
  -D_WIN32_WINNT=0x0601 -DCURL_STATICLIB -isystem "$stage")
for dir in $(pkg-config --cflags-only-I "${pc_modules[@]}" | tr ' ' '\n' | sed -n 's/^-I//p'); do
  for root in "${roots[@]}"; do
    case $dir/ in
      "$root") break ;;
      "$root"*)
        flags+=(-isystem "$stage/${dir#"$root"}")
        break ;;
    esac
  done
done

# Every source, minus the POSIX implementations; each public header alone.
mapfile -t sources < <(find src -name '*.cpp' -not -path 'src/platform/os/posix/*' -not -path 'src/platform/crypto/openssl/*' | sort)
mapfile -t headers < <(find include -name '*.h' | sort)
logs=$out/logs
rm -rf "$logs"
mkdir -p "$logs"

compile() {  # file, then extra flags; the compiler's output kept beside the name
  local file=$1 log
  shift
  log=$logs/$(echo "$file" | tr '/' '_').log
  if "$cxx" "${flags[@]}" "$@" "$file" >"$log" 2>&1; then
    [ -s "$log" ] || rm -f "$log"  # warnings are shown at the end
  else
    echo "windows check: $file does not compile for Windows" >"$log.failed"
    cat "$log" >>"$log.failed"
    rm -f "$log"
  fi
}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
running=0
for file in "${sources[@]}"; do
  compile "$file" -Isrc -Iinclude &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
mkdir -p "$out/headers"
for header in "${headers[@]}"; do
  file=$out/headers/$(basename "$header" .h).cpp  # the header alone, as a host would include it
  echo "#include \"${header#include/}\"" >"$file"
  compile "$file" -Iinclude &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

find "$logs" -name '*.log' -exec cat {} +
failed=$(find "$logs" -name '*.failed' | sort)
if [ -n "$failed" ]; then
  for f in $failed; do cat "$f"; done
  echo "=== windows check failed: $(echo "$failed" | wc -l) file(s) ==="
  exit 1
fi
echo "=== windows check passed: ${#sources[@]} sources and ${#headers[@]} public headers compile for i686 Windows ==="
