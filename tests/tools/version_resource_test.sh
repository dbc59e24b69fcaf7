#!/usr/bin/env bash
# The Windows files carry a version resource a person and a host can read:
# file and product version from the project's, a description and the
# copyright (the resource's texts are UTF-16, as "strings -el" reads them).
# usage: version_resource_test.sh VERSION COPYRIGHT FILE...
VERSION=$1 COPYRIGHT=$2
shift 2
source "$(dirname "$0")/lib.sh"
for file in "$@"; do
  OUT=$(strings -el "$file") || fail "cannot read $file"
  for text in VS_VERSION_INFO FileVersion ProductVersion FileDescription LegalCopyright "$VERSION" "$COPYRIGHT" \
    "$(basename "$file")"; do
    grep -qxF -- "$text" <<<"$OUT" || fail "$file: its version resource lacks \"$text\""
  done
done
echo "PASS"
