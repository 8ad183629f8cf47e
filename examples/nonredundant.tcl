# Keeps a representative subset of an alignment (aligned FASTA, Stockholm,
# Clustal or PHYLIP, read by ::tclvimbrae::read) in which no two sequences
# are more than a given percent identical, and prints what it kept.
#   tclsh nonredundant.tcl ?-max percent? ?-measure aligned|shorter?
#       ?-correction none|poisson|kimura|jc? ?alignment?
# The default is at most 40% identity, on the fibronectin type III domains
# kept beside this script.
#
# The identity of two sequences is that of ::tclvimbrae::clusters under
# -measure (cli::distanceOptions): identical residues / aligned positions,
# the positions where both have a residue (-measure aligned, the default:
# the percent identity of Ccode_Pairwise2 and of identity_table.tcl, of
# quicktree and EMBOSS distmat), or / the shorter sequence's residues
# (-measure shorter: the identity fraction of Ccode_Pairwise, which this
# script measured before it took -measure; thresholds chosen then keep as
# many sequences or fewer now, as identities over the aligned positions are
# higher: add -measure shorter to keep them as they were). The first line
# names the measure.
#
# The choice is greedy, and ::tclvimbrae::clusters -linkage greedy -order
# longest makes it: sequences are taken longest first, by residue count
# (input order among equals), and each is kept unless it is more than the
# threshold identical to a sequence already kept (its identity, a double,
# above max / 100: a neighbour at -min the next double up). A sequence with
# no residues is identical to none: it is kept, and reported. The second
# line names the two kept sequences closest to each other, with their
# identity, or with a -correction their corrected distance (which grows as
# identity falls, so it does not change the choice); only the kept
# sequences' distances are computed for it.

package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here cli.tcl]
source [file join $here alignment.tcl]

# justAbove x: the least double greater than x (x >= 0, finite).
proc justAbove {x} {
    binary scan [binary format Q $x] W bits
    binary scan [binary format W [expr {$bits + 1}]] Q above
    return $above
}

# greedyChoice seqs residues measure threshold: the indices of the
# sequences kept, longest first (by the residue counts given), each kept
# unless its identity to one kept before is above threshold percent: the
# representatives of the greedy clusters, each its cluster's first member
# in that order.
proc greedyChoice {seqs residues measure threshold} {
    set n [llength $seqs]
    set order {}
    for {set i 0} {$i < $n} {incr i} {lappend order [list $i [lindex $residues $i]]}
    set order [lsort -integer -decreasing -index 1 $order]
    if {$threshold >= 100} {
        return [lmap entry $order {lindex $entry 0}]
    }
    set labels [::tclvimbrae::clusters -linkage greedy -order longest -measure $measure \
        -min [justAbove [expr {$threshold / 100.0}]] $seqs]
    set kept {}
    set seen [dict create]
    foreach entry $order {
        set i [lindex $entry 0]
        if {![dict exists $seen [lindex $labels $i]]} {
            dict set seen [lindex $labels $i] 1
            lappend kept $i
        }
    }
    return $kept
}

# closestKept kept matrix larger: {a b value} of the two kept sequences
# whose value in the flat matrix of the kept sequences (in increasing
# index) is the largest (larger 1, for identities) or the smallest (larger
# 0, for distances), the first such pair in input order; {} for fewer than
# two.
proc closestKept {kept matrix larger} {
    set best {}
    set kept [lsort -integer $kept]
    set k [llength $kept]
    for {set x 0} {$x < $k} {incr x} {
        for {set y [expr {$x + 1}]} {$y < $k} {incr y} {
            set a [lindex $kept $x]
            set b [lindex $kept $y]
            set v [lindex $matrix [expr {$x * $k + $y}]]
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

    set residues [lmap s $seqs {string length [string map {. ""} $s]}]
    foreach name $names count $residues {
        if {$count == 0} {
            puts stderr "[cli::program]: $name has no residues (identical to\
                none, so kept)"
        }
    }
    set kept [greedyChoice $seqs $residues $measure $max]
    set keptSeqs [lmap i [lsort -integer $kept] {lindex $seqs $i}]

    puts "Kept [llength $kept] of [quantity $n sequence] of [file tail $alignment],\
        no two more than $max% identical ([cli::measureText $measure])"
    if {$correction eq "none"} {
        set identity [lmap d [::tclvimbrae::distances -measure $measure $keptSeqs] {percentOf $d}]
        set closest [closestKept $kept $identity 1]
        set shown {[format "%.2f%% identical" $v]}
    } else {
        set corrected [::tclvimbrae::distances {*}[cli::distanceArguments $opts] $keptSeqs]
        set closest [closestKept $kept $corrected 0]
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
