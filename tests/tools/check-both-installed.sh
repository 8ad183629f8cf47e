#!/bin/sh
# The Tcl 8 and the Tcl 9 build, installed into one prefix (make install
# PREFIX=...), share one tclvimbrae0.1/ folder, and its pkgIndex.tcl offers
# each interpreter the library it loads: tclsh8.6 and tclsh9.0 both load the
# package from there and compute the same.
#   sh tests/tools/check-both-installed.sh TCL8_BUILD TCL9_BUILD
# Environment: TCLSH8, TCLSH9.
set -eu
build8=$1
build9=$2
: "${TCLSH8:=tclsh8.6}"
: "${TCLSH9:=tclsh9.0}"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
make -s TCL=8 BUILD="$build8" install PREFIX="$prefix" > /dev/null
make -s TCL=9 BUILD="$build9" TCLSH="$TCLSH9" install PREFIX="$prefix" > /dev/null

script='
set version [package require tclvimbrae]
set file [file tail [lindex [package ifneeded tclvimbrae $version] end-1]]
set dir [file dirname [lindex [package ifneeded tclvimbrae $version] end-1]]
puts [list [info tclversion] $version $file [file tail $dir] [Ccode_Pairwise2 {ACD.E AGDKE .CDKQ}]]
'
status=0
check() {
  got=$(echo "$script" | TCLLIBPATH="$prefix/lib" "$1")
  if [ "$got" = "$2" ]; then
    echo "both-installed: $1 loads $(echo "$got" | cut -d' ' -f3)"
  else
    echo "both-installed: FAILED in $1: got {$got}, expected {$2}"
    status=1
  fi
}
matrix='{100.0 75.0 66.66666666666667 75.0 100.0 50.0 66.66666666666667 50.0 100.0}'
v8=$(echo 'puts [info tclversion]' | "$TCLSH8")
v9=$(echo 'puts [info tclversion]' | "$TCLSH9")
check "$TCLSH8" "$v8 0.1 libtclvimbrae0.1.so tclvimbrae0.1 $matrix"
check "$TCLSH9" "$v9 0.1 libtcl9tclvimbrae0.1.so tclvimbrae0.1 $matrix"
ls "$prefix/lib/tclvimbrae0.1"
exit $status
