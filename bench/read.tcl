# The alignment file reader against the floor of reading the file at all:
# for generated Pfam-like alignments written in each format, the median
# time of ::tclvimbrae::read beside that of reading the same file's bytes
# and splitting them into lines (what any line reader in Tcl does first),
# in one tclsh, and their ratio.
#
#   tclsh bench/read.tcl ?-build DIR? ?-sizes {N L RUNS ...}? ?-seed S?
#
# DIR is a build tree with the library (pkgIndex.tcl, readers.tcl) and
# generate_alignment (a build with the tests on, such as build/). The
# files are written to DIR/bench-read/: aligned FASTA in lines of 60,
# Stockholm and Clustal in blocks of 60 columns (Clustal with its lines of
# conservation marks), PHYLIP interleaved in blocks of 60 with strict
# names and sequential with relaxed names.
package require Tcl 8.6-

set options [dict merge {-build build -sizes {2000 1900 5 10000 1000 3} -seed 1} $argv]
set build [file normalize [dict get $options -build]]
set auto_path [linsert $auto_path 0 $build]
package require tclvimbrae
set dataDir [file join $build bench-read]
file mkdir $dataDir

proc writeFile {path text} {
    set f [open $path w]
    puts -nonewline $f $text
    close $f
}

# pieces s width: s cut into pieces of width characters.
proc pieces {s width} {
    regexp -all -inline ".{1,$width}" $s
}

# The alignment as each format writes it, names s1 ... sN, gaps "-" but in
# FASTA (the generator's ".").
proc writeFormats {base names seqs} {
    set fasta ""
    foreach name $names s $seqs {append fasta >$name\n [join [pieces $s 60] \n] \n}
    writeFile $base.afa $fasta
    set dashed [lmap s $seqs {string map {. -} $s}]
    set blocks [lmap s $dashed {pieces $s 60}]
    set sto "# STOCKHOLM 1.0\n"
    set aln "CLUSTAL W (1.83) multiple sequence alignment\n"
    set phy " [llength $names] [string length [lindex $seqs 0]]\n"
    for {set b 0} {$b < [llength [lindex $blocks 0]]} {incr b} {
        append sto \n
        append aln \n\n
        if {$b > 0} {append phy \n}
        foreach name $names block $blocks {
            set piece [lindex $block $b]
            append sto [format "%-12s %s" $name $piece] \n
            append aln [format "%-16s%s" $name $piece] \n
            append phy [expr {$b == 0 ? [format %-10.10s $name] : [string repeat " " 10]}] \
                [join [pieces $piece 10] " "] \n
        }
        append aln [string repeat " " 16][string repeat * [string length [lindex $blocks 0 $b]]] \n
    }
    append sto //\n
    writeFile $base.sto $sto
    writeFile $base.aln $aln
    writeFile $base.phy $phy
    set seq " [llength $names] [string length [lindex $seqs 0]]\n"
    foreach name $names s $dashed {append seq $name " " [join [pieces $s 60] \n] \n}
    writeFile $base.seq.phy $seq
}

# The median of a list of times.
proc median {times} {
    lindex [lsort -real $times] [expr {[llength $times] / 2}]
}

proc floorRead {path} {
    set f [open $path r]
    fconfigure $f -translation binary
    set lines [split [read $f] \n]
    close $f
    llength $lines
}

puts [format "%-6s %-6s %-10s %9s %10s %10s %7s" N L format MB "read (ms)" "floor (ms)" ratio]
foreach {n l runs} [dict get $options -sizes] {
    set seqs [split [string trimright [exec [file join $build generate_alignment] $n $l \
        [dict get $options -seed]] \n] \n]
    set names [lmap k [lsearch -all $seqs *] {expr {"s[incr k]"}}]
    set base [file join $dataDir a${n}x$l]
    writeFormats $base $names $seqs
    foreach {format suffix} {fasta .afa stockholm .sto clustal .aln phylip .phy phylip-seq .seq.phy} {
        set path $base$suffix
        set named [expr {$format eq "phylip-seq" ? "phylip" : $format}]
        if {[lindex [::tclvimbrae::read $path] 1] ne $seqs} {error "$path reads other sequences"}
        set read {}
        set floor {}
        for {set r 0} {$r < $runs} {incr r} {
            lappend read [lindex [time {::tclvimbrae::read -format $named $path}] 0]
            lappend floor [lindex [time {floorRead $path}] 0]
        }
        set mb [expr {[file size $path] / 1e6}]
        puts [format "%-6d %-6d %-10s %9.1f %10.0f %10.0f %7.1f" $n $l $format $mb \
            [expr {[median $read] / 1000.0}] [expr {[median $floor] / 1000.0}] \
            [expr {double([median $read]) / [median $floor]}]]
    }
}
