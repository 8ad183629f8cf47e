# Prints the effective number of sequences of an alignment (aligned FASTA,
# Stockholm, Clustal or PHYLIP, read by ::tclvimbrae::read) under each of
# the weightings of ::tclvimbrae::weights: the sum of the weights, which
# counts a family of near copies as about one sequence.
#   tclsh effective_number.tcl ?-measure aligned|shorter? ?-identity f?
#       ?-cluster f? ?alignment?
# The default is the PSE alignment kept beside this script.
#
# The weightings, a line each:
#   identity  1 / (1 + the sequence's neighbours at identity -identity, 0.8)
#   cluster   1 / (the size of its single-linkage cluster at -cluster, 0.62)
#   henikoff  Henikoff's position-based weights (no threshold, no measure),
#             which are scaled to sum to the number of sequences: their line
#             shows that number (0 when no column has a residue), as they
#             tell how the sequences share it, not how much of it there is
# The identity of two sequences is identical residues / aligned positions
# (-measure aligned, the default) or / the shorter sequence's residues
# (-measure shorter); the first line names it.

package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here cli.tcl]

cli::main {
    set opts [cli::parse $argv "Prints the effective number of sequences of an\
        alignment (aligned FASTA, Stockholm, Clustal or PHYLIP): the sum of its\
        sequences' weights, 1 / (1 + neighbours) (identity), 1 / cluster size\
        (cluster) or Henikoff's position-based weights (henikoff)." [list \
        [lindex [cli::distanceOptions] 0] \
        {-identity f {number 0 1} 0.8 "the least identity of two neighbours, for identity"} \
        {-cluster f {number 0 1} 0.62 "the least identity of a single-linkage step, for cluster"} \
        [list alignment alignment {file} [file join $here data PSE.afa] "the alignment file"]]]
    dict with opts {}
    lassign [::tclvimbrae::read $alignment] names seqs
    set n [llength $seqs]
    puts "Effective number of sequences of [file tail $alignment], $n in all\
        ([cli::measureText $measure])"
    foreach {method min text} [list \
            identity $identity "1 / (1 + neighbours at identity $identity)" \
            cluster $cluster "1 / single-linkage cluster size at identity $cluster" \
            henikoff 0 "Henikoff's position-based weights"] {
        set sum 0.0
        foreach w [::tclvimbrae::weights -method $method -min $min -measure $measure $seqs] {
            set sum [expr {$sum + $w}]
        }
        puts [format "%-9s %9.2f  %s" $method $sum $text]
    }
}
