#!/bin/sh
# layers.sh must see into the core's sub-folders: a copy of the source's
# floors with a Tcl include planted in a core sub-folder, or a core folder
# it cannot read, has to fail it, while the copy as it is passes.
#   sh tests/tools/layers-planted.sh SOURCE_DIR
set -u
here=$(dirname "$0")
work=$(mktemp -d) || exit 1
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/src"
cp -R "$1/src/core" "$1/src/kernels" "$1/src/tcl" "$work/src/"
sh "$here/layers.sh" "$work" > /dev/null || { echo "the copy as it is fails layers.sh"; exit 1; }
deepest=$(find "$work/src/core" -mindepth 1 -type d | head -n 1)
[ -n "$deepest" ] || { echo "src/core has no sub-folder to plant in"; exit 1; }
printf '#include <tcl.h>\n' > "$deepest/planted.h"
if sh "$here/layers.sh" "$work" > "$work/out" 2>&1; then
  echo "layers.sh passed a Tcl include in ${deepest#$work/}"
  exit 1
fi
grep -q "planted.h" "$work/out" || { echo "layers.sh failed without naming planted.h:"; cat "$work/out"; exit 1; }
rm "$deepest/planted.h"
echo "layers.sh fails on a Tcl include in ${deepest#$work/}"
