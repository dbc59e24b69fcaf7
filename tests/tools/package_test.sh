#!/usr/bin/env bash
# The installed tree: its layout, find_package(Skiffline) with the version
# check, pkg-config, and the project configured under add_subdirectory.
# usage: package_test.sh BUILD_DIR SOURCE_DIR SANITIZED(0|1)
BUILD=$1 SOURCE=$2 SANITIZED=$3
source "$SOURCE/tests/tools/lib.sh"
prefix=$WORK/prefix
export SKIFFLINE_SYSTEM_ROOT=$WORK/root/
run 0 cmake --install "$BUILD" --prefix "$prefix"
for f in lib/skiffline/libskiffline.so lib/skiffline/channel/channel.xml lib/skiffline/channel/WebAPI.xml \
  lib/skiffline/config/BusinessType.xml lib/skiffline/data/content.db lib/skiffline/Deamon.ini \
  include/skiffline/IChannelProxy.h bin/skiffline-host bin/skiffline-sim bin/skiffline-proxypass \
  share/skiffline/scenarios/demo/scenario.json lib/cmake/Skiffline/SkifflineConfig.cmake \
  lib/cmake/Skiffline/SkifflineConfigVersion.cmake lib/pkgconfig/skiffline.pc share/doc/Skiffline/LICENSE \
  share/doc/Skiffline/README.md share/doc/Skiffline/host.md share/doc/Skiffline/reference.md share/doc/Skiffline/examples/minimal_host.cpp \
  share/doc/Skiffline/examples/CMakeLists.txt share/man/man1/skiffline-host.1 share/man/man1/skiffline-sim.1 \
  share/man/man1/skiffline-proxypass.1 share/bash-completion/completions/skiffline-host \
  share/skiffline/scenarios/refuse-token/scenario.json; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
grep -q "examples/" "$prefix/share/doc/Skiffline/README.md" || fail "the installed README does not point to examples/"

# Each man page is the tool's --help, its headings made sections, and renders.
for tool in skiffline-host skiffline-sim skiffline-proxypass; do
  page=$prefix/share/man/man1/$tool.1
  while IFS= read -r line; do
    if [[ $line =~ ^([A-Z][A-Za-z\ ]*):$ ]]; then
      grep -qx "\.SH ${BASH_REMATCH[1]^^}" "$page" || fail "$tool.1 lacks the section ${BASH_REMATCH[1]^^}"
      continue
    fi
    line=${line#usage: }
    line=${line#       }
    grep -qF -- "$(sed 's/\\/\\e/g' <<<"$line")" "$page" || fail "$tool.1 lacks the help line: $line"
  done < <("$prefix/bin/$tool" --help)
  if command -v man >/dev/null; then
    run 0 man -l "$page"; has "${tool^^}(1)"
  fi
  run 0 "$prefix/bin/$tool" --help; has "usage: $tool"
  run 0 "$prefix/bin/$tool" --version; has "$tool 0."
done
# The host's page is written for people: every section a reader looks for, every variable it reads.
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
  grep -qx "\.SH $section" "$prefix/share/man/man1/skiffline-host.1" || fail "skiffline-host.1 has no $section"
done
for variable in $(grep -rhoE 'SKIFFLINE_[A-Z_]+' "$SOURCE/tools/host" "$SOURCE/src" --include=*.cpp | sort -u); do
  case $variable in SKIFFLINE_VERSION | SKIFFLINE_EXPORT | SKIFFLINE_HOST_*) continue ;; esac
  grep -qF -- "$variable" "$prefix/share/man/man1/skiffline-host.1" || fail "skiffline-host.1 does not name $variable"
done

# Per-command help, and a near name for a mistyped command.
run 0 "$prefix/bin/skiffline-host" help receipt; has "usage: skiffline-host [options] receipt MSGID"; has "--type N"
run 0 "$prefix/bin/skiffline-host" upload --help; has "Options of upload:"; has "--rule N"
run 2 "$prefix/bin/skiffline-host" dcotor; has "unknown command dcotor (did you mean doctor?)"

# Completion of commands and options, read from the installed host's help, and of
# message ids from the user's database (the installed module makes it from its template).
mkdir -p "$WORK/root"
database=$("$prefix/bin/skiffline-host" --user u --json info | grep -o '"database":"[^"]*"' | cut -d'"' -f4)
[ -e "$database" ] || fail "no database for the completion: $database"
sqlite3 "$database" "INSERT INTO CONTENT_MSG (ID, ACTIVITY_ID, ORIGIN, VALID_STATE, READ_STATE, HANDLE_STATE) VALUES (41, 1, 0, 1, '0', 0), (47, 2, 0, 1, '0', 0)" ||
  fail "could not store activities for the completion"
OUT=$(PATH=$prefix/bin:$PATH bash -c "
  source '$prefix/share/bash-completion/completions/skiffline-host'
  COMP_WORDS=(skiffline-host do); COMP_CWORD=1; _skiffline_host; echo \"commands: \${COMPREPLY[*]}\"
  COMP_WORDS=(skiffline-host --module-dir /tmp --js); COMP_CWORD=3; _skiffline_host; echo \"options: \${COMPREPLY[*]}\"
  COMP_WORDS=(skiffline-host --user u s); COMP_CWORD=3; _skiffline_host; echo \"after a value: \${COMPREPLY[*]}\"
  COMP_WORDS=(skiffline-host upload --); COMP_CWORD=2; _skiffline_host; echo \"upload options: \${COMPREPLY[*]}\"
  COMP_WORDS=(skiffline-host --user u show 4); COMP_CWORD=4; _skiffline_host; echo \"ids: \${COMPREPLY[*]}\"
  COMP_WORDS=(skiffline-host help re); COMP_CWORD=2; _skiffline_host; echo \"help of: \${COMPREPLY[*]}\"
")
has "commands: download doctor"; has "options: --json"; has "after a value: sync show sms"
has "upload options: "; OPTS=$(grep "upload options" <<<"$OUT")
grep -q -- "--form" <<<"$OPTS" && grep -q -- "--rule" <<<"$OPTS" && grep -q -- "--json" <<<"$OPTS" &&
  ! grep -q -- "--main-page" <<<"$OPTS" || fail "not upload's own options: $OPTS"
has "ids: 41 47"; has "help of: receipt read"

# The installed example builds against the installed package.
run 0 cmake -S "$prefix/share/doc/Skiffline/examples" -B "$WORK/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
run 0 cmake --build "$WORK/example"
[ -z "$(find "$prefix" -name proxy.key)" ] || fail "a proxy key was installed"
# The installed tools find the installed module folder and scenario on their own:
# the host its library, the encoder the proxy key in the module's channel/ (never bin/channel/).
run 0 env -u SKIFFLINE_MODULE_DIR "$prefix/bin/skiffline-host" --json info; has "\"moduleDir\":\"$prefix/lib/skiffline/\""
run 0 env -u SKIFFLINE_MODULE_DIR "$prefix/bin/skiffline-host" --version; has "module $prefix/lib/skiffline/libskiffline.so: 0."
OUT=$(echo secret | env -u SKIFFLINE_MODULE_DIR -u SKIFFLINE_PROXY_KEY "$prefix/bin/skiffline-proxypass" 2>&1)
has "(module folder $prefix/lib/skiffline/)"
printf 'K3y-of-16-chars!' >"$prefix/lib/skiffline/channel/proxy.key"
OUT=$(echo secret | env -u SKIFFLINE_MODULE_DIR -u SKIFFLINE_PROXY_KEY "$prefix/bin/skiffline-proxypass" 2>&1) ||
  fail "the installed encoder did not find the installed module's key: $OUT"
rm "$prefix/lib/skiffline/channel/proxy.key"
# A host program deployed into a module folder loads the module beside it.
cp -r "$prefix/lib/skiffline" "$WORK/deployed" && cp "$prefix/bin/skiffline-host" "$WORK/deployed/"
run 0 env -u SKIFFLINE_MODULE_DIR "$WORK/deployed/skiffline-host" --json info; has "\"moduleDir\":\"$WORK/deployed/\""
consumer_args=()
[ "$SANITIZED" = 1 ] && consumer_args=(built-only only)

# find_package, with the version file refusing a newer request.
run 0 cmake -S "$SOURCE/tests/tools/consumer" -B "$WORK/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
run 0 cmake --build "$WORK/consumer"
run 0 "$WORK/consumer/consumer" "$prefix/lib/skiffline/libskiffline.so" "${consumer_args[@]}"
mkdir -p "$WORK/newer"
sed 's/find_package(Skiffline 0.1 REQUIRED)/find_package(Skiffline 99 REQUIRED)/' \
  "$SOURCE/tests/tools/consumer/CMakeLists.txt" >"$WORK/newer/CMakeLists.txt"
cp "$SOURCE/tests/tools/consumer/main.cpp" "$WORK/newer/"
run 1 cmake -S "$WORK/newer" -B "$WORK/newer/build" -DCMAKE_PREFIX_PATH="$prefix"; has "version"

# pkg-config, also from a copy of the tree elsewhere (the .pc names its prefix relative to itself).
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
run 0 pkg-config --cflags skiffline; has "-I$prefix/lib/pkgconfig/../../include"
run 0 pkg-config --variable=moduledir skiffline; has "$prefix/lib/pkgconfig/../../lib/skiffline"
cp -r "$prefix" "$WORK/moved"
run 0 env PKG_CONFIG_PATH="$WORK/moved/lib/pkgconfig" pkg-config --cflags skiffline; has "-I$WORK/moved/lib/pkgconfig/../../include"
[ -e "$WORK/moved/lib/pkgconfig/../../include/skiffline/IChannelProxy.h" ] || fail "the moved .pc points nowhere"
run 0 sh -c "g++ -o '$WORK/pc-consumer' -DMODULE_LIBRARY='\"x\"' '$SOURCE/tests/tools/consumer/main.cpp' \$(pkg-config --cflags --libs skiffline)"
run 0 "$WORK/pc-consumer" "$prefix/lib/skiffline/libskiffline.so" "${consumer_args[@]}"

# The project configures as part of another one.
mkdir -p "$WORK/outer"
cat >"$WORK/outer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Outer LANGUAGES C CXX)
add_subdirectory("$SOURCE" skiffline)
if(NOT TARGET Skiffline::headers OR NOT TARGET skiffline)
  message(FATAL_ERROR "targets missing")
endif()
CMAKE
run 0 cmake -S "$WORK/outer" -B "$WORK/outer/build" -G Ninja

# Uninstalling removes what was installed, and the project's folders with it.
run 0 cmake -P "$BUILD/cmake_uninstall.cmake"
left=$(find "$prefix" -type f)
[ -z "$left" ] || fail "left after uninstalling: $left"
[ ! -e "$prefix/lib/skiffline" ] && [ ! -e "$prefix/share/doc/Skiffline" ] || fail "project folders left after uninstalling"
echo "PASS"
