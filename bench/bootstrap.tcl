# Bootstrap support benchmark: the loop in Tcl that
# examples/bootstrap_support.tcl ran (Ccode_DoBootstrap, ::tclvimbrae::nj and
# ::tclvimbrae::supports per replicate) beside ::tclvimbrae::bootstrap on one
# thread and on all the cores the process may use, on generated alignments.
#
#   tclsh bench/bootstrap.tcl -build DIR ?-sizes {N L B ...}? ?-loop N? ?-one N?
#
# DIR holds the library (with pkgIndex.tcl) and generate_alignment. Each
# variant runs in a tclsh of its own, so that its peak memory (VmHWM, Linux)
# is its own; the loop runs for sizes up to -loop sequences only, the
# command on one thread up to -one sequences. Prints one
# table row per size and variant: wall time, speed-up over one thread,
# peak memory, and whether the seeded result of the command on one thread
# and on all reads the same.
package require Tcl 8.6-

set options [dict merge {-build build -sizes {158 614 100 1000 1000 100 2000 1000 100 5000 1000 100}
    -loop 2000 -one 2000 -child {}} $argv]
set build [file normalize [dict get $options -build]]

proc readLines {path} {
    set f [open $path r]
    set text [read $f]
    close $f
    return [lsearch -all -inline -not -exact [split $text \n] {}]
}

proc peakKb {} {
    if {[catch {open /proc/self/status} f]} {return -}
    regexp {VmHWM:\s+(\d+)} [read $f] -> kb
    close $f
    return $kb
}

# In the child: one variant on one file; prints {seconds peak result-digest}.
proc runChild {variant path replicates} {
    lappend ::auto_path $::build
    package require tclvimbrae
    set seqs [readLines $path]
    set start [clock microseconds]
    switch -- $variant {
        loop {
            ::tclvimbrae::seed 1
            set n [llength $seqs]
            set d [lmap r [Ccode_Pairwise $seqs] {expr {1.0 - [lindex $r 0]}}]
            for {set i 0} {$i < $n} {incr i} {lset d [expr {$i * ($n + 1)}] 0.0}
            set tree [::tclvimbrae::nj $d]
            unset d
            set columns {}
            set length [string length [lindex $seqs 0]]
            for {set c 0} {$c < $length} {incr c} {
                lappend columns [join [lmap s $seqs {string index $s $c}] ""]
            }
            set trees {}
            for {set b 0} {$b < $replicates} {incr b} {
                lappend trees [::tclvimbrae::nj [Ccode_DoBootstrap $columns]]
            }
            set result [::tclvimbrae::supports $tree $trees]
        }
        one {set result [::tclvimbrae::bootstrap -seed 1 -replicates $replicates -threads 1 $seqs]}
        all {set result [::tclvimbrae::bootstrap -seed 1 -replicates $replicates $seqs]}
    }
    set seconds [expr {([clock microseconds] - $start) / 1e6}]
    puts [list $seconds [peakKb] [string length $result] [expr {$variant eq "loop" ? "" : $result}]]
}

if {[dict get $options -child] ne ""} {
    runChild {*}[dict get $options -child]
    exit 0
}

lappend auto_path $build
package require tclvimbrae

set dataDir [file join $build bench-data]
file mkdir $dataDir
puts "machine: [exec nproc] cores; load average [lrange [lindex [readLines /proc/loadavg] 0] 0 2] at start"
puts "| N x L x B | variant | time (s) | vs one thread | peak memory (MB) | same text 1 / all threads |"
puts "|---|---|---|---|---|---|"
foreach {n l b} [dict get $options -sizes] {

    set path [file join $dataDir gen-$n-$l-1.txt]
    if {![file exists $path]} {exec [file join $build generate_alignment] $n $l 1 > $path}
    set variants {}
    if {$n <= [dict get $options -loop]} {lappend variants loop}
    if {$n <= [dict get $options -one]} {lappend variants one}
    lappend variants all
    set times {}
    set texts {}
    foreach variant $variants {
        lassign [exec [info nameofexecutable] [info script] -build $build \
            -child [list $variant $path $b]] seconds peak size text
        dict set times $variant $seconds
        dict set peaks $variant $peak
        if {$variant ne "loop"} {lappend texts $text}
    }
    set same [expr {[llength [lsort -unique $texts]] == 1}]
    foreach variant $variants {
        set t [dict get $times $variant]
        set ratio [expr {[dict exists $times one] ? [format %.1f [expr {[dict get $times one] / $t}]] : "-"}]
        set label [dict get {loop "Tcl loop (example before)" one "-threads 1" all "all threads"} $variant]
        puts "| $n x $l x $b | $label | [format %.2f $t] | $ratio | [expr {[dict get $peaks $variant] / 1024}] | $same |"
    }
}
puts "load average [lrange [lindex [readLines /proc/loadavg] 0] 0 2] at end"
