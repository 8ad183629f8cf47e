# Bootstrap support for the clades of a neighbour-joining tree.
#   tclsh bootstrap_support.tcl ?-seed n? ?-replicates n? ?alignment.afa?
# The default is 100 replicates with seed 1 on the twenty small nuclear RNA
# promoter elements kept beside this script.
#
# The tree of the whole alignment is built from the distances 1 - the
# identity fraction of Ccode_Pairwise, the same distance that
# Ccode_DoBootstrap computes for a replicate. Each replicate gets its own
# tree, and every clade of the full tree is printed with the share of
# replicate trees that contain it. Neighbour joining gives an unrooted tree;
# it is rooted here on the first sequence, so a clade is a group of
# sequences that the tree separates from the first one.
package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here fasta.tcl]

# njClades n d: the clades of the neighbour-joining tree of the flat n x n
# distance matrix d, each a sorted list of sequence indices, in join order.
proc njClades {n d} {
    set active {}
    for {set i 0} {$i < $n} {incr i} {
        lappend active $i
        set leaves($i) [list $i]
        for {set j 0} {$j < $n} {incr j} {
            set D($i,$j) [lindex $d [expr {$i * $n + $j}]]
        }
    }
    set clades {}
    set next $n
    while {[llength $active] > 3} {
        set r [llength $active]
        foreach i $active {
            set sum 0.0
            foreach k $active {set sum [expr {$sum + $D($i,$k)}]}
            set R($i) $sum
        }
        # Join the pair that minimises Q(i,j) = (r-2) d(i,j) - R(i) - R(j).
        set best {}
        foreach i $active {
            foreach j $active {
                if {$j <= $i} continue
                set q [expr {($r - 2) * $D($i,$j) - $R($i) - $R($j)}]
                if {$best eq "" || $q < $bestQ} {
                    set bestQ $q
                    set best [list $i $j]
                }
            }
        }
        lassign $best i j
        set u $next
        incr next
        set leaves($u) [concat $leaves($i) $leaves($j)]
        set D($u,$u) 0.0
        set rest {}
        foreach k $active {
            if {$k == $i || $k == $j} continue
            set D($u,$k) [expr {($D($i,$k) + $D($j,$k) - $D($i,$j)) / 2.0}]
            set D($k,$u) $D($u,$k)
            lappend rest $k
        }
        set active [linsert $rest end $u]
        # The side of this split that does not hold sequence 0.
        set side [lsort -integer $leaves($u)]
        if {[lindex $side 0] == 0} {
            set side {}
            for {set k 0} {$k < $n} {incr k} {
                if {$k ni $leaves($u)} {lappend side $k}
            }
        }
        lappend clades $side
    }
    return $clades
}

set seed 1
set replicates 100
set rest {}
for {set k 0} {$k < $argc} {incr k} {
    set arg [lindex $argv $k]
    if {$arg in {-seed -replicates} && $k + 1 < $argc} {
        set [string range $arg 1 end] [lindex $argv [incr k]]
    } else {
        lappend rest $arg
    }
}
if {![string is wide -strict $seed] || ![string is integer -strict $replicates]
        || $replicates < 1} {
    puts stderr "usage: bootstrap_support.tcl ?-seed n? ?-replicates n? ?alignment.afa?"
    exit 1
}
set path [expr {[llength $rest] > 0 ? [lindex $rest 0] : [file join $here data PSE.afa]}]
lassign [readAlignedFasta $path] names seqs
set n [llength $seqs]
set length [string length [lindex $seqs 0]]

# The full tree, from the per-pair identity fractions.
set distances {}
foreach record [Ccode_Pairwise $seqs] {
    lappend distances [expr {1.0 - [lindex $record 0]}]
}
set clades [njClades $n $distances]

# The replicates resample columns, so the command takes the alignment as
# one string per column.
set columns {}
for {set c 0} {$c < $length} {incr c} {
    set column ""
    foreach s $seqs {append column [string index $s $c]}
    lappend columns $column
}
::tclvimbrae::seed $seed
set support [dict create]
foreach clade $clades {dict set support $clade 0}
for {set b 0} {$b < $replicates} {incr b} {
    foreach clade [njClades $n [Ccode_DoBootstrap $columns]] {
        if {[dict exists $support $clade]} {dict incr support $clade}
    }
}

puts "Bootstrap support of [file tail $path] ($n sequences, $length columns):\
    $replicates replicates, seed $seed"
puts "Neighbour-joining tree rooted on [lindex $names 0]"
puts [format "%7s  %4s  %s" support size clade]
foreach clade [lsort -command {apply {{a b} {expr {[llength $a] - [llength $b]}}}} $clades] {
    set members {}
    foreach i $clade {lappend members [lindex $names $i]}
    puts [format "%6.1f%%  %4d  %s" [expr {100.0 * [dict get $support $clade] / $replicates}] \
        [llength $clade] [join $members]]
}
