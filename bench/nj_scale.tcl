# ::tclvimbrae::nj at scale beside clearcut (its plain neighbour joining,
# -N) and quicktree, run as black boxes on the same PHYLIP square matrices,
# in one run.
#
#   tclsh bench/nj_scale.tcl -build dir ?-sizes {2000 5000 10000}?
#       ?-kinds {realistic tied caterpillar}? ?-peers {clearcut quicktree}?
#       ?-text {2000 5000}? ?-work dir?
#
# The matrices, for each size N:
#   realistic   a bootstrap replicate (Ccode_DoBootstrap, seed 1) of the
#               generator's alignment of N sequences and 1900 columns
#   tied        every off-diagonal cell 1 (as with N identical sequences)
#   caterpillar the distances of a caterpillar tree: leaf i on spine node
#               i by a branch of 1, spine edges of 1: d(i,j) = |i - j| + 2
# Each is written once as a PHYLIP square matrix (realistic cells with
# Tcl's shortest exact form) into the work folder. Every measurement runs
# in a fresh tclsh (this script with -child): it builds the matrix as a
# list of numbers (doubles, shared objects as Ccode_DoBootstrap gives them)
# or, for the sizes in -text, as a list of the file's strings; resets the
# high-water mark (/proc/self/clear_refs), reads VmRSS, calls nj once and
# reads VmHWM: "own" is (VmHWM - VmRSS) / N^2 bytes per cell. The peers
# read the file (their time includes reading it; ours of numbers does not,
# ours of text includes the parsing of the strings).
set here [file dirname [file normalize [info script]]]

proc readArgs {defaults} {
    global argv
    set options $defaults
    foreach {key value} $argv {
        if {![dict exists $options $key]} {error "unknown option $key"}
        dict set options $key $value
    }
    return $options
}

# The flat n x n matrix of a kind, as a list sharing its objects.
proc matrixOf {kind n generator} {
    switch -- $kind {
        realistic {
            set seqs [split [string trim [exec $generator $n 1900 1]] \n]
            ::tclvimbrae::seed 1
            return [Ccode_DoBootstrap [columnsOf $seqs]]
        }
        tied {
            set zero 0.0
            set one 1.0
            set d {}
            for {set i 0} {$i < $n} {incr i} {
                for {set j 0} {$j < $n} {incr j} {lappend d [expr {$i == $j ? $zero : $one}]}
            }
            return $d
        }
        caterpillar {
            for {set k 0} {$k <= $n + 1} {incr k} {lappend value($k) [expr {double($k)}]}
            set d {}
            for {set i 0} {$i < $n} {incr i} {
                for {set j 0} {$j < $n} {incr j} {
                    lappend d $value([expr {$i == $j ? 0 : abs($i - $j) + 2}])
                }
            }
            return $d
        }
    }
    error "unknown kind $kind"
}

proc phylipFile {work kind n} {file join $work $kind-$n.phy}

# Writes the flat matrix d as a PHYLIP square matrix, row by row.
proc writePhylip {path n d} {
    set f [open $path.part w]
    puts $f [format %5d $n]
    for {set i 0} {$i < $n} {incr i} {
        puts $f "[format %-10s s$i] [join [lrange $d [expr {$i * $n}] [expr {$i * $n + $n - 1}]] { }]"
    }
    close $f
    file rename -force $path.part $path
}

# The file's cells as a list of strings (each as the list parser makes it).
proc textMatrix {path} {
    set f [open $path]
    gets $f
    set d {}
    while {[gets $f line] >= 0} {lappend d {*}[lrange $line 1 end]}
    close $f
    return $d
}

proc status {field} {
    set f [open /proc/self/status]
    set text [read $f]
    close $f
    regexp "$field:\\s+(\\d+) kB" $text -> kb
    return [expr {$kb * 1024}]
}

# In a fresh tclsh: one call of nj; prints seconds and own bytes per cell.
proc child {options} {
    global here auto_path
    set build [dict get $options -build]
    set auto_path [linsert $auto_path 0 $build]
    package require tclvimbrae
    source [file join $here .. examples alignment.tcl]
    set n [dict get $options -n]
    set kind [dict get $options -kind]
    set path [phylipFile [dict get $options -work] $kind $n]
    if {[dict get $options -form] eq "text"} {
        set d [textMatrix $path]
    } else {
        set d [matrixOf $kind $n [file join $build generate_alignment]]
        if {![file exists $path]} {writePhylip $path $n $d}
    }
    ::tclvimbrae::seed 1
    set f [open /proc/self/clear_refs w]
    puts -nonewline $f 5
    close $f
    set before [status VmRSS]
    set t0 [clock microseconds]
    set tree [::tclvimbrae::nj $d]
    set seconds [expr {([clock microseconds] - $t0) / 1e6}]
    set own [expr {double([status VmHWM] - $before) / $n / $n}]
    puts [list $seconds $own [string length $tree]]
}

proc ours {options n kind form} {
    global here
    set line [exec [info nameofexecutable] [file join $here nj_scale.tcl] -child 1 \
        -build [dict get $options -build] -work [dict get $options -work] \
        -n $n -kind $kind -form $form]
    return [lindex [split [string trim $line] \n] end]
}

proc peer {name path} {
    set out $path.$name.tre
    file delete -force $out
    set t0 [clock microseconds]
    switch -- $name {
        clearcut {exec clearcut -N -q --distance --in=$path --out=$out}
        quicktree {exec quicktree -in m $path > $out}
    }
    return [expr {([clock microseconds] - $t0) / 1e6}]
}

set options [readArgs [list -build [file join $here .. build] -sizes {2000 5000 10000} \
    -kinds {realistic tied caterpillar} -peers {clearcut quicktree} -text {2000 5000} \
    -work "" -child 0 -n 0 -kind "" -form numbers]]
if {[dict get $options -work] eq ""} {
    dict set options -work [file join [dict get $options -build] nj-scale]
}
dict set options -build [file normalize [dict get $options -build]]
dict set options -work [file normalize [dict get $options -work]]
file mkdir [dict get $options -work]
if {[dict get $options -child]} {
    child $options
    exit
}
puts [format "%-12s %6s %-16s %9s %s" kind N program seconds "own bytes/cell"]
foreach n [dict get $options -sizes] {
    foreach kind [dict get $options -kinds] {
        lassign [ours $options $n $kind numbers] seconds own
        puts [format "%-12s %6d %-16s %9.3f %.2f" $kind $n "nj (numbers)" $seconds $own]
        if {$n in [dict get $options -text]} {
            lassign [ours $options $n $kind text] seconds own
            puts [format "%-12s %6d %-16s %9.3f %.2f" $kind $n "nj (text)" $seconds $own]
        }
        foreach name [dict get $options -peers] {
            set seconds [peer $name [phylipFile [dict get $options -work] $kind $n]]
            puts [format "%-12s %6d %-16s %9.3f" $kind $n $name $seconds]
        }
        flush stdout
    }
}
