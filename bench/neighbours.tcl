# Benchmark of the neighbour commands, in one tclsh, on a generated
# Pfam-like alignment and on a redundant one (each of its sequences
# repeated `copies` times, so that most have a representative among the
# first): ::tclvimbrae::neighbours -counts and ::tclvimbrae::clusters (both
# linkages) on one thread and on every core, beside Ccode_Pairwise2 on one
# thread (the same pairs counted, an N x N result built).
#
#   tclsh bench/neighbours.tcl ?-build DIR? ?-sizes {N L RUNS ...}? ?-copies C? ?-seed S?
#
# DIR is a build tree holding the library (with pkgIndex.tcl) and
# generate_alignment (build/ by default; the alignments are kept in
# DIR/bench-data). The variants run interleaved, one call of each in turn
# (each round starting one variant later), RUNS times; the figure is the
# median wall time of a call (clock microseconds, the result let go
# outside the timed part), and the ratio is to Ccode_Pairwise2's median on
# the same alignment.
package require Tcl 8.6-

set options [dict merge {-build build -sizes {3000 300 5} -copies 20 -seed 1} $argv]
set build [file normalize [dict get $options -build]]
lappend auto_path $build
package require tclvimbrae

proc readLines {path} {
    set f [open $path r]
    set text [read $f]
    close $f
    return [lsearch -all -inline -not -exact [split $text \n] {}]
}

proc alignment {n l seed} {
    set dir [file join $::build bench-data]
    file mkdir $dir
    set path [file join $dir neighbours-$n-$l-$seed.txt]
    if {![file exists $path]} {
        exec [file join $::build generate_alignment] $n $l $seed > $path
    }
    readLines $path
}

proc median {values} {
    set sorted [lsort -integer $values]
    lindex $sorted [expr {[llength $sorted] / 2}]
}

# Times the variants {name script} interleaved, runs rounds, and prints
# each median with its ratio to the first's.
proc timeVariants {title variants runs} {
    set times [dict create]
    set count [llength $variants]
    for {set r 0} {$r < $runs} {incr r} {
        for {set k 0} {$k < $count} {incr k} {
            lassign [lindex $variants [expr {($k + $r) % $count}]] name script
            set start [clock microseconds]
            set result [uplevel #0 $script]
            dict lappend times $name [expr {[clock microseconds] - $start}]
            unset result
        }
    }
    puts $title
    set base [median [dict get $times [lindex $variants 0 0]]]
    foreach variant $variants {
        set name [lindex $variant 0]
        set m [median [dict get $times $name]]
        puts [format "  %-44s %10.1f ms  %6.3f" $name [expr {$m / 1000.0}] [expr {double($m) / $base}]]
    }
}

set copies [dict get $options -copies]
foreach {n l runs} [dict get $options -sizes] {
    set ::plain [alignment $n $l [dict get $options -seed]]
    set ::redundant [lrange [lrepeat $copies {*}[lrange $::plain 0 [expr {$n / $copies - 1}]]] 0 [expr {$n - 1}]]
    # The commands' answers do not depend on the threads (checked here once).
    if {[::tclvimbrae::clusters -linkage greedy -threads 1 $::redundant]
            ne [::tclvimbrae::clusters -linkage greedy $::redundant]} {
        error "greedy clusters differ between one thread and every core"
    }
    foreach {label seqs} {generated ::plain redundant ::redundant} {
        timeVariants "$label alignment, $n x $l (ms, ratio to Ccode_Pairwise2):" [list \
            [list {Ccode_Pairwise2} "Ccode_Pairwise2 \$$seqs"] \
            [list {neighbours -counts -threads 1} "::tclvimbrae::neighbours -counts -threads 1 \$$seqs"] \
            [list {neighbours -counts} "::tclvimbrae::neighbours -counts \$$seqs"] \
            [list {clusters -min 0.9 -threads 1} "::tclvimbrae::clusters -min 0.9 -threads 1 \$$seqs"] \
            [list {clusters -linkage greedy -min 0.9 -threads 1} \
                "::tclvimbrae::clusters -linkage greedy -min 0.9 -threads 1 \$$seqs"] \
            [list {clusters -linkage greedy -min 0.9} "::tclvimbrae::clusters -linkage greedy -min 0.9 \$$seqs"] \
        ] $runs
    }
}
