# Shared by the tcltest files: the package under test, the examples' column
# helper, and plain-Tcl reference computations to check against.
package require tcltest 2.2
namespace import -force ::tcltest::*
source [file join [file dirname [file normalize [info script]]] platform.tcl]
package require tclvimbrae

set ::testDir [file dirname [file normalize [info script]]]
set ::dataDir [file join $::testDir data]
source [file join $::testDir .. examples alignment.tcl]

# The aligned sequences (mapped for the commands) of a file in tests/data.
proc testAlignment {name} {
    return [::tclvimbrae::read -format fasta [file join $::dataDir $name]]
}


# Reference counts of a pair, one character at a time: a list of the
# identical and the aligned positions ("." is the only gap).
proc refPairCounts {a b} {
    set identical 0
    set aligned 0
    foreach x [split $a ""] y [split $b ""] {
        if {$x ne "." && $y ne "."} {
            incr aligned
            if {$x eq $y} {incr identical}
        }
    }
    return [list $identical $aligned]
}

proc refPercentIdentity {a b} {
    lassign [refPairCounts $a $b] identical aligned
    expr {$aligned == 0 ? 0.0 : $identical * 100.0 / $aligned}
}

proc refResidues {s} {
    string length [string map {. ""} $s]
}

# Clusters and weights from neighbour lists (element i the flat list
# {j identity ...} of sequence i's neighbours), in plain Tcl, for the tests of
# ::tclvimbrae::clusters and weights.

# Cluster numbers from 0 in the order of first members, from a key each.
proc numbered {keys} {
    set seen [dict create]
    lmap k $keys {
        if {![dict exists $seen $k]} {dict set seen $k [dict size $seen]}
        dict get $seen $k
    }
}

# Single linkage: the connected components of the neighbour pairs, each
# found from its first member, numbered in the order of first members.
proc refSingle {lists} {
    set n [llength $lists]
    set comp [lrepeat $n -1]
    for {set s 0} {$s < $n} {incr s} {
        if {[lindex $comp $s] >= 0} continue
        lset comp $s $s
        set queue [list $s]
        for {set head 0} {$head < [llength $queue]} {incr head} {
            foreach {y id} [lindex $lists [lindex $queue $head]] {
                if {[lindex $comp $y] < 0} {
                    lset comp $y $s
                    lappend queue $y
                }
            }
        }
    }
    numbered $comp
}

# Greedy linkage: the sequences in the given order, or most residues first
# with ties in the given order; each joins the cluster of the first
# representative, in the order they were chosen, that is its neighbour,
# else becomes one.
proc refGreedy {seqs lists order} {
    set n [llength $seqs]
    set indices {}
    for {set i 0} {$i < $n} {incr i} {lappend indices [list $i [refResidues [lindex $seqs $i]]]}
    if {$order eq "longest"} {
        set indices [lsort -integer -decreasing -index 1 $indices]
    }
    # rank(r): the turn in which representative r was chosen.
    set rank [dict create]
    set owner [lrepeat $n -1]
    foreach entry $indices {
        set i [lindex $entry 0]
        set first -1
        foreach {j id} [lindex $lists $i] {
            if {[dict exists $rank $j] && ($first < 0 || [dict get $rank $j] < [dict get $rank $first])} {
                set first $j
            }
        }
        if {$first < 0} {
            dict set rank $i [dict size $rank]
            set first $i
        }
        lset owner $i $first
    }
    numbered $owner
}

# Position-based weights: in each column a residue x gets 1/(r n), r the
# distinct residues of the column and n the sequences with x there; the sums
# scaled to add up to the number of sequences.
proc refHenikoff {seqs} {
    set n [llength $seqs]
    set raw [lrepeat $n 0.0]
    set length [string length [lindex $seqs 0]]
    for {set c 0} {$c < $length} {incr c} {
        set count [dict create]
        foreach s $seqs {
            set x [string index $s $c]
            if {$x ne "."} {dict incr count $x}
        }
        set r [dict size $count]
        for {set j 0} {$j < $n} {incr j} {
            set x [string index [lindex $seqs $j] $c]
            if {$x eq "."} continue
            lset raw $j [expr {[lindex $raw $j] + 1.0 / ($r * [dict get $count $x])}]
        }
    }
    set total 0.0
    foreach w $raw {set total [expr {$total + $w}]}
    lmap w $raw {expr {$total == 0.0 ? 0.0 : $w * $n / $total}}
}

# Weights from neighbour lists: 1/(1 + neighbours), and 1/(the size of the
# cluster) from cluster numbers.
proc refIdentityWeights {lists} {
    lmap l $lists {expr {1.0 / (1 + [llength $l] / 2)}}
}
proc refClusterWeights {labels} {
    set sizes [dict create]
    foreach c $labels {dict incr sizes $c}
    lmap c $labels {expr {1.0 / [dict get $sizes $c]}}
}

# Cell (i,j) of a flattened n x n matrix.
proc cell {matrix n i j} {
    lindex $matrix [expr {$i * $n + $j}]
}

# Upper tail critical value of a chi-square distribution with df degrees of
# freedom at a one-sided normal quantile z (Wilson and Hilferty).
proc chiSquareCritical {df z} {
    set h [expr {2.0 / (9.0 * $df)}]
    expr {$df * (1.0 - $h + $z * sqrt($h)) ** 3}
}

# A normal quantile for a false-alarm rate of 1e-6, one-sided.
set ::zStrict 4.7534

# The Tcl release running the tests: limits differ between Tcl 8 and Tcl 9.
testConstraint tcl8 [package vsatisfies [info tclversion] 8]
testConstraint tcl9 [package vsatisfies [info tclversion] 9]

# Free memory of at least `gb` GB (Linux's MemAvailable), outside a
# sanitizer build and natively: for the few tests that build results of
# gigabytes. (Under an emulator /proc/meminfo is the build machine's count,
# and such results would take many times as long.)
proc memoryAvailable {gb} {
    if {[info exists ::env(TCLVIMBRAE_PRELOAD)]} {return 0}
    if {$::tcl_platform(os) ne "Linux" || $::targetPrefix ne ""} {return 0}
    if {[catch {open /proc/meminfo} f]} {return 0}
    set available 0
    regexp {MemAvailable:\s+(\d+) kB} [read $f] -> available
    close $f
    expr {$available >= $gb * 1000000}
}

# The whole text of a file.
proc readFileText {path} {
    set f [open $path r]
    try {
        read $f
    } finally {
        close $f
    }
}
