#!/usr/bin/env bash
# Operating-system headers (POSIX, Win32, libuuid) may be included only by the
# platform implementation folders src/platform/os/posix/ and src/platform/os/win32/,
# and by src/platform/crypto/win32/ (AES on the system's CNG).
# Every other file of src/ and include/ includes the C and C++ standard
# headers, the dependency libraries' headers and the project's own headers,
# and never one of the implementation folders' headers. Fails listing each
# offending line.
set -euo pipefail
cd "$(dirname "$0")/.."

standard='algorithm|any|array|atomic|bitset|cassert|cctype|cerrno|cfenv|cfloat|charconv|chrono|cinttypes|climits|clocale|cmath|codecvt|complex|condition_variable|csetjmp|csignal|cstdarg|cstddef|cstdint|cstdio|cstdlib|cstring|ctime|cuchar|cwchar|cwctype|deque|exception|execution|filesystem|forward_list|fstream|functional|future|initializer_list|iomanip|ios|iosfwd|iostream|istream|iterator|limits|list|locale|map|memory|memory_resource|mutex|new|numeric|optional|ostream|queue|random|ratio|regex|scoped_allocator|set|shared_mutex|sstream|stack|stdexcept|streambuf|string|string_view|system_error|thread|tuple|type_traits|typeindex|typeinfo|unordered_map|unordered_set|utility|valarray|variant|vector'
c_standard='(assert|ctype|errno|float|inttypes|limits|locale|math|setjmp|signal|stdarg|stddef|stdint|stdio|stdlib|string|time|uchar|wchar|wctype)\.h'
libraries='json/[a-z_]+\.h|sqlite3\.h|pugixml\.hpp|curl/[a-z]+\.h|zip\.h|openssl/[a-z0-9_]+\.h'
allowed="^($standard|$c_standard|$libraries)\$"

status=0
while IFS= read -r file; do
  case $file in src/platform/os/posix/* | src/platform/os/win32/* | src/platform/crypto/win32/*) continue ;; esac
  while IFS=: read -r line header; do
    if ! [[ $header =~ $allowed ]]; then
      echo "$file:$line: <$header> is an operating-system header: move the call into src/platform/os/posix and src/platform/os/win32"
      status=1
    fi
  done < <(awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*<[^>]*>/) {
      h = $0; sub(/^[ \t]*#[ \t]*include[ \t]*</, "", h); sub(/>.*/, "", h); print FNR ":" h }' "$file")
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/(os/posix|os/win32|crypto/win32)/' "$file"; then
    echo "$file: includes a platform implementation header; use the portable header of src/platform/"
    status=1
  fi
done < <(find src include -name '*.h' -o -name '*.hpp' -o -name '*.cpp' | sort)

if [ "$status" -ne 0 ]; then
  echo "=== include check failed ==="
  exit 1
fi
echo "=== include check passed: operating-system headers only in src/platform/os/posix, src/platform/os/win32 and src/platform/crypto/win32 ==="
