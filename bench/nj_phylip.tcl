# ::tclvimbrae::nj against PHYLIP's neighbor, run as a black box on the same
# square distance matrices (neighbor and consense must be on PATH; Debian's
# phylip package has them).
#
#   tclsh bench/nj_phylip.tcl -build dir ?-generator path? ?-sizes {500 2000}? ?alignment.afa ...?
#
# For each alignment: the distances 1 - the identity fraction of
# Ccode_Pairwise, written as a PHYLIP square matrix with %.15g cells; the
# tree of neighbor and that of ::tclvimbrae::nj from the matrix as read back
# from the same text; their Robinson-Foulds distance and the largest
# difference of a branch length. Then 100 bootstrap replicates: the splits'
# supports from ::tclvimbrae::supports against consense's counts on the same
# replicate trees. For each size, a bootstrap replicate of a generated
# alignment (1900 columns): the time of neighbor and of ::tclvimbrae::nj,
# side by side.
set here [file dirname [file normalize [info script]]]
set build [file join $here .. build]
set generator ""
set sizes {500 1000 2000}
set files {}
for {set k 0} {$k < $argc} {incr k} {
    switch -- [lindex $argv $k] {
        -build {set build [file normalize [lindex $argv [incr k]]]}
        -generator {set generator [lindex $argv [incr k]]}
        -sizes {set sizes [lindex $argv [incr k]]}
        default {lappend files [lindex $argv $k]}
    }
}
if {$generator eq ""} {
    foreach generator [list [file join $build bench generate_alignment] [file join $build generate_alignment]] {
        if {[file executable $generator]} break
    }
}
set auto_path [linsert $auto_path 0 $build]
package require tclvimbrae
source [file join $here .. examples alignment.tcl]
# Debian keeps the programs in a folder of their own.
if {[auto_execok neighbor] eq "" && [file isdirectory /usr/lib/phylip/bin]} {
    set env(PATH) "$env(PATH):/usr/lib/phylip/bin"
}
set work [file join $build nj-phylip]
file mkdir $work

proc writeFile {path text} {
    set f [open $path w]
    puts -nonewline $f $text
    close $f
}
proc readFile {path} {
    set f [open $path]
    set text [read $f]
    close $f
    return $text
}

# The square PHYLIP matrix text of the flat n x n list d, leaf k named sk.
proc phylipMatrix {n d} {
    set text "[format %5d $n]\n"
    for {set i 0} {$i < $n} {incr i} {
        append text [format %-10s s$i]
        for {set j 0} {$j < $n} {incr j} {
            append text " " [format %.15g [lindex $d [expr {$i * $n + $j}]]]
        }
        append text \n
    }
    return $text
}

# Runs a PHYLIP program in the work folder on infile (and intree when
# given): its outtree text, and the seconds it took.
proc runPhylip {program infileText answers {intree ""}} {
    set dir $::work
    foreach f {infile outfile outtree intree} {file delete -force [file join $dir $f]}
    writeFile [file join $dir [expr {$program eq "consense" ? "intree" : "infile"}]] $infileText
    set t0 [clock microseconds]
    exec sh -c "cd '$dir' && printf '$answers' | $program > /dev/null 2>&1"
    set seconds [expr {([clock microseconds] - $t0) / 1e6}]
    list [readFile [file join $dir outtree]] $seconds
}

# The branches of a Newick tree: a dict from each branch's split (the
# sorted leaves of the side without the first leaf in sorted order; a leaf's
# own name for the branch to a leaf) to {length label}.
proc branches {text} {
    set tokens [regexp -all -inline {\(|\)|,|:[^,();\[]*|;|\[[^\]]*\]|[^,():;\[\s]+} $text]
    set frames {}
    set nodes {}
    set last {}
    set length ""
    set label ""
    set afterClose 0
    foreach t $tokens {
        switch -glob -- $t {
            ( {lappend frames {}; set afterClose 0}
            , - ) {
                lappend nodes [list $last $length $label]
                set top [lindex $frames end]
                lappend top {*}$last
                lset frames end $top
                set length ""
                set label ""
                if {$t eq ")"} {
                    set last [lindex $frames end]
                    set frames [lrange $frames 0 end-1]
                    set afterClose 1
                } else {
                    set afterClose 0
                }
            }
            :* {set length [string range $t 1 end]}
            ; {}
            \[* {}
            default {
                if {$afterClose} {set label $t} else {set last [list $t]}
            }
        }
    }
    set all [lsort $last]
    set first [lindex $all 0]
    set n [llength $all]
    set result [dict create]
    foreach node $nodes {
        lassign $node leaves length label
        if {[llength $leaves] == 1} {
            dict set result [lindex $leaves 0] [list $length $label]
            continue
        }
        if {$first in $leaves} {
            set side [lmap x $all {expr {$x in $leaves ? [continue] : $x}}]
        } else {
            set side [lsort $leaves]
        }
        if {[llength $side] < 2 || [llength $side] > $n - 2} continue
        # Two branches of one split (a bifurcating root) add up.
        if {[dict exists $result $side]} {
            set length [expr {$length + [lindex [dict get $result $side] 0]}]
        }
        dict set result $side [list $length $label]
    }
    return $result
}

# Robinson-Foulds distance and the largest branch length difference.
proc compareTrees {a b} {
    set ba [branches $a]
    set bb [branches $b]
    set rf 0
    set worst 0.0
    dict for {split value} $ba {
        if {![dict exists $bb $split]} {incr rf; continue}
        set diff [expr {abs([lindex $value 0] - [lindex [dict get $bb $split] 0])}]
        if {$diff > $worst} {set worst $diff}
    }
    dict for {split value} $bb {if {![dict exists $ba $split]} {incr rf}}
    list $rf $worst
}

# Our leaves are indices; PHYLIP's are sk.
proc named {tree} {regsub -all {([(,])([0-9]+)(?=[:,)])} $tree {\1s\2}}

foreach path $files {
    lassign [::tclvimbrae::read $path] names seqs
    set n [llength $seqs]
    set d {}
    set k 0
    foreach record [Ccode_Pairwise $seqs] {
        lappend d [expr {$k % ($n + 1) == 0 ? 0.0 : 1.0 - [lindex $record 0]}]
        incr k
    }
    set text [phylipMatrix $n $d]
    set d [concat {*}[lmap line [lrange [split $text \n] 1 end-1] {lrange $line 1 end}]]
    lassign [runPhylip neighbor $text Y\\n] phylipTree
    set ours [named [::tclvimbrae::nj $d]]
    lassign [compareTrees $ours $phylipTree] rf worst
    # Supports against consense's counts on the same 100 replicate trees.
    ::tclvimbrae::seed 1
    set columns [columnsOf $seqs]
    set replicates {}
    for {set b 0} {$b < 100} {incr b} {
        lappend replicates [named [::tclvimbrae::nj [Ccode_DoBootstrap $columns]]]
    }
    set supported [branches [::tclvimbrae::supports -counts $ours $replicates]]
    lassign [runPhylip consense [join $replicates \n]\n Y\\n] consensus
    # consense's outfile lists every set it found with its count; its
    # sets are columns of dots and stars over the leaves in its order.
    set out [readFile [file join $work outfile]]
    set order {}
    set counts [dict create]
    set all {}
    foreach line [split $out \n] {
        if {[regexp {^\s*\d+\.\s+(\S+)\s*$} $line -> leaf]} {
            lappend order $leaf
            continue
        }
        if {![regexp {^([.*][.* ]*[.*])\s+([0-9.]+)\s*$} $line -> pattern count]} continue
        if {$all eq ""} {set all [lsort $order]}
        set side {}
        foreach leaf $order mark [split [string map {" " ""} $pattern] ""] {
            if {$mark eq "*"} {lappend side $leaf}
        }
        if {[lindex $all 0] in $side} {
            set side [lmap x $all {expr {$x in $side ? [continue] : $x}}]
        }
        dict set counts [lsort $side] $count
    }
    set differ 0
    set splits 0
    dict for {split value} $supported {
        if {[llength $split] < 2} continue
        incr splits
        set theirs [expr {[dict exists $counts $split] ? round([dict get $counts $split]) : 0}]
        if {$theirs != [lindex $value 1]} {incr differ}
    }
    puts [format "%-12s %5d sequences: Robinson-Foulds %d, largest length difference %.2g;\
        supports of %d splits, %d differ from consense's counts" \
        [file tail $path] $n $rf $worst $splits $differ]
}

# Timing: ::tclvimbrae::nj on a replicate's matrix as Ccode_DoBootstrap
# returns it (a list of doubles), neighbor on the same matrix written with
# %.15g; the trees compared are neighbor's and ours of the values as
# written.
foreach size $sizes {
    set rows [exec $generator $size 1900 1]
    set seqs [split [string trim $rows] \n]
    ::tclvimbrae::seed 1
    set columns {}
    for {set c 0} {$c < 1900} {incr c} {
        lappend columns [join [lmap s $seqs {string index $s $c}] ""]
    }
    set d [Ccode_DoBootstrap $columns]
    set text [phylipMatrix $size $d]
    lassign [runPhylip neighbor $text Y\\n] phylipTree phylipSeconds
    set best Inf
    for {set k 0} {$k < 3} {incr k} {
        set t0 [clock microseconds]
        ::tclvimbrae::nj $d
        set best [expr {min($best, ([clock microseconds] - $t0) / 1e6)}]
    }
    set written [lmap x [concat {*}[lmap line [lrange [split $text \n] 1 end-1] {lrange $line 1 end}]] {
        expr {double($x)}
    }]
    lassign [compareTrees [named [::tclvimbrae::nj $written]] $phylipTree] rf worst
    puts [format "N=%-5d neighbor %8.3f s  ::tclvimbrae::nj %7.3f s (best of 3)  ratio %6.1f x  (Robinson-Foulds %d, length difference %.2g)" \
        $size $phylipSeconds $best [expr {$phylipSeconds / $best}] $rf $worst]
}
