#!/bin/sh
# Fails if a kernel object defines a global or weak code symbol other than
# a kernel entry point (tclvimbrae::kernels::<Set>Rows / <Set>Bytes): such a
# symbol, built with the file's instruction-set flags, could be picked by
# the linker for code built without them.
#   kernel-symbols.sh NM OBJECT...
# Exits 77 (skipped) when NM is not found.
nm=$1
shift
if ! command -v "$nm" >/dev/null 2>&1; then
  echo "SKIPPED: $nm is not found: the kernel objects' symbols cannot be listed"
  exit 77
fi
status=0
entry='^tclvimbrae::kernels::(Scalar|Popcnt|Sse2|Avx2|Avx512|Neon)(Rows|Bytes)\('
for object in "$@"; do
  listing=$("$nm" --defined-only -C "$object") || { echo "$nm failed on $object"; exit 1; }
  entries=0
  # BSD format: value, type letter, name (the rest of the line).
  while read -r value type name; do
    case $type in
      T|W|w|V|v|i|u)
        if printf '%s\n' "$name" | grep -Eq "$entry" && [ "$type" = T ]; then
          entries=$((entries + 1))
        else
          echo "$object: $type $name"
          status=1
        fi ;;
    esac
  done <<LISTING
$listing
LISTING
  if [ "$entries" -eq 0 ]; then
    echo "$object: no kernel entry point"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$# kernel objects: entry points only"
exit $status
