#!/bin/sh
# Regenerates tests/data/formats/: real Pfam families in aligned FASTA,
# each written again in the other formats by two writers independent of
# this package, for tests/read.test to read back.
#
#   sh tests/tools/make-format-fixtures.sh [DATA_DIR]
#
# DATA_DIR holds the families' aligned FASTA files (default: the project's
# shared data, ../shared/data beside the source tree). Of each family, the
# first 30 sequences whose names differ in their first 10 characters are
# kept (FAMILY.afa), so that strict PHYLIP, which cuts names to 10
# characters, keeps them apart. Then:
#   EMBOSS seqret:    FAMILY.emboss.aln (Clustal, "aln"),
#                     FAMILY.emboss.phy (PHYLIP interleaved, "phylip"),
#                     FAMILY.emboss-sequential.phy ("phylipnon")
#   Biopython AlignIO: FAMILY.biopython.sto (Stockholm), .aln (Clustal),
#                     .phy (PHYLIP strict interleaved),
#                     -sequential.phy (strict sequential),
#                     -relaxed.phy (relaxed names, interleaved)
# EMBOSS 6.6 writes no Stockholm. Biopython refuses "." in PHYLIP, so its
# PHYLIP files are written from the sequences with "." made "-".
# Needs: seqret (Debian: emboss), python3 with Bio (python3-biopython).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
data=${1:-$source_dir/../shared/data}
out=$source_dir/tests/data/formats
families="globins4 20aa 3box PSE RRM_1 fn3"

command -v seqret > /dev/null || { echo "needs seqret (apt-get install emboss)" >&2; exit 1; }
python=
for p in python3 /usr/bin/python3; do
  if "$p" -c 'import Bio' 2> /dev/null; then python=$p; break; fi
done
[ -n "$python" ] || { echo "needs python3 with Biopython (apt-get install python3-biopython)" >&2; exit 1; }

mkdir -p "$out"
for family in $families; do
  [ -f "$data/$family.afa" ] || { echo "no $data/$family.afa" >&2; exit 1; }
  # The first 30 records whose names (first words) differ in their first
  # 10 characters, each as it stands in the source.
  awk '
    /^>/ { name = substr($1, 2); key = substr(name, 1, 10)
           keep = (kept < 30 && !(key in seen)); if (keep) { seen[key] = 1; kept++ } }
    keep { print }
  ' "$data/$family.afa" > "$out/$family.afa"

  seqret -auto -sequence "$out/$family.afa" -sformat fasta -osformat aln \
    -outseq "$out/$family.emboss.aln"
  seqret -auto -sequence "$out/$family.afa" -sformat fasta -osformat phylip \
    -outseq "$out/$family.emboss.phy"
  seqret -auto -sequence "$out/$family.afa" -sformat fasta -osformat phylipnon \
    -outseq "$out/$family.emboss-sequential.phy"

  "$python" - "$out/$family" << 'EOF'
import sys
from Bio import AlignIO
from Bio.Seq import Seq
base = sys.argv[1]
alignment = AlignIO.read(base + ".afa", "fasta")
AlignIO.write(alignment, base + ".biopython.sto", "stockholm")
AlignIO.write(alignment, base + ".biopython.aln", "clustal")
for record in alignment:
    record.seq = Seq(str(record.seq).replace(".", "-"))
AlignIO.write(alignment, base + ".biopython.phy", "phylip")
AlignIO.write(alignment, base + ".biopython-sequential.phy", "phylip-sequential")
AlignIO.write(alignment, base + ".biopython-relaxed.phy", "phylip-relaxed")
EOF
done
du -sh "$out"
