# Deep alignments: the package's clustering, weighting and neighbour
# commands beside hhsuite's hhfilter (run as a black box) and beside
# Ccode_Pairwise2 on 10,000 sequences (the yardstick), on alignments of
# 10,000 to 1,000,000 sequences of a Pfam family.
#
#   tclsh bench/deep.tcl -build DIR ?-sizes {10000 20000 ...}? ?-seed S?
#       ?-steps {data probes hhfilter package compare check}? ?-rounds R?
#       ?-threads T? ?-copies C? ?-change {LOW HIGH}? ?-hmm FILE?
#       ?-check M? ?-data DIR? ?-warm 0|1?
#   make bench-deep DEEP_ARGS='-sizes {10000 100000} -rounds 3'
#
# The alignments. For N sequences: N / (C + 1) sequences are emitted from
# the profile HMM (hmmemit -a, in chunks of 10,000 each with a seed of its
# own), kept at their match columns only (the lower-case inserted residues
# and the "." of the insert columns dropped; deletions stay "-"), so that
# every row has the HMM's length (260 columns for Pkinase). Each emitted
# sequence gets C near-copies (C = 9 by default): a copy changes a fraction
# of its residues drawn uniformly from LOW to HIGH (2% to 12% by default) to
# another residue, so that a copy is 88% to 98% identical to its emitted
# sequence and two copies of one are 77% to 96% identical: clusters form at
# 80%, and some fall apart depending on which row comes first. Parents and copies are then
# shuffled together. Tcl's own generator (srand S) makes every choice, so N,
# the seed and the HMM give the same files everywhere. Each size is written
# once into DIR/bench-data/deep/ (or -data) and reused, named
# HMM-N-sS-cC-LOW-HIGH (HMM the file name of the HMM, such as Pkinase; LOW
# and HIGH in thousandths):
#   .fasta  aligned FASTA, "-" gaps, upper case, names s0 s1 ... (hhfilter's
#           input: the first row is its master)
#   .txt    one row a line, "." gaps: what the Tcl side reads
#   .fam    the emitted sequence (family) of each row
# and beside them what a run found: .hhfilter (the rows hhfilter kept) and
# .clusters1, .clustersT (the result of clusters, one element a line).
#
# The steps, in this order (-steps chooses among them):
#   data      make the files that are missing
#   probes    hhfilter on tiny hand-made alignments: each line says what
#             bench/README.md says hhfilter does, and whether it still does
#   hhfilter  hhfilter -id 80 -maxseq N+1 at each size: wall time and peak
#             RSS (/usr/bin/time -v), the rows it keeps
#   package   in a child tclsh each: Ccode_Pairwise2 on the first 10,000
#             rows (one thread: the yardstick), clusters -linkage greedy
#             -min 0.8 at -threads 1 and at -threads T, weights -method
#             identity|cluster|henikoff, neighbours -counts; a command the
#             package lacks gets a line saying so. Then the table of times,
#             peaks and ratios side by side.
#   compare   the kept rows of hhfilter against the representatives of
#             clusters -linkage greedy -min 0.8 (the rows at which a
#             cluster number is first seen): sizes and overlap
#   check     hhfilter on the first M rows (-check, 2000 by default)
#             against the rules of bench/README.md, with Ccode_Pairwise2's
#             identities: no two kept rows above 80%, every dropped row
#             above 80% to a kept row at least as long, and the size a
#             greedy pass longest first would keep
#
# -rounds R runs hhfilter and every command R times, one after the other in
# turn, and shows medians (peaks: the largest). The yardstick is timed on
# the second of two calls in its tclsh; the commands on their one call
# there (-warm 1: on the second of two as well). Times and peaks taken
# while the machine is busy move; the ratios, taken side by side in one
# run, move less.
package require Tcl 8.6-

set here [file dirname [file normalize [info script]]]
set repo [file dirname $here]

# Options from the command line, then from the environment variable
# DEEP_ARGS (a Tcl list of the same pairs: how make bench-deep hands them).
proc readArgs {defaults} {
    global argv env
    set options $defaults
    set pairs $argv
    if {[info exists env(DEEP_ARGS)]} {
        lappend pairs {*}$env(DEEP_ARGS)
        unset env(DEEP_ARGS)
    }
    foreach {key value} $pairs {
        if {![dict exists $options $key]} {error "unknown option $key (options: [dict keys $defaults])"}
        dict set options $key $value
    }
    return $options
}

proc cores {} {
    if {[catch {exec nproc} n]} {return 1}
    return $n
}

set options [readArgs [list -build build -data {} -sizes {10000 20000} -seed 1 \
    -steps {data probes hhfilter package compare check} -rounds 1 -threads [cores] \
    -copies 9 -change {0.02 0.12} -hmm {} -check 2000 -warm 0 -child {}]]
set build [file normalize [dict get $options -build]]
set dataDir [dict get $options -data]
if {$dataDir eq ""} {set dataDir [file join $build bench-data deep]}
set dataDir [file normalize $dataDir]
set seed [dict get $options -seed]
set threads [dict get $options -threads]

proc slurp {path} {
    set f [open $path r]
    set text [read $f]
    close $f
    return $text
}

proc spit {path text} {
    set f [open $path.tmp w]
    puts -nonewline $f $text
    close $f
    file rename -force $path.tmp $path
}

proc rows {path} {
    set text [slurp $path]
    return [split [string trimright $text \n] \n]
}

proc status {key} {
    if {[catch {slurp /proc/self/status} text]} {return -}
    if {![regexp "$key:\\s+(\\d+)" $text -> kb]} {return -}
    return $kb
}

proc maxOf {values} {
    set numbers [lsearch -all -inline -regexp $values {^-?\d+$}]
    if {![llength $numbers]} {return -}
    return [lindex [lsort -integer $numbers] end]
}

proc loadAverage {} {lrange [lindex [split [slurp /proc/loadavg] \n] 0] 0 2}

# ---------------------------------------------------------------- child ----
# One measured call in a tclsh of its own: reads the rows, makes the call
# once, prints {seconds process-peak-kB call-peak-kB size}: the process's
# peak (VmHWM) takes in the reading of the rows, the call's own is its
# high-water mark over VmRSS just before it. The call's result
# goes to OUT (one element a line) when OUT is not empty.
proc child {what path first out} {
    lappend ::auto_path $::build
    package require tclvimbrae
    set seqs [rows $path]
    if {$first > 0} {set seqs [lrange $seqs 0 $first-1]}
    set t $::threads
    set command [dict get [list \
        pairwise2 {Ccode_Pairwise2 $seqs} \
        clusters1 {::tclvimbrae::clusters -linkage greedy -min 0.8 -threads 1 $seqs} \
        clustersT {::tclvimbrae::clusters -linkage greedy -min 0.8 -threads $t $seqs} \
        wIdentity {::tclvimbrae::weights -method identity -threads $t $seqs} \
        wCluster {::tclvimbrae::weights -method cluster -threads $t $seqs} \
        wHenikoff {::tclvimbrae::weights -method henikoff -threads $t $seqs} \
        neighbours {::tclvimbrae::neighbours -counts -threads $t $seqs}] $what]
    # The yardstick (and with -warm 1 every command) is timed on its second
    # call: the first, in a fresh process, also pays for faulting its
    # memory in, which on a virtual machine that has just handed freed
    # memory back to its host costs from nothing to as much as the call.
    if {$what eq "pairwise2" || [dict get $::options -warm]} {
        eval $command
    }
    # The process's peak so far (the rows read); from here on the
    # high-water mark is the call's (Linux: writing 5 to clear_refs resets
    # VmHWM to VmRSS).
    set hwm0 [status VmHWM]
    catch {set f [open /proc/self/clear_refs w]; puts -nonewline $f 5; close $f}
    set before [status VmRSS]
    set start [clock microseconds]
    set result [eval $command]
    set seconds [expr {([clock microseconds] - $start) / 1e6}]
    set hwm [status VmHWM]
    set callPeak [expr {[string is integer -strict $before] && [string is integer -strict $hwm]
        ? $hwm - $before : "-"}]
    if {$out ne ""} {spit $out [join $result \n]\n}
    puts [list $seconds [maxOf [list $hwm0 $hwm]] $callPeak [llength $result]]
}

if {[dict get $options -child] ne ""} {
    child {*}[dict get $options -child]
    exit 0
}

# ----------------------------------------------------------------- data ----
proc hmmFile {} {
    global options dataDir repo
    if {[dict get $options -hmm] ne ""} {return [file normalize [dict get $options -hmm]]}
    set pkinase /usr/share/doc/hmmer/examples/tutorial/Pkinase.hmm
    if {[file exists $pkinase]} {return $pkinase}
    # Without Debian's hmmer-examples: an HMM built from the repository's fn3.
    set hmm [file join $dataDir fn3.hmm]
    if {![file exists $hmm]} {
        exec hmmbuild --amino -n fn3 $hmm [file join $repo tests data fn3.afa] >/dev/null
    }
    return $hmm
}

# The match columns of COUNT sequences emitted from HMM with SEED.
proc emit {hmm count seed} {
    set names {}
    foreach line [split [exec hmmemit -a -N $count --seed $seed $hmm] \n] {
        if {$line eq "" || [string index $line 0] eq "#" || $line eq "//"} continue
        lassign $line name piece
        if {![info exists row($name)]} {lappend names $name; set row($name) ""}
        append row($name) $piece
    }
    set out {}
    foreach name $names {lappend out [regsub -all {[a-z.]} $row($name) ""]}
    return $out
}

proc stem {n} {
    lassign [dict get $::options -change] low high
    set c [dict get $::options -copies]
    set hmm [file rootname [file tail [hmmFile]]]
    file join $::dataDir $hmm-$n-s$::seed-c$c-[expr {round(1000 * $low)}]-[expr {round(1000 * $high)}]
}

proc makeData {n} {
    global options seed
    set stem [stem $n]
    if {[file exists $stem.fasta] && [file exists $stem.txt] && [file exists $stem.fam]} return
    file mkdir [file dirname $stem]
    set start [clock seconds]
    set hmm [hmmFile]
    set copies [dict get $options -copies]
    lassign [dict get $options -change] low high
    set parents [expr {($n + $copies) / ($copies + 1)}]
    # Emitted in chunks of 10,000, chunk c with seed 1000 * S + c + 1 (hmmemit
    # takes 0 for a seed of its own choosing), so that hmmemit's alignment of
    # the inserts stays small.
    set emitted {}
    for {set c 0} {[llength $emitted] < $parents} {incr c} {
        set k [expr {min(10000, $parents - [llength $emitted])}]
        lappend emitted {*}[emit $hmm $k [expr {1000 * $seed + $c + 1}]]
    }
    set width [string length [lindex $emitted 0]]
    foreach e $emitted {
        if {[string length $e] != $width} {error "emitted rows of [string length $e] and $width match columns"}
    }
    expr {srand($seed)}
    set aa ACDEFGHIKLMNPQRSTVWY
    set seqs {}
    set fams {}
    set f 0
    foreach e $emitted {
        lappend seqs $e
        lappend fams $f
        set where [lmap p [regexp -all -indices -inline {[A-Z]} $e] {lindex $p 0}]
        set residues [llength $where]
        for {set c 0} {$c < $copies && [llength $seqs] < $n} {incr c} {
            set rate [expr {$low + ($high - $low) * rand()}]
            set changes [expr {round($rate * $residues)}]
            set s $e
            for {set k 0} {$k < $changes} {incr k} {
                set p [lindex $where [expr {int(rand() * $residues)}]]
                set old [string index $s $p]
                set new [string index $aa [expr {int(rand() * 19)}]]
                if {$new eq $old} {set new Y}
                set s [string replace $s $p $p $new]
            }
            lappend seqs $s
            lappend fams $f
        }
        incr f
    }
    set seqs [lrange $seqs 0 $n-1]
    # Fisher-Yates, parents and copies together.
    for {set i [expr {$n - 1}]} {$i > 0} {incr i -1} {
        set j [expr {int(rand() * ($i + 1))}]
        set t [lindex $seqs $i]; lset seqs $i [lindex $seqs $j]; lset seqs $j $t
        set t [lindex $fams $i]; lset fams $i [lindex $fams $j]; lset fams $j $t
    }
    set fasta {}
    set i 0
    foreach s $seqs {append fasta ">s$i\n$s\n"; incr i}
    spit $stem.fasta $fasta
    spit $stem.txt [string map {- .} [join $seqs \n]]\n
    spit $stem.fam [join $fams \n]\n
    puts "data: N=$n, $parents emitted from [file tail $hmm] (match columns, $width), $copies near-copies each\
        changing [expr {100 * $low}]-[expr {100 * $high}]% of the residues, shuffled, seed $seed:\
        [expr {[clock seconds] - $start}] s, [format %.1f [expr {[file size $stem.fasta] / 1e6}]] MB of FASTA"
}

# ------------------------------------------------------------- hhfilter ----
# Runs hhfilter on IN with -id ID; returns {seconds peak-kB kept-indices}.
proc hhfilter {in id {rows 0}} {
    set out [file rootname $in].hhf[string map {. _} $id].a3m
    if {$rows <= 0} {set rows [llength [regexp -all -inline -line {^>} [slurp $in]]]}
    set command [list hhfilter -v 1 -i $in -o $out -id $id -maxseq [expr {$rows + 1}]]
    set timeFile [file rootname $in].time
    set timed [file executable /usr/bin/time]
    if {$timed} {set command [list /usr/bin/time -v -o $timeFile {*}$command]}
    set start [clock microseconds]
    set log [exec {*}$command 2>@1]
    set seconds [expr {([clock microseconds] - $start) / 1e6}]
    # hhfilter warns that a file of upper-case rows and "-" "looks like
    # aligned FASTA": such a file is A2M with every column a match column,
    # which is what is meant.
    set log [join [lsearch -all -inline -not [split $log \n] {*looks like aligned FASTA*}] \n]
    if {[string match -nocase *warning* $log] || [string match -nocase *error* $log]} {
        puts "hhfilter on [file tail $in] said: [string trim $log]"
    }
    set peak -
    if {$timed} {regexp {Maximum resident set size \(kbytes\): (\d+)} [slurp $timeFile] -> peak}
    set kept {}
    foreach {- i} [regexp -all -inline -line {^>s(\d+)} [slurp $out]] {lappend kept $i}
    return [list $seconds $peak $kept]
}

# --------------------------------------------------------------- probes ----
# Tiny alignments: {what -id rows kept}, row 0 the master; "kept" is what
# hhfilter was seen to keep (bench/README.md).
# The first K residues of S, each residue after them changed to the next
# letter of the alphabet of residues.
proc same {s k} {
    set map {A C C D D E E F F G G H H I I K K L L M M N N P P Q Q R R S S T T V V W W Y Y A}
    return [string range $s 0 $k-1][string map $map [string range $s $k end]]
}

proc probes {} {
    set A20 ACDEFGHIKLMNPQRSTVWY
    set A100 [string repeat $A20 5]
    set W10 [string repeat W 10]
    set W20 [string repeat W 20]
    set A400 [string repeat $A20 20]
    set A200 [string repeat $A20 10]
    set list [list \
        "80 of 100 identical: kept at -id 80 (removed only above it)" 80 [list [string repeat W 100] $A100 [same $A100 80]] {0 1 2} \
        "81 of 100 identical: removed at -id 80" 80 [list [string repeat W 100] $A100 [same $A100 81]] {0 1} \
        "81 of 100 identical: kept at -id 81" 81 [list [string repeat W 100] $A100 [same $A100 81]] {0 1 2} \
        "4 of 5 aligned (80%) in 10 columns: kept at 80" 80 [list $W10 ACDEFGHIKL ACDEW-----] {0 1 2} \
        "161 of 200 (80.5%): removed at -id 80.6 (the fraction of -id is dropped)" 80.6 [list [string repeat W 200] $A200 [same $A200 161]] {0 1} \
        "321 of 400 (80.25%): removed at -id 80.3" 80.3 [list [string repeat W 400] $A400 [same $A400 321]] {0 1} \
        "319 of 400 (79.75%): removed at -id 79.9, kept at 80" 79.9 [list [string repeat W 400] $A400 [same $A400 319]] {0 1} \
        "identity over aligned columns (both have a residue): 8 of 8 aligned, 10 residues each" 80 [list WWWWWWWWWWWW ACDEFGHIKL-- --DEFGHIKLMN] {0 1} \
        "6 of 8 aligned identical (75%; 60% over 10 residues): kept at 80" 80 [list WWWWWWWWWWWW ACDEFGHIKL-- --DEFGHIWWMN] {0 1 2} \
        "6 of 8 aligned identical: removed at 74" 74 [list WWWWWWWWWWWW ACDEFGHIKL-- --DEFGHIWWMN] {0 1} \
        "no aligned column: both kept" 80 [list $W10 ACDEF----- -----GHIKL] {0 1 2} \
        "1 aligned column, identical (100%): the shorter removed" 80 [list $W10 ACDEF----- ----FGHIKL] {0 2} \
        "a fragment identical to a longer row, fragment first: the longer kept" 80 [list $W10 ACDEF----- ACDEFGHIKL] {0 2} \
        "the same, longer first: the longer kept" 80 [list $W10 ACDEFGHIKL ACDEF-----] {0 1} \
        "longer = more residues, not a longer span (6 residues over 10 columns against 7)" 80 [list $W10 A-D-F-H-KL ACDEFGH---] {0 2} \
        "the master is kept, and removes its copy" 80 [list ACDEFGHIKL ACDEFGHIKL MMMMMMMMMM] {0 2} \
        "the master is kept even when shorter than its copy" 80 [list ACDEF----- ACDEFGHIKL MMMMMMMMMM] {0 2} \
        "rows are compared with kept rows only: A(20) > B(19) > C(18) residues, B~A 84%, C~B 94%, C~A 78%: A and C kept" 80 \
            [list $W20 ACDEFGHIKLMNPQYWWW-- ACDEFGHIKLMNPQRWWWW- ACDEFGHIKLMNPQRSTVWY] {0 1 3} \
        "two identical rows of one length: the first kept" 80 [list $W10 ACDEFGHIKL ACDEFGHIKL] {0 1} \
        "three identical rows of one length: the second kept (ties are not taken in input order)" 80 [list $W10 ACDEFGHIKL ACDEFGHIKL ACDEFGHIKL] {0 2} \
        "ten identical rows of one length: the fifth kept" 80 [list $W10 {*}[lrepeat 10 ACDEFGHIKL]] {0 5} \
        "rows 90% to each other, one length, in input order a b c: b kept" 80 [list $W10 ACDEFGHIKL ACDEFGHIKM ACDEFGHIKN] {0 2} \
        "three identical rows after two longer ones: the first of the three kept" 80 \
            [list WWWWWWWWWWWW MMMMMMMMMMMM NNNNNNNNNNNN ACDEFGHIKL-- ACDEFGHIKL-- ACDEFGHIKL--] {0 1 2 3} \
        "the same three before the two longer ones: the last of the three kept" 80 \
            [list WWWWWWWWWWWW ACDEFGHIKL-- ACDEFGHIKL-- ACDEFGHIKL-- MMMMMMMMMMMM NNNNNNNNNNNN] {0 3 4 5} \
        "two identical rows with a shorter one between them: the second kept" 80 \
            [list WWWWWWWWWWWW ACDEFGHIKL-- MMMMM------- ACDEFGHIKL--] {0 2 3} \
        "X is no residue: ACDEFGXXXX against ACDEFGHIKL is 6 of 6" 80 [list $W10 ACDEFGHIKL ACDEFGXXXX] {0 1} \
        "kept rows come out in input order" 80 [list $W10 AAAAAAAAAA CCCCC----- DDDDDDDDDD EE--------] {0 1 2 3 4} \
    ]
    return $list
}

proc runProbes {} {
    set dir [file join $::dataDir probes]
    file mkdir $dir
    set k 0
    set agree 0
    puts "hhfilter on tiny alignments (row 0 is the master; the rows hhfilter keeps)"
    foreach {what id seqs expected} [probes] {
        set path [file join $dir probe$k.fasta]
        set text {}
        set i 0
        foreach s $seqs {append text ">s$i\n$s\n"; incr i}
        spit $path $text
        lassign [hhfilter $path $id] - - kept
        set ok [expr {$kept eq $expected}]
        incr agree $ok
        puts [format "  %-3s %-5s kept {%s}%s  %s" [incr k]. $id $kept [expr {$ok ? "" : " (README: {$expected})"}] $what]
    }
    puts "  $agree of $k as bench/README.md says"
    # The order ties are taken in: for each pair of n unrelated rows of one
    # length made identical, which one hhfilter keeps.
    foreach n {5 10} {
        expr {srand(7)}
        set base {}
        for {set i 0} {$i <= $n} {incr i} {
            set s ""
            for {set c 0} {$c < 40} {incr c} {append s [string index ACDEFGHIKLMNPQRSTVWY [expr {int(rand() * 20)}]]}
            lappend base $s
        }
        for {set i 1} {$i <= $n} {incr i} {set ahead($i) 0}
        for {set i 1} {$i <= $n} {incr i} {
            for {set j [expr {$i + 1}]} {$j <= $n} {incr j} {
                set path [file join $dir order.fasta]
                set text {}
                set r 0
                foreach s [lreplace $base $j $j [lindex $base $i]] {append text ">s$r\n$s\n"; incr r}
                spit $path $text
                lassign [hhfilter $path 80] - - kept
                if {$i in $kept} {incr ahead($i)} elseif {$j in $kept} {incr ahead($j)}
            }
        }
        set order [lmap {i a} [lsort -stride 2 -index 1 -integer -decreasing [array get ahead]] {set i}]
        array unset ahead
        puts "  the order in which hhfilter takes $n rows of one length (after the master): $order"
    }
}

# ------------------------------------------------------------------ run ----
proc median {values} {
    set v [lsort -real $values]
    set n [llength $v]
    if {$n % 2} {return [lindex $v [expr {$n / 2}]]}
    return [expr {([lindex $v [expr {$n / 2 - 1}]] + [lindex $v [expr {$n / 2}]]) / 2.0}]
}

proc ratio {t base} {
    if {$base eq "" || $base <= 0} {return -}
    return [format %.2f [expr {$t / $base}]]
}

proc mb {kb} {expr {[string is integer -strict $kb] ? [format %.0f [expr {$kb / 1024.0}]] : "-"}}

set steps [dict get $options -steps]
set sizes [dict get $options -sizes]
set rounds [dict get $options -rounds]
puts "machine: [cores] cores, load average [loadAverage] at start; [clock format [clock seconds] -gmt 1 -format {%Y-%m-%d %H:%M UTC}]"
foreach tool {hmmemit hhfilter} {
    if {[auto_execok $tool] eq ""} {
        puts "$tool is missing (apt-get install [dict get {hmmemit hmmer hhfilter hhsuite} $tool]): stopping"
        exit 1
    }
}
if {![file executable /usr/bin/time]} {puts "/usr/bin/time is missing (apt-get install time): hhfilter's peak memory shows as -"}

if {"data" in $steps} {
    puts "HMM: [hmmFile]"
    foreach n $sizes {makeData $n}
}
if {"probes" in $steps} runProbes

# Which of the package's commands this build has.
set have {}
set package [expr {[file exists [file join $build pkgIndex.tcl]]}]
if {$package} {
    lappend auto_path $build
    if {[catch {package require tclvimbrae} err]} {
        puts "the package in $build does not load ($err): its rows are skipped"
        set package 0
    } else {
        foreach {variant command} {clusters1 clusters clustersT clusters wIdentity weights
                wCluster weights wHenikoff weights neighbours neighbours} {
            if {[info commands ::tclvimbrae::$command] ne ""} {lappend have $variant}
        }
        foreach command {clusters weights neighbours} {
            if {"package" in $steps && [info commands ::tclvimbrae::$command] eq ""} {
                puts "::tclvimbrae::$command is not in this build ($build): its rows are skipped"
            }
        }
    }
} elseif {[llength [lsearch -all -inline -regexp $steps {package|compare|check}]]} {
    puts "no package in $build (no pkgIndex.tcl): the package's rows are skipped"
}

set labels {
    pairwise2  {Ccode_Pairwise2, first 10,000 rows, 1 thread (yardstick)}
    hhfilter   {hhfilter -id 80 (1 thread)}
    clusters1  {clusters -linkage greedy -min 0.8 -threads 1}
    clustersT  {clusters -linkage greedy -min 0.8 -threads T}
    wIdentity  {weights -method identity -threads T}
    wCluster   {weights -method cluster -threads T}
    wHenikoff  {weights -method henikoff -threads T}
    neighbours {neighbours -counts -threads T}
}

foreach n $sizes {
    set stem [stem $n]
    if {![file exists $stem.fasta]} {
        puts "N=$n: no data ($stem.fasta); run with -steps data first"
        continue
    }
    set variants {}
    if {"package" in $steps && $package} {lappend variants pairwise2}
    if {"hhfilter" in $steps} {lappend variants hhfilter}
    if {"package" in $steps} {lappend variants {*}$have}
    if {![llength $variants] && "compare" ni $steps} continue
    puts "N=$n ([file tail $stem].fasta, [llength [lsort -unique [rows $stem.fam]]] families), load average [loadAverage]"
    unset -nocomplain hhKept
    if {"package" in $steps} {file delete $stem.clusters1 $stem.clustersT}
    array unset times
    array unset peaks
    array unset callPeaks
    for {set r 0} {$r < $rounds} {incr r} {
        foreach v $variants {
            if {$v eq "hhfilter"} {
                lassign [hhfilter $stem.fasta 80 $n] seconds peak kept
                set hhKept $kept
                set callPeak -
            } else {
                set out [expr {$v eq "clusters1" ? "$stem.clusters1" : $v eq "clustersT" ? "$stem.clustersT" : ""}]
                lassign [exec [info nameofexecutable] [info script] -build $build -threads $threads \
                    -warm [dict get $options -warm] \
                    -child [list $v $stem.txt [expr {$v eq "pairwise2" ? 10000 : 0}] $out]] seconds peak callPeak
            }
            lappend times($v) $seconds
            lappend peaks($v) $peak
            lappend callPeaks($v) $callPeak
        }
    }
    set yard [expr {[info exists times(pairwise2)] ? [median $times(pairwise2)] : ""}]
    set hh [expr {[info exists times(hhfilter)] ? [median $times(hhfilter)] : ""}]
    if {[llength $variants]} {
        puts "| N | what | time (s) | / yardstick | / hhfilter | peak RSS (MB) | call's own peak (MB) |"
        puts "|---|---|---|---|---|---|---|"
    }
    foreach v $variants {
        set t [median $times($v)]
        set pk [mb [maxOf $peaks($v)]]
        set cp [mb [maxOf $callPeaks($v)]]
        set label [string map [list T $threads] [dict get $labels $v]]
        puts "| $n | $label | [format [expr {$t < 10 ? "%.3f" : "%.1f"}] $t] | [ratio $t $yard] | [ratio $t $hh] | $pk | $cp |"
    }
    if {[info exists hhKept]} {
        spit $stem.hhfilter [join $hhKept \n]\n
        puts "hhfilter kept [llength $hhKept] of $n rows"
    }
    if {"compare" in $steps} {
        if {![file exists $stem.clusters1] || ![file exists $stem.hhfilter]} {
            puts "compare: skipped (needs both the kept rows of hhfilter and the clusters of clusters -linkage greedy)"
        } else {
            if {![info exists hhKept]} {
                set hhKept [rows $stem.hhfilter]
                puts "compare: hhfilter's kept rows from an earlier run ($stem.hhfilter)"
            }
            if {"package" ni $steps} {puts "compare: the clusters from an earlier run ($stem.clusters1)"}
            set clusters [rows $stem.clusters1]
            if {[file exists $stem.clustersT]} {
                puts "clusters at 1 and at $threads threads the same: [expr {$clusters eq [rows $stem.clustersT]}]"
            }
            if {[llength $clusters] != $n} {
                puts "compare: clusters gave [llength $clusters] elements for $n rows: not one cluster number a row"
            } else {
                set reps {}
                set i 0
                foreach c $clusters {
                    if {![info exists seen($c)]} {set seen($c) 1; lappend reps $i}
                    incr i
                }
                array unset seen
                foreach i $hhKept {set inHh($i) 1}
                set both 0
                foreach i $reps {if {[info exists inHh($i)]} {incr both}}
                array unset inHh
                # By cluster: how many clusters hold a row hhfilter kept, and
                # how many hold more than one.
                foreach i $hhKept {dict incr per [lindex $clusters $i]}
                set multi [llength [lmap {c k} $per {expr {$k > 1 ? $c : [continue]}}]]
                set covered [dict size $per]
                unset per
                set fams [llength [lsort -unique [rows $stem.fam]]]
                puts "kept sets: hhfilter [llength $hhKept], clusters greedy [llength $reps]\
                    (families $fams); in both $both, hhfilter only [expr {[llength $hhKept] - $both}],\
                    clusters only [expr {[llength $reps] - $both}]; the rows hhfilter kept lie in $covered of\
                    the [llength $reps] clusters, $multi of which hold more than one of them"
            }
        }
    }
}

# ---------------------------------------------------------------- check ----
# hhfilter's rules at scale, on the first M rows of the first size.
set m [dict get $options -check]
if {"check" in $steps && $m > 0 && [llength $sizes]} {
    set stem [stem [lindex $sizes 0]]
    if {!$package} {
        puts "check: skipped (needs the package's Ccode_Pairwise2)"
    } elseif {![file exists $stem.txt]} {
        puts "check: skipped (no data)"
    } else {
        set seqs [lrange [rows $stem.txt] 0 $m-1]
        set m [llength $seqs]
        set prefix [file join $dataDir check-$m-[file tail $stem].fasta]
        set text {}
        set i 0
        foreach s $seqs {append text ">s$i\n[string map {. -} $s]\n"; incr i}
        spit $prefix $text
        lassign [hhfilter $prefix 80 $m] - - kept
        set p [Ccode_Pairwise2 $seqs]
        set len [lmap s $seqs {expr {[string length $s] - [regexp -all {\.} $s]}}]
        # identity > 80%, with room for the rounding of percentages
        set above 80.000000001
        set keptRows [lsort -integer $kept]
        set badPairs 0
        foreach i $keptRows {
            foreach j $keptRows {
                if {$j <= $i} continue
                if {[lindex $p [expr {$i * $m + $j}]] > $above} {incr badPairs}
            }
        }
        foreach i $keptRows {set isKept($i) 1}
        set unexplained 0
        for {set i 0} {$i < $m} {incr i} {
            if {[info exists isKept($i)]} continue
            set found 0
            foreach j $keptRows {
                if {[lindex $p [expr {$i * $m + $j}]] > $above && [lindex $len $j] >= [lindex $len $i]} {set found 1; break}
            }
            if {!$found} {incr unexplained}
        }
        # A greedy pass: the master first, then the longest first (ties in
        # input order), each row kept unless above 80% to a row kept before.
        set order [lsort -integer -decreasing -stride 2 -index 1 [concat {*}[lmap i [lrange [lsearch -all $seqs *] 1 end] {list $i [lindex $len $i]}]]]
        set greedy {0}
        foreach {i -} $order {
            set drop 0
            foreach j $greedy {if {[lindex $p [expr {$i * $m + $j}]] > $above} {set drop 1; break}}
            if {!$drop} {lappend greedy $i}
        }
        set same [llength [lmap i $greedy {expr {[info exists isKept($i)] ? $i : [continue]}}]]
        # What clusters -linkage greedy -min 0.8 -order given is to do: rows
        # in input order, each joining the first representative at 80% or
        # more, else a representative.
        set given {}
        for {set i 0} {$i < $m} {incr i} {
            set join 0
            foreach j $given {if {[lindex $p [expr {$i * $m + $j}]] >= 80.0 - 1e-9} {set join 1; break}}
            if {!$join} {lappend given $i}
        }
        set sameGiven [llength [lmap i $given {expr {[info exists isKept($i)] ? $i : [continue]}}]]
        puts "check on the first $m rows of [file tail $stem].txt ([llength [lsort -unique [lrange [rows $stem.fam] 0 $m-1]]] families):\
            hhfilter keeps [llength $kept]; kept pairs above 80%: $badPairs; dropped rows with no kept row above\
            80% and at least as long: $unexplained"
        puts "  a greedy pass longest first (master first, ties in input order, dropped above 80%) keeps\
            [llength $greedy], $same of them kept by hhfilter too"
        puts "  a greedy pass in input order (joined at 80% or more: clusters -linkage greedy -min 0.8 as described)\
            keeps [llength $given], $sameGiven of them kept by hhfilter too"
        # By emitted sequence: as many rows kept by both, one row each, the
        # same row.
        set fams [lrange [rows $stem.fam] 0 $m-1]
        foreach i $kept {dict lappend byHh [lindex $fams $i] $i}
        foreach i $given {dict lappend byGiven [lindex $fams $i] $i}
        set asMany 0
        set one 0
        set sameRow 0
        foreach fam [lsort -unique $fams] {
            set x [expr {[dict exists $byHh $fam] ? [dict get $byHh $fam] : {}}]
            set y [expr {[dict exists $byGiven $fam] ? [dict get $byGiven $fam] : {}}]
            if {[llength $x] == [llength $y]} {incr asMany}
            if {[llength $x] == 1 && [llength $y] == 1} {
                incr one
                if {$x == $y} {incr sameRow}
            }
        }
        unset -nocomplain byHh byGiven
        puts "  of the [llength [lsort -unique $fams]] emitted sequences, hhfilter and the pass in input order keep as many\
            rows of $asMany, one row each of $one, the same row of $sameRow"
        array unset isKept
        unset p
    }
}
puts "load average [loadAverage] at end"
