# Benchmark of the distance commands, in one tclsh, on a generated
# Pfam-like alignment: ::tclvimbrae::distances beside Ccode_Pairwise2 (the
# same counting, other values), with a correction, from raw text (the
# mapped copy of -gaps and -nocase), and beside the Tcl conversions that
# scripts use without it; ::tclvimbrae::replicate beside Ccode_DoBootstrap.
#
#   tclsh bench/distances.tcl ?-build DIR? ?-sizes {N L RUNS ...}? ?-seed S?
#
# DIR is a build tree holding the library (with pkgIndex.tcl) and
# generate_alignment (build/ by default; the alignments are kept in
# DIR/bench-data). The variants run interleaved, one call of each in turn
# (each round starting one variant later), RUNS times; the figure is the median wall time of a call (clock
# microseconds, the result let go outside the timed part), and the ratio
# is to Ccode_Pairwise2's median (to Ccode_DoBootstrap's for the
# replicates).
package require Tcl 8.6-

set options [dict merge {-build build -sizes {2000 1900 7} -seed 1} $argv]
set build [file normalize [dict get $options -build]]
lappend auto_path $build
package require tclvimbrae
source [file join [file dirname [file normalize [info script]]] .. examples alignment.tcl]

proc readLines {path} {
    set f [open $path r]
    set text [read $f]
    close $f
    return [lsearch -all -inline -not -exact [split $text \n] {}]
}

# The generated alignment of n x l, from the file kept for it.
proc alignment {n l seed} {
    set dir [file join $::build bench-data]
    file mkdir $dir
    set path [file join $dir distances-$n-$l-$seed.txt]
    if {![file exists $path]} {
        exec [file join $::build generate_alignment] $n $l $seed > $path
    }
    readLines $path
}

# The same sequences as raw text: half the gaps of every other row written
# "-", every third row in lower case.
proc rawText {seqs} {
    lmap s $seqs k [lsearch -all $seqs *] {
        if {$k % 2} {set s [string map {.. .-} $s]}
        if {$k % 3 == 0} {set s [string tolower $s]}
        set s
    }
}

# The conversions a script makes without the command, in procedures (so
# compiled): from the records, as examples/bootstrap_support.tcl does, and
# from the percent identities.
proc viaRecords {seqs} {
    lmap record [Ccode_Pairwise $seqs] {expr {1.0 - [lindex $record 0]}}
}
proc viaPercent {seqs} {
    lmap p [Ccode_Pairwise2 $seqs] {expr {1.0 - $p / 100.0}}
}

proc median {values} {
    lindex [lsort -real $values] [expr {[llength $values] / 2}]
}

# Runs every {name script} of variants `runs` times, interleaved, and
# returns name -> median microseconds. Each script is a command prefix
# given the input last.
proc timeVariants {variants runs} {
    set times {}
    set count [expr {[llength $variants] / 2}]
    for {set r 0} {$r < $runs} {incr r} {
        # Each round starts one variant later, so that none always follows
        # the same one (the conversions free millions of objects).
        set k [expr {2 * ($r % $count)}]
        foreach {name script} [concat [lrange $variants $k end] [lrange $variants 0 [expr {$k - 1}]]] {
            set t0 [clock microseconds]
            set result [uplevel #0 $script]
            dict lappend times $name [expr {[clock microseconds] - $t0}]
            unset result
        }
    }
    # In the order given.
    set medians {}
    foreach {name script} $variants {dict set medians $name [median [dict get $times $name]]}
    return $medians
}

proc report {title medians base} {
    puts $title
    set b [dict get $medians $base]
    dict for {name t} $medians {
        puts [format "  %-52s %9.1f ms  %6.2f x" $name [expr {$t / 1000.0}] [expr {double($t) / $b}]]
    }
}

foreach {n l runs} [dict get $options -sizes] {
    set ::seqs [alignment $n $l [dict get $options -seed]]
    set ::raw [rawText $::seqs]
    set ::columns [columnsOf $::seqs]
    set ::rawColumns [columnsOf $::raw]
    # The results agree before anything is timed.
    if {[::tclvimbrae::distances $::seqs] ne [viaPercent $::seqs]
        || [::tclvimbrae::distances -gaps .- -nocase $::raw] ne [::tclvimbrae::distances $::seqs]} {
        error "the distances differ from what they must be"
    }
    puts "N=$n L=$l seed [dict get $options -seed], $runs runs each, interleaved (medians)"
    report "distance matrices" [timeVariants {
        {Ccode_Pairwise2}                                   {Ccode_Pairwise2 $::seqs}
        {distances}                                         {::tclvimbrae::distances $::seqs}
        {distances -correction kimura}                      {::tclvimbrae::distances -correction kimura $::seqs}
        {distances -measure shorter -correction jc}         {::tclvimbrae::distances -measure shorter -correction jc $::seqs}
        {distances -gaps .- -nocase (raw text)}             {::tclvimbrae::distances -gaps .- -nocase $::raw}
        {lmap over Ccode_Pairwise records (1 - fraction)}   {viaRecords $::seqs}
        {lmap over Ccode_Pairwise2 (1 - p/100)}             {viaPercent $::seqs}
    } $runs] Ccode_Pairwise2
    report "replicates" [timeVariants {
        {Ccode_DoBootstrap}                                 {Ccode_DoBootstrap $::columns}
        {replicate -measure shorter}                        {::tclvimbrae::replicate -measure shorter $::columns}
        {replicate}                                         {::tclvimbrae::replicate $::columns}
        {replicate -correction kimura -gaps .- -nocase}     {::tclvimbrae::replicate -correction kimura -gaps .- -nocase $::rawColumns}
    } $runs] Ccode_DoBootstrap
}
