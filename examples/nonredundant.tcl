# Keeps a representative subset of an alignment (aligned FASTA, Stockholm,
# Clustal or PHYLIP, read by ::tclvimbrae::read) in which no two sequences
# are more than a given percent identical, and prints what it kept.
#   tclsh nonredundant.tcl ?-max percent? ?-measure aligned|shorter?
#       ?-correction none|poisson|kimura|jc? ?alignment?
# The default is at most 40% identity, on the fibronectin type III domains
# kept beside this script.
#
# The identity of two sequences is 100 (1 - d) of their distance d from
# ::tclvimbrae::distances under -measure (cli::distanceOptions): identical
# residues / aligned positions, the positions where both have a residue
# (-measure aligned, the default: the percent identity of Ccode_Pairwise2
# and of identity_table.tcl, of quicktree and EMBOSS distmat), or / the
# shorter sequence's residues (-measure shorter: the identity fraction of
# Ccode_Pairwise, which this script measured before it took -measure;
# thresholds chosen then keep as many sequences or fewer now, as identities over the
# aligned positions are higher: add -measure shorter to keep them as they
# were). The first line names the measure.
#
# The choice is greedy: sequences are taken longest first, by residue count
# (input order among equals), and each is kept unless it is more than the
# threshold identical to a sequence already kept. A sequence with no
# residues is identical to none: it is kept, and reported. The second line
# names the two kept sequences closest to each other, with their identity,
# or with a -correction their corrected distance (which grows as identity
# falls, so it does not change the choice).

package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here cli.tcl]
source [file join $here alignment.tcl]

# greedyChoice n residues identity threshold: the indices of the sequences
# kept, longest first (by the residue counts given), each kept unless its
# identity (a flat n x n matrix in percent) to one kept before is above
# the threshold.
proc greedyChoice {n residues identity threshold} {
    set order {}
    for {set i 0} {$i < $n} {incr i} {lappend order [list $i [lindex $residues $i]]}
    set kept {}
    foreach entry [lsort -integer -decreasing -index 1 $order] {
        set i [lindex $entry 0]
        set redundant 0
        foreach k $kept {
            if {[lindex $identity [expr {$i * $n + $k}]] > $threshold} {
                set redundant 1
                break
            }
        }
        if {!$redundant} {lappend kept $i}
    }
    return $kept
}

# closestKept n kept matrix larger: {a b value} of the two kept sequences
# whose value in the flat n x n matrix is the largest (larger 1, for
# identities) or the smallest (larger 0, for distances), the first such pair
# in input order; {} for fewer than two.
proc closestKept {n kept matrix larger} {
    set best {}
    set kept [lsort -integer $kept]
    foreach a $kept {
        foreach b $kept {
            if {$b <= $a} continue
            set v [lindex $matrix [expr {$a * $n + $b}]]
            if {$best eq "" || ($larger ? $v > [lindex $best 2] : $v < [lindex $best 2])} {
                set best [list $a $b $v]
            }
        }
    }
    return $best
}

cli::main {
    set opts [cli::parse $argv "Keeps a subset of an alignment (aligned FASTA,\
        Stockholm, Clustal or PHYLIP) in which no two sequences are more than -max\
        percent identical, longest sequences first. Identity is identical residues /\
        aligned positions (-measure aligned, the default, as identity_table.tcl counts)\
        or / the shorter sequence's residues (-measure shorter); the first line names\
        it. A -correction shows the closest kept pair's corrected distance; it does\
        not change the choice.\n\nNOTE: the default measure was the shorter\
        sequence's residues before this script took -measure. Identities over the\
        aligned positions are as high or higher, so a -max keeps as many sequences\
        or fewer than it did: add -measure shorter for the old choice." [list \
        {-max percent {number 0 100} 40 "the highest identity of two kept sequences"} \
        {*}[cli::distanceOptions] \
        [list alignment alignment {file} [file join $here data fn3.afa] \
            "the alignment file"]]]
    dict with opts {}
    lassign [::tclvimbrae::read $alignment] names seqs
    set n [llength $seqs]

    set identity [lmap d [::tclvimbrae::distances -measure $measure $seqs] {percentOf $d}]
    set residues [lmap s $seqs {string length [string map {. ""} $s]}]
    foreach name $names count $residues {
        if {$count == 0} {
            puts stderr "[cli::program]: $name has no residues (identical to\
                none, so kept)"
        }
    }
    set kept [greedyChoice $n $residues $identity $max]

    puts "Kept [llength $kept] of [quantity $n sequence] of [file tail $alignment],\
        no two more than $max% identical ([cli::measureText $measure])"
    if {$correction eq "none"} {
        set closest [closestKept $n $kept $identity 1]
        set shown {[format "%.2f%% identical" $v]}
    } else {
        set corrected [::tclvimbrae::distances {*}[cli::distanceArguments $opts] $seqs]
        set closest [closestKept $n $kept $corrected 0]
        set shown {[format "%s distance %.4f" [cli::correctionText $correction] $v]}
    }
    if {$closest eq ""} {
        puts "Closest kept pair: none (one sequence kept)"
    } else {
        lassign $closest a b v
        puts "Closest kept pair: [lindex $names $a] and [lindex $names $b], [subst $shown]"
    }
    puts [format "%5s  %8s  %s" "#" residues name]
    foreach i [lsort -integer $kept] {
        puts [format "%5d  %8d  %s" [expr {$i + 1}] [lindex $residues $i] [lindex $names $i]]
    }
}
