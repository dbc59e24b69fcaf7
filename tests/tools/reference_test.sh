#!/usr/bin/env bash
# docs/reference.md against the public headers: every slot of IChannelProxy
# and of IChannelNotifyHandler has its section, under its slot number, in
# slot order, and the reference names no slot the headers lack.
# usage: reference_test.sh SOURCE_DIR
SOURCE=$1
source "$SOURCE/tests/tools/lib.sh"
reference=$SOURCE/docs/reference.md

# The virtual functions of a class, one name a line, in declaration (slot) order.
slots() {
  sed -n "/^class $1 {/,/^};/p" "$2" | tr '\n' ' ' | grep -o 'virtual [^;]*;' |
    sed 's/(.*//' | awk '{print $NF}'
}
# The "### Slot N: `Name`" headings of a section of the reference, as "N Name".
documented() {
  sed -n "/^## $1\$/,/^## /p" "$reference" | sed -n 's/^### Slot \([0-9]*\): `\([A-Za-z]*\)`.*/\1 \2/p'
}

check() {
  local class=$1 header=$2 want got
  want=$(slots "$class" "$header" | awk '{print NR - 1, $0}')
  [ -n "$want" ] || fail "no slots read from $header"
  got=$(documented "$class")
  while read -r line; do
    grep -qxF "$line" <<<"$got" || fail "$class slot ${line% *} (${line#* }) is missing from docs/reference.md"
  done <<<"$want"
  [ "$got" = "$want" ] || fail "$class: the reference's slots are not the header's, in its order:
$(diff <(echo "$want") <(echo "$got"))"
}

# The slot comments of IChannelProxy.h count with the declarations, so a slot read here is the host's slot.
numbered=$(grep -o '// [0-9]*$' "$SOURCE/include/skiffline/IChannelProxy.h" | awk '{print $2}' | tr '\n' ' ')
[ "$numbered" = "$(seq -s ' ' 0 38) " ] || fail "IChannelProxy.h slot comments are not 0 to 38: $numbered"
[ "$(slots IChannelProxy "$SOURCE/include/skiffline/IChannelProxy.h" | wc -l)" -eq 39 ] || fail "not 39 slots read"

check IChannelProxy "$SOURCE/include/skiffline/IChannelProxy.h"
check IChannelNotifyHandler "$SOURCE/include/skiffline/IChannelNotifyHandler.h"
# The two diagrams the reference promises.
[ "$(grep -c '^```mermaid$' "$reference")" -ge 2 ] || fail "the cycle and receipt diagrams are missing"
grep -q '^## proxy.ini$' "$reference" || fail "the proxy.ini format is missing"
echo "PASS"
