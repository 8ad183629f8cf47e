#!/bin/sh
# make check-leaks: tests/tools/leakcheck.tcl, which calls every command on
# valid and invalid input, first under valgrind (no invalid read or write,
# no use of undefined memory, no block definitely lost), then in a plain
# tclsh calling each case thousands of times (the process must not grow:
# leaked Tcl objects live in Tcl's pools, where valgrind cannot see them).
# Environment: BUILD (the build directory holding the package), TCLSH,
# VALGRIND, LEAK_ROUNDS, LEAK_REPEATS.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
: "${BUILD:=$here/../../build}"
: "${TCLSH:=tclsh}"
: "${VALGRIND:=valgrind}"
: "${LEAK_ROUNDS:=10}"
: "${LEAK_REPEATS:=4000}"
export TCLLIBPATH="$BUILD"
export TCLVIMBRAE_HEAPPROBE="$BUILD/heapprobe.so"
# Tcl frees what it can at exit, so that less of its own is left over.
export TCL_FINALIZE_ON_EXIT=1

log="$BUILD/leakcheck-valgrind.log"
echo "check-leaks: valgrind, $LEAK_ROUNDS rounds (log: $log)"
status=0
"$VALGRIND" --quiet --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --error-exitcode=99 --num-callers=40 --keep-debuginfo=yes \
  --log-file="$log" "$TCLSH" "$here/leakcheck.tcl" "$LEAK_ROUNDS" || status=$?
if [ "$status" -ne 0 ]; then
  cat "$log"
  echo "check-leaks: FAILED under valgrind (exit status $status)"
  exit 1
fi
if [ -s "$log" ]; then
  # --quiet leaves only errors in the log.
  cat "$log"
  echo "check-leaks: FAILED: valgrind reported errors"
  exit 1
fi

echo "check-leaks: growth, each case $LEAK_REPEATS times"
if ! "$TCLSH" "$here/leakcheck.tcl" 1 "$LEAK_REPEATS"; then
  echo "check-leaks: FAILED: a case makes the process grow"
  exit 1
fi
echo "check-leaks: passed"
