# Regenerates the peer distance matrices in tests/data/peers/ that
# tests/peers.test compares ::tclvimbrae::distances with: quicktree's
# (with -kimura) and EMBOSS distmat's (uncorrected and
# corrected: Kimura's protein formula for proteins, Jukes-Cantor for
# nucleotides), each program run as it is installed (Debian: quicktree,
# emboss), on the real families of tests/data and examples/data.
#
#   tclsh tests/tools/peer_distances.tcl ?outdir?
#
# Each program gets the family as its own format wants it: quicktree
# Stockholm, distmat aligned FASTA with "-" gaps; both with the sequences
# as ::tclvimbrae::read reads them (gaps "-" and "." both as one gap,
# residues upper-cased), which is what the tests hand the package. The
# outputs are kept as the programs print them, with a file VERSIONS naming
# the programs' versions.
set here [file dirname [file normalize [info script]]]
set root [file dirname [file dirname $here]]
package require tclvimbrae
source [file join $root examples alignment.tcl]
set out [expr {$argc > 0 ? [lindex $argv 0] : [file join $root tests data peers]}]
file mkdir $out

# The families: name, file, and whether they are nucleotides.
set families [list \
    globins4 [file join $root examples data globins4.afa] 0 \
    PSE      [file join $root examples data PSE.afa]      1 \
    3box     [file join $root tests data 3box.afa]        1 \
    20aa     [file join $root tests data 20aa.afa]        0 \
    RRM_1    [file join $root tests data RRM_1.afa]       0 \
    fn3      [file join $root tests data fn3.afa]         0]

proc writeFile {path text} {
    set f [open $path w]
    puts -nonewline $f $text
    close $f
}

set work [file join $out .work]
file mkdir $work
foreach {family path nucleotides} $families {
    lassign [::tclvimbrae::read $path] names seqs
    # quicktree: Stockholm, one block, the names numbered so that none is
    # cut or taken for another.
    set sto "# STOCKHOLM 1.0\n"
    foreach s $seqs k [lsearch -all $seqs *] {append sto [format "s%03d %s\n" $k $s]}
    append sto "//\n"
    writeFile [file join $work $family.sto] $sto
    writeFile [file join $out $family.quicktree-kimura] \
        [exec quicktree -in a -out m -kimura [file join $work $family.sto]]\n
    # distmat: aligned FASTA with "-" gaps.
    set fasta ""
    foreach s $seqs k [lsearch -all $seqs *] {
        append fasta [format ">s%03d\n%s\n" $k [string map {. -} $s]]
    }
    writeFile [file join $work $family.fa] $fasta
    set corrected [expr {$nucleotides ? "jc" : "kimura"}]
    foreach {suffix method} [list {} 0 -$corrected [expr {$nucleotides ? 1 : 2}]] {
        exec distmat -sequence [file join $work $family.fa] -nucmethod $method \
            -protmethod $method -outfile [file join $out $family.distmat$suffix] -auto
    }
}
file delete -force $work
writeFile [file join $out VERSIONS] [join [list \
    "quicktree: [exec quicktree -v]" \
    "distmat: [lindex [split [exec distmat -version 2>@1] \n] 0]" \
    "made by tests/tools/peer_distances.tcl"] \n]\n
