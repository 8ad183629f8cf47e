#!/bin/sh
# The source's floors and the one way its includes run: src/tcl/ may
# include src/core/ and src/kernels/, src/core/ may include src/kernels/,
# and src/kernels/ includes neither. No file under src/core/ or
# src/kernels/ (their sub-folders included) includes a Tcl header, so the
# core builds and is tested without Tcl. Prints each include that breaks
# this, and fails if any does or if a folder cannot be read.
#   sh tests/tools/layers.sh SOURCE_DIR
set -u
src=$1/src
bad=0
check() {  # folder, pattern of what it may not include, why
  if [ ! -d "$src/$1" ]; then
    echo "src/$1 is missing"
    bad=1
    return
  fi
  # grep -r reads every sub-folder; it exits 2 when it cannot read one.
  found=$(grep -rn -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($2)" "$src/$1")
  status=$?
  if [ $status -gt 1 ]; then
    echo "src/$1: grep could not read every file (exit $status)"
    bad=1
  fi
  if [ -n "$found" ]; then
    echo "$found" | sed "s|^$src/|src/|; s|\$|   ($3)|"
    bad=1
  fi
}
check core 'tcl\.h|tclDecls|tclPlatDecls|tcl/' "the core includes no Tcl header and nothing of the Tcl layer"
check kernels 'tcl\.h|tclDecls|tcl/|core/' "the kernels see only their own headers"
[ -d "$src/tcl" ] || { echo "src/tcl is missing"; bad=1; }
if [ $bad -eq 0 ]; then echo "layers: tcl -> core -> kernels, no Tcl header below src/tcl"; fi
exit $bad
