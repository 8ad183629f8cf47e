# End-to-end benchmark of the three commands against the straightforward
# path (tests/reference/straightforward.cpp), in one tclsh, on generated Pfam-like
# alignments.
#
#   tclsh bench/e2e.tcl -build DIR ?-sizes {N L RUNS ...}? ?-memory 1?
#                       ?-shapes {N L RUNS ...}?
#
# Options may also come from the environment variable BENCH_ARGS.
# DIR is a build tree holding the library (with pkgIndex.tcl),
# libstraightforward.so and generate_alignment; generated alignments are
# kept in DIR/bench-data. For every size it prints the median call time of
# each command and of its straightforward counterpart and their ratio, the
# time of Ccode_Pairwise2 against the plain AVX2 byte compares of all pairs,
# and, from a fresh tclsh per command and variant, the peak memory of the
# call and the memory held by its result. Then the growth from the first
# size to the last, relative to N^2 L (time) and N^2 (memory).
# Then the shape sweep (-shapes, {} to skip): from few long rows to many
# short ones, every command beside the straightforward path, and the
# working memory of each command on the first shape. Then the result
# building (-results), the floor of every command (-floor, with
# bench/floor.cpp), Ccode_Pairwise2 at pairs of shapes side by side
# (-cells), Ccode_Pairwise in a loop (-loops) and the kernels side by side
# (-kernels); each is described where it is run.
package require Tcl 8.6-

if {[info exists env(BENCH_ARGS)]} {lappend argv {*}$env(BENCH_ARGS)}
set options [dict merge {-build build-bench -sizes {2000 1900 5 5000 2200 3}
    -memory 1 -seed 1 -child {}
    -floor {2000 1900 5 10000 440 3 20000 200 3 2000 8000 3 2000 16000 3 2 10000000 5}
    -cells {10000 440 20000 200 5 2000 8000 2000 16000 5}
    -loops {2000 1900 10} -kernels {2000 1900 5}
    -shapes {2 10000000 3 5 1000000 3 16 200000 3 200 20000 3 2000 1900 3}} $argv]
set build [file normalize [dict get $options -build]]
set straightforwardLib [file join $build libstraightforward[info sharedlibextension]]
set generator [file join $build generate_alignment]
set dataDir [file join $build bench-data]

proc loadBoth {} {
    global build straightforwardLib
    lappend ::auto_path $build
    package require tclvimbrae
    load $straightforwardLib Straightforward
}

proc readLines {path} {
    set f [open $path r]
    set text [read $f]
    close $f
    return [lsearch -all -inline -not -exact [split $text \n] {}]
}

# The command each variant runs, and whether it takes rows or columns.
set commands {
    Pairwise2   {rows    Ccode_Pairwise2   straightforward::Pairwise2}
    Pairwise    {rows    Ccode_Pairwise    straightforward::Pairwise}
    DoBootstrap {columns Ccode_DoBootstrap straightforward::DoBootstrap}
}

proc commandOf {name variant} {
    lassign [dict get $::commands $name] form library plain
    return [expr {$variant eq "library" ? $library : $plain}]
}

# Peak and held memory (kB) of one call, measured in this fresh process:
# the high-water mark is reset (or else read) before the call, and the
# result is held while the figures after it are read.
proc status {} {
    set f [open /proc/self/status r]
    set text [read $f]
    close $f
    set values {}
    foreach key {VmHWM VmRSS} {
        regexp "$key:\\s+(\\d+)" $text -> value
        dict set values $key $value
    }
    return $values
}

# A fresh tclsh that makes `calls` results in a loop, each let go before
# the next is made, and prints the time of each call and of each freeing:
# the command's, or with floor the floor's of the command's first result.
if {[dict exists $options -loop]} {
    lassign [dict get $options -loop] name variant path calls
    loadBoth
    load [file join $build floor[info sharedlibextension]] Floor
    set input [readLines $path]
    set cmd [commandOf $name library]
    if {$variant eq "floor"} {
        floor::plan [$cmd $input] [expr {$name eq "Pairwise" ? "records" : "flat"}]
        set cmd floor::build
        set input {}
    }
    set times {}
    set frees {}
    for {set k 0} {$k < $calls} {incr k} {
        set t0 [clock microseconds]
        if {$input eq {}} {set result [$cmd]} else {set result [$cmd $input]}
        set t1 [clock microseconds]
        unset result
        lappend times [expr {$t1 - $t0}]
        lappend frees [expr {[clock microseconds] - $t1}]
    }
    puts [list $times $frees]
    exit 0
}

if {[dict get $options -child] ne {}} {
    lassign [dict get $options -child] name variant path
    loadBoth
    set input [readLines $path]
    set cmd [commandOf $name $variant]
    # A first call on a tiny input, so that code and allocator set-up do not
    # count.
    set warm [$cmd [lmap s [lrange $input 0 1] {string range $s 0 1}]]
    unset warm
    catch {set f [open /proc/self/clear_refs w]; puts $f 5; close $f}
    set before [status]
    set t0 [clock microseconds]
    set result [$cmd $input]
    set t [expr {[clock microseconds] - $t0}]
    set after [status]
    puts [list [dict get $before VmRSS] [dict get $after VmHWM] [dict get $after VmRSS] \
        [llength $result] $t]
    exit 0
}

proc median {values} {
    set sorted [lsort -real $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}

proc timeCall {cmd input} {
    set t0 [clock microseconds]
    set result [$cmd $input]
    set t [expr {[clock microseconds] - $t0}]
    return [list $t $result]
}

# Same text in a sample of cells (the differential tests compare all).
proc spotCheck {a b} {
    set n [llength $a]
    if {$n != [llength $b]} {return 0}
    expr {srand(7)}
    for {set k 0} {$k < 2000} {incr k} {
        set i [expr {int(rand() * $n)}]
        if {[lindex $a $i] ne [lindex $b $i]} {return 0}
    }
    return 1
}

proc ms {us} {format %.1f [expr {$us / 1000.0}]}
proc mb {kb} {format %.1f [expr {$kb / 1024.0}]}

loadBoth
load [file join $build floor[info sharedlibextension]] Floor
file mkdir $dataDir
set machine [exec sh -c {lscpu | sed -n 's/^Model name: *//p' | head -1}]
puts "tclvimbrae end-to-end benchmark, [clock format [clock seconds] -gmt 1 -format {%Y-%m-%d %H:%M UTC}]"
puts "machine: $machine, [exec nproc] cores visible; Tcl [info patchlevel]"
puts "times: median call time in ms; ratio = straightforward / library"

set figures {}
foreach {n length runs} [dict get $options -sizes] {
    set base [file join $dataDir "pfamlike-$n-$length-[dict get $options -seed]"]
    foreach form {rows columns} {
        if {![file exists $base.$form]} {
            set flag [expr {$form eq "columns" ? "--columns" : ""}]
            exec $generator $n $length [dict get $options -seed] {*}$flag > $base.$form.new
            file rename -force $base.$form.new $base.$form
        }
    }
    set stats [exec sh -c {"$0" "$@" --stats 2>&1 >/dev/null} \
        $generator $n $length [dict get $options -seed]]
    set input(rows) [readLines $base.rows]
    set input(columns) [readLines $base.columns]
    puts "\n== N=$n L=$length ($stats), $runs runs"
    puts [format "%-12s %12s %16s %8s %s" command library straightforward ratio same]
    foreach {name entry} $commands {
        set form [lindex $entry 0]
        set times(library) {}
        set times(straightforward) {}
        set same -
        for {set r 0} {$r < $runs} {incr r} {
            foreach variant {library straightforward} {
                lassign [timeCall [commandOf $name $variant] $input($form)] t result($variant)
                lappend times($variant) $t
                # Results are let go outside the timed calls; both are kept
                # for a comparison after the first run.
                if {$r > 0} {unset result($variant)}
            }
            if {$r == 0} {
                if {$name ne "DoBootstrap"} {
                    set same [spotCheck $result(library) $result(straightforward)]
                }
                unset result
            }
        }
        set tl [median $times(library)]
        set ts [median $times(straightforward)]
        dict set figures $n $name time library $tl
        dict set figures $n $name time straightforward $ts
        puts [format "%-12s %12s %16s %8.2f %s" $name [ms $tl] [ms $ts] \
            [expr {double($ts) / $tl}] $same]
    }
    if {[llength [info commands straightforward::ByteCompareAll]]} {
        set tb {}
        for {set r 0} {$r < $runs} {incr r} {
            lappend tb [lindex [timeCall straightforward::ByteCompareAll $input(rows)] 0]
        }
        set tb [median $tb]
        set tp [dict get $figures $n Pairwise2 time library]
        puts [format "Ccode_Pairwise2 %s ms vs %s ms for the N(N-1)/2 plain AVX2 byte compares of L bytes: %.2f x" \
            [ms $tp] [ms $tb] [expr {double($tp) / $tb}]]
    }
    if {[dict get $options -memory]} {
        puts "memory, MB (a fresh tclsh per call): peak above the state before the call / held by the result;"
        puts "and the time of that one call in its fresh tclsh, ms"
        puts [format "%-12s %20s %20s %12s %20s" command library straightforward "peak ratio" "fresh time lib/plain"]
        foreach {name entry} $commands {
            set path $base.[lindex $entry 0]
            set cells {}
            set fresh {}
            foreach variant {library straightforward} {
                set out [exec [info nameofexecutable] [info script] -build $build \
                    -child [list $name $variant $path]]
                lassign $out rssBefore hwmAfter rssAfter count t
                set peak [expr {$hwmAfter - $rssBefore}]
                set held [expr {$rssAfter - $rssBefore}]
                dict set figures $n $name peak $variant $peak
                lappend cells "[mb $peak] / [mb $held]"
                lappend fresh [ms $t]
            }
            set pl [dict get $figures $n $name peak library]
            set ps [dict get $figures $n $name peak straightforward]
            puts [format "%-12s %20s %20s %12.2f %20s" $name {*}$cells \
                [expr {double($ps) / max($pl, 1)}] [join $fresh " / "]]
        }
    }
    dict set figures $n length $length
    unset input
}

set sizes [dict keys $figures]
if {[llength $sizes] >= 2} {
    set n0 [lindex $sizes 0]
    set n1 [lindex $sizes end]
    set l0 [dict get $figures $n0 length]
    set l1 [dict get $figures $n1 length]
    set work [expr {(double($n1) * $n1 * $l1) / (double($n0) * $n0 * $l0)}]
    set cells [expr {(double($n1) * $n1) / (double($n0) * $n0)}]
    puts "\n== growth from N=$n0 to N=$n1: N^2 L grows [format %.2f $work] x, N^2 [format %.2f $cells] x"
    puts "(time growth / N^2 L growth; memory growth / N^2 growth; 1.00 = proportional)"
    puts [format "%-12s %14s %14s %14s %14s" command "time lib" "time plain" "memory lib" "memory plain"]
    foreach name [dict keys $commands] {
        set row {}
        foreach variant {library straightforward} {
            lappend row [format %.2f [expr {
                double([dict get $figures $n1 $name time $variant])
                / [dict get $figures $n0 $name time $variant] / $work}]]
        }
        foreach variant {library straightforward} {
            if {[dict exists $figures $n1 $name peak $variant]} {
                lappend row [format %.2f [expr {
                    double([dict get $figures $n1 $name peak $variant])
                    / max(1, [dict get $figures $n0 $name peak $variant]) / $cells}]]
            } else {
                lappend row -
            }
        }
        puts [format "%-12s %14s %14s %14s %14s" $name {*}$row]
    }
}

# ---- Alignment shapes ------------------------------------------------------
# The same commands at one size of input (20 MB down to 3.8 MB of rows) in
# shapes from 2 rows of 10,000,000 columns to 2000 rows of 1900. The
# working memory of the first shape, in a fresh tclsh per call, is the peak
# above the state before the call, the input (N x L bytes) being read
# already; the result of N x N cells is small there.
proc generatedInput {n length form} {
    global dataDir generator options
    set path [file join $dataDir "pfamlike-$n-$length-[dict get $options -seed].$form"]
    if {![file exists $path]} {
        set flag [expr {$form eq "columns" ? "--columns" : ""}]
        exec $generator $n $length [dict get $options -seed] {*}$flag > $path.new
        file rename -force $path.new $path
    }
    return $path
}

proc shapeSweep {shapes} {
    global commands build
    puts "\n== Alignment shapes: median ms of RUNS calls, ratio = straightforward / library"
    puts [format "%-14s %-12s %10s %16s %8s" shape command library straightforward ratio]
    set first 1
    foreach {n length runs} $shapes {
        foreach {name entry} $commands {
            set form [lindex $entry 0]
            set path [generatedInput $n $length $form]
            set input [readLines $path]
            foreach variant {library straightforward} {
                set times {}
                for {set r 0} {$r < $runs} {incr r} {
                    lappend times [lindex [timeCall [commandOf $name $variant] $input] 0]
                }
                set t($variant) [median $times]
            }
            unset input
            puts [format "%-14s %-12s %10s %16s %8.2f" "${n}x$length" $name [ms $t(library)] \
                [ms $t(straightforward)] [expr {double($t(straightforward)) / $t(library)}]]
            if {$first} {
                foreach variant {library straightforward} {
                    lassign [exec [info nameofexecutable] [info script] -build $build \
                        -child [list $name $variant $path]] rssBefore hwmAfter rssAfter
                    set peak($variant) [expr {$hwmAfter - $rssBefore}]
                }
                set bytes [expr {$n * $length / 1024.0}]
                puts [format "%-14s %-12s working memory MB: library %s (%.0f%% of the input's %s MB), straightforward %s" \
                    "" $name [mb $peak(library)] [expr {100.0 * $peak(library) / $bytes}] \
                    [mb $bytes] [mb $peak(straightforward)]]
            }
        }
        set first 0
    }
}

if {[llength [dict get $options -shapes]]} {shapeSweep [dict get $options -shapes]}

# --- Result building ---------------------------------------------------------
# -results {N L REPLICATES PLAIN BIGN BIGL} (default {2000 1900 100 3 10000
# 440}; {} skips this part): REPLICATES calls of Ccode_DoBootstrap on the
# N x L alignment, each result overwriting the last as a script's loop
# does (the freeing of the previous result counted in the call), beside
# PLAIN such calls of the straightforward path, in this tclsh; then, in a
# fresh tclsh, the peak memory of a Ccode_Pairwise2 call on a BIGN x BIGL
# alignment and what its result holds, against the 8 BIGN^2 bytes of the
# result's element array.

# Mean time per call (us) of `calls` calls of cmd on input, each result
# overwriting the last; the last result is let go outside the timing.
proc resultsOverwriting {cmd input calls} {
    set result [$cmd $input]
    set t0 [clock microseconds]
    for {set k 0} {$k < $calls} {incr k} {set result [$cmd $input]}
    set t [expr {[clock microseconds] - $t0}]
    unset result
    return [expr {double($t) / $calls}]
}

proc resultsBootstrapLoop {n length replicates plain} {
    set columns [readLines [generatedInput $n $length columns]]
    set tl [resultsOverwriting Ccode_DoBootstrap $columns $replicates]
    set ts [resultsOverwriting straightforward::DoBootstrap $columns $plain]
    puts [format "Ccode_DoBootstrap, each result overwriting the last: %s ms a call over %d calls; straightforward %s ms over %d: %.2f x" \
        [ms $tl] $replicates [ms $ts] $plain [expr {$ts / $tl}]]
}

proc resultsHeldMemory {n length} {
    global build
    set path [generatedInput $n $length rows]
    set out [exec [info nameofexecutable] [info script] -build $build \
        -results {} -child [list Pairwise2 library $path]]
    lassign $out rssBefore hwmAfter rssAfter count t
    set array [expr {8.0 * $n * $n / 1024}]
    puts [format "Ccode_Pairwise2 at N=%d L=%d, fresh tclsh: %s ms; peak above before %s MB, result holds %s MB, process peak %s MB; element array 8 N^2 = %s MB" \
        $n $length [ms $t] [mb [expr {$hwmAfter - $rssBefore}]] [mb [expr {$rssAfter - $rssBefore}]] \
        [mb $hwmAfter] [mb $array]]
    puts [format "  peak above before / 8 N^2: %.3f; process peak / 8 N^2: %.3f" \
        [expr {($hwmAfter - $rssBefore) / $array}] [expr {$hwmAfter / $array}]]
}

if {![dict exists $options -results]} {dict set options -results {2000 1900 100 3 10000 440}}
if {[llength [dict get $options -results]] == 6} {
    lassign [dict get $options -results] n length replicates plain bigN bigL
    puts "\n== result building"
    resultsBootstrapLoop $n $length $replicates $plain
    resultsHeldMemory $bigN $bigL
}

# --- The floor ---------------------------------------------------------------
# -floor {N L RUNS ...} ({} skips): at each size, in this tclsh, every
# command beside its floor (bench/floor.cpp), run by run in turn: the
# package's counting stage alone (floor::count, into a sink that keeps
# nothing; for the bootstrap over the columns, weighted), the cheapest legal build of the same result (floor::build: one
# object per distinct value, a presized list filled in chunks) and, for the
# bootstrap, the weights drawn and every column byte read once
# (floor::bootstrap). Medians of RUNS runs; the freeing of each result is
# timed on its own. floor = build floor + counting stage (+ the bootstrap's
# draws and reading); now / floor is the call's time over it.
# -loops {N L CALLS} ({} skips): in a fresh tclsh, CALLS calls of
# Ccode_Pairwise in a loop, each result let go before the next call,
# against the same loop of its floor.
proc timed {script} {
    set t0 [clock microseconds]
    uplevel 1 $script
    expr {[clock microseconds] - $t0}
}

proc floorPoint {n length runs} {
    global commands
    set rows [readLines [generatedInput $n $length rows]]
    set columns [readLines [generatedInput $n $length columns]]
    set out {}
    foreach {name entry} $commands {
        # The record table of 20000 sequences would take some 10 GB with
        # its floor's beside it: skipped.
        if {$name eq "Pairwise" && $n * $n > 200000000} continue
        set form [lindex $entry 0]
        set input [expr {$form eq "rows" ? $rows : $columns}]
        set cmd [commandOf $name library]
        set distinct [floor::plan [$cmd $input] [expr {$name eq "Pairwise" ? "records" : "flat"}]]
        foreach key {call free build bfree count boot} {set t($key) {}}
        # The counting stage and the bootstrap's reading run while the
        # call's result is held, so that the call and the floor's build each
        # follow the other's freeing at once: memory freed some seconds
        # before (on a virtual machine that hands freed memory back to its
        # host) costs far more to touch again than memory freed just now.
        for {set r 0} {$r < $runs} {incr r} {
            lappend t(call) [timed {set result [$cmd $input]}]
            if {$name eq "DoBootstrap"} {
                lappend t(boot) [timed {floor::bootstrap $columns}]
                lappend t(count) [floor::count $columns columns]
            } else {
                lappend t(count) [floor::count $rows]
                lappend t(boot) 0
            }
            lappend t(free) [timed {unset result}]
            lappend t(build) [timed {set result [floor::build]}]
            lappend t(bfree) [timed {unset result}]
        }
        foreach key [array names t] {set m($key) [median $t($key)]}
        set floor [expr {$m(build) + $m(count) + $m(boot)}]
        puts [format "%-14s %-12s %9s %8s %9s %9s %9s %8s %9s %7.2f %8s" "${n}x$length" $name \
            [ms $m(call)] [ms $m(free)] [ms $m(count)] [ms $m(boot)] [ms $m(build)] [ms $m(bfree)] \
            [ms $floor] [expr {double($m(call)) / $floor}] $distinct]
        dict set out $name [array get m]
    }
    return $out
}

proc floorSweep {points} {
    puts "\n== The floor: median ms; floor = build + count + draw/read; ratio = call / floor"
    puts [format "%-14s %-12s %9s %8s %9s %9s %9s %8s %9s %7s %8s" shape command call free \
        count draw+read build "b.free" floor ratio distinct]
    set figures {}
    foreach {n length runs} $points {
        dict set figures $n,$length [floorPoint $n $length $runs]
    }
    # Cells: ns per cell of Ccode_Pairwise2 (call + free) by N, and the
    # time by L at N=2000.
    foreach key [dict keys $figures] {
        lassign [split $key ,] n length
        set m [dict get $figures $key Pairwise2]
        set cells [expr {double($n) * $n}]
        puts [format "Ccode_Pairwise2 at %s: %.2f ns per cell (call), %.2f with its freeing" $key \
            [expr {1000.0 * [dict get $m call] / $cells}] \
            [expr {1000.0 * ([dict get $m call] + [dict get $m free]) / $cells}]]
    }
}

proc loopSweep {n length calls} {
    global build
    set path [generatedInput $n $length rows]
    puts "\n== Ccode_Pairwise in a loop of $calls calls at N=$n L=$length (fresh tclsh each):"
    puts "ms per call / per freeing of its result, in order"
    foreach variant {library floor} {
        lassign [exec [info nameofexecutable] [info script] -build $build \
            -loop [list Pairwise $variant $path $calls]] times frees
        puts [format "%-8s calls %s; last / first %.2f" $variant [join [lmap t $times {ms $t}] " "] \
            [expr {double([lindex $times end]) / [lindex $times 0]}]]
        puts [format "%-8s frees %s" "" [join [lmap t $frees {ms $t}] " "]]
    }
}

# -cells {N L N' L' RUNS ...} ({} skips): Ccode_Pairwise2 at two shapes,
# call by call in turn (each result let go before the next call), so that
# the ratios of their times and of their times per cell are taken side by
# side rather than minutes apart, as the floor's sizes are.
proc cellSweep {pairs} {
    puts "\n== Ccode_Pairwise2 at two shapes, call by call in turn: median ms and ns per cell"
    puts [format "%-12s %9s %8s   %-12s %9s %8s   %10s %10s" shape call ns/cell shape call ns/cell "time ratio" "cell ratio"]
    foreach {n1 l1 n2 l2 runs} $pairs {
        set in1 [readLines [generatedInput $n1 $l1 rows]]
        set in2 [readLines [generatedInput $n2 $l2 rows]]
        set t1 {}
        set t2 {}
        for {set r 0} {$r < $runs} {incr r} {
            lappend t1 [timed {set result [Ccode_Pairwise2 $in1]}]
            unset result
            lappend t2 [timed {set result [Ccode_Pairwise2 $in2]}]
            unset result
        }
        set m1 [median $t1]
        set m2 [median $t2]
        set c1 [expr {1000.0 * $m1 / (double($n1) * $n1)}]
        set c2 [expr {1000.0 * $m2 / (double($n2) * $n2)}]
        puts [format "%-12s %9s %8.2f   %-12s %9s %8.2f   %10.2f %10.2f" ${n1}x$l1 [ms $m1] $c1 \
            ${n2}x$l2 [ms $m2] $c2 [expr {double($m2) / $m1}] [expr {$c2 / $c1}]]
        unset in1 in2
    }
}

if {[llength [dict get $options -floor]]} {floorSweep [dict get $options -floor]}
if {[llength [dict get $options -cells]]} {cellSweep [dict get $options -cells]}
if {[llength [dict get $options -loops]] == 3} {loopSweep {*}[dict get $options -loops]}

# -kernels {N L RUNS} ({} skips): Ccode_Pairwise2 and Ccode_DoBootstrap at
# one size with each kernel this processor runs (::tclvimbrae::kernel),
# run by run in turn, beside the counting stage of the package's own
# choice (floor::count).
proc kernelSweep {n length runs} {
    set rows [readLines [generatedInput $n $length rows]]
    set columns [readLines [generatedInput $n $length columns]]
    set best [::tclvimbrae::kernel]
    catch {::tclvimbrae::kernel nonesuch} message
    regexp {it runs (.*)$} $message -> names
    set kernels [split [string map {", " ,} $names] ,]
    foreach k $kernels {set t($k,p) {}; set t($k,b) {}}
    set count {}
    for {set r 0} {$r < $runs} {incr r} {
        foreach k $kernels {
            ::tclvimbrae::kernel $k
            lappend t($k,p) [timed {set result [Ccode_Pairwise2 $rows]}]
            unset result
            lappend t($k,b) [timed {set result [Ccode_DoBootstrap $columns]}]
            unset result
        }
        lappend count [floor::count $rows]
    }
    ::tclvimbrae::kernel $best
    puts "\n== Kernels at N=$n L=$length: median ms of $runs calls each (floor::count, $best: [ms [median $count]] ms)"
    puts [format "%-8s %12s %12s" kernel Pairwise2 DoBootstrap]
    foreach k $kernels {
        puts [format "%-8s %12s %12s" $k [ms [median $t($k,p)]] [ms [median $t($k,b)]]]
    }
}
if {[llength [dict get $options -kernels]] == 3} {kernelSweep {*}[dict get $options -kernels]}
