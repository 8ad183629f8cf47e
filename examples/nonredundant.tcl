# Keeps a representative subset of an alignment (aligned FASTA, Stockholm,
# Clustal or PHYLIP, read by ::tclvimbrae::read) in which no two sequences
# are more than a given percent identical, and prints what it kept.
#   tclsh nonredundant.tcl ?-max percent? ?alignment?
# The default is at most 40% identity, on the fibronectin type III domains
# kept beside this script.
#
# The identity of two sequences is the share of the shorter sequence's
# residues that are identical to the other sequence at the same column (the
# identity fraction of Ccode_Pairwise), in percent. The choice is greedy:
# sequences are taken longest first, by residue count (input order among
# equals), and each is kept unless it is more than the threshold identical
# to a sequence already kept. A sequence with no residues is identical to
# none: it is kept, and reported.

package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here cli.tcl]
source [file join $here alignment.tcl]

cli::main {
    set opts [cli::parse $argv "Keeps a subset of an alignment (aligned FASTA,\
        Stockholm, Clustal or PHYLIP) in which no two sequences are more than -max\
        percent identical, longest sequences first." [list \
        {-max percent {number 0 100} 40 "the highest identity of two kept sequences"} \
        [list alignment alignment {file} [file join $here data fn3.afa] \
            "the alignment file"]]]
    set threshold [dict get $opts max]
    set path [dict get $opts alignment]
    lassign [::tclvimbrae::read $path] names seqs
    set n [llength $seqs]

    # One record {fraction countA countB ratio} per ordered pair, row by row.
    set table [Ccode_Pairwise $seqs]

    set order {}
    for {set i 0} {$i < $n} {incr i} {
        set residues [lindex $table [expr {$i * $n + $i}] 1]
        if {$residues == 0} {
            puts stderr "[cli::program]: [lindex $names $i] has no residues (identical to\
                none, so kept)"
        }
        lappend order [list $i $residues]
    }
    set kept {}
    foreach entry [lsort -integer -decreasing -index 1 $order] {
        set i [lindex $entry 0]
        set redundant 0
        foreach k $kept {
            if {100.0 * [lindex $table [expr {$i * $n + $k}] 0] > $threshold} {
                set redundant 1
                break
            }
        }
        if {!$redundant} {lappend kept $i}
    }

    puts "Kept [llength $kept] of [quantity $n sequence] of [file tail $path],\
        no two more than $threshold% identical"
    puts [format "%5s  %8s  %s" "#" residues name]
    foreach i [lsort -integer $kept] {
        puts [format "%5d  %8d  %s" [expr {$i + 1}] \
            [lindex $table [expr {$i * $n + $i}] 1] [lindex $names $i]]
    }
}
