# Keeps a representative subset of an alignment in which no two sequences
# are more than a given percent identical, and prints what it kept.
#   tclsh nonredundant.tcl ?-max percent? ?alignment.afa?
# The default is at most 40% identity, on the fibronectin type III domains
# kept beside this script.
#
# The identity of two sequences is the share of the shorter sequence's
# residues that are identical to the other sequence at the same column (the
# identity fraction of Ccode_Pairwise), in percent. The choice is greedy:
# sequences are taken longest first, by residue count (input order among
# equals), and each is kept unless it is more than the threshold identical
# to a sequence already kept.
package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here fasta.tcl]

set threshold 40
set rest {}
for {set k 0} {$k < $argc} {incr k} {
    if {[lindex $argv $k] eq "-max" && $k + 1 < $argc} {
        set threshold [lindex $argv [incr k]]
    } else {
        lappend rest [lindex $argv $k]
    }
}
if {![string is double -strict $threshold]} {
    puts stderr "usage: nonredundant.tcl ?-max percent? ?alignment.afa?"
    exit 1
}
set path [expr {[llength $rest] > 0 ? [lindex $rest 0] : [file join $here data fn3.afa]}]
lassign [readAlignedFasta $path] names seqs
set n [llength $seqs]

# One record {fraction countA countB ratio} per ordered pair, row by row.
set table [Ccode_Pairwise $seqs]
proc identity {a b} {
    global table n
    expr {100.0 * [lindex $table [expr {$a * $n + $b}] 0]}
}

set order {}
for {set i 0} {$i < $n} {incr i} {
    lappend order [list $i [lindex $table [expr {$i * $n + $i}] 1]]
}
set kept {}
foreach entry [lsort -integer -decreasing -index 1 $order] {
    set i [lindex $entry 0]
    set redundant 0
    foreach k $kept {
        if {[identity $i $k] > $threshold} {set redundant 1; break}
    }
    if {!$redundant} {lappend kept $i}
}

puts "Kept [llength $kept] of $n sequences of [file tail $path],\
    no two more than $threshold% identical"
puts [format "%5s  %8s  %s" "#" residues name]
foreach i [lsort -integer $kept] {
    puts [format "%5d  %8d  %s" [expr {$i + 1}] \
        [lindex $table [expr {$i * $n + $i}] 1] [lindex $names $i]]
}
