#!/bin/sh
# Every C++ source and header of the package, its tests, benchmarks and
# fuzzer laid out as .clang-format says: prints the files that are not and
# fails if any is. Skipped (exit 77) where clang-format is missing.
#   sh tests/tools/format.sh SOURCE_DIR [CLANG_FORMAT]
set -u
root=$1
tool=${2:-clang-format}
command -v "$tool" > /dev/null 2>&1 || { echo "format: no $tool here, not checked"; exit 77; }
cd "$root" || exit 1
bad=0
for f in $(find src tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -type f | sort); do
  if ! "$tool" --dry-run --Werror "$f" > /dev/null 2>&1; then
    echo "format: $f is not laid out as .clang-format says (clang-format -i $f)"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "format: every source file as .clang-format says"
exit $bad
