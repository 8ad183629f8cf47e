# Bootstrap support for the splits of a neighbour-joining tree.
#   tclsh bootstrap_support.tcl ?-replicates n? ?-seed n? ?-newick file?
#       ?-replicate-trees file? ?-matrix file? ?-numbered? ?-digits n?
#       ?alignment?
# The default is 100 replicates with seed 1 on the fibronectin type III
# domains kept beside this script (fn3.afa); the alignment file may be
# aligned FASTA, Stockholm, Clustal or PHYLIP (::tclvimbrae::read).
#
# The tree of the whole alignment is built by ::tclvimbrae::nj from the
# distances 1 - the identity fraction of Ccode_Pairwise, the same distance
# that Ccode_DoBootstrap computes for a replicate; each replicate gets its
# own tree, and ::tclvimbrae::supports counts, for every split of the first
# tree, the share of replicate trees that have it. The splits are printed
# (the smaller side's sequences), then the tree in Newick with the supports
# as labels of its inner nodes, which tree viewers show. Ties between pairs
# to join are broken at random from the package's generator, so the seed
# fixes the tree as well as the replicates.
#
# Branch lengths are written as ::tclvimbrae::nj gives them: the shortest
# decimal that reads back as the length computed, which for a length such
# as 1 - 0.9 is 0.09999999999999998, and for one that should be 0 may be
# 2.7755575615628914e-17. With -digits n each length is first rounded to n
# decimal places (as PHYLIP writes them, with 5), then written in the
# shortest form that reads back as the rounded value: 0.1 and 0 for those
# two with -digits 5, a whole number without a decimal point, as nj writes
# it.
#
# The PHYLIP matrix (-matrix) cuts names to the 10 characters PHYLIP reads;
# names that would come out alike are made unique there, the later ones
# ending in _2, _3, ... within the 10 characters, and each one so changed
# is reported on stderr.
package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here cli.tcl]
source [file join $here alignment.tcl]

# phylipNames names: {cut renamed}: the names cut to the 10 characters
# PHYLIP reads (blanks made "_"), the later of two alike changed to end in
# _2, _3, ... so that no two are alike; renamed lists {name cut} for each
# one so changed.
proc phylipNames {names} {
    set first [lmap name $names {string range [string map {" " _ \t _} $name] 0 9}]
    set taken [dict create]
    foreach c $first {dict set taken $c 1}
    set used [dict create]
    set cut {}
    set renamed {}
    foreach name $names c $first {
        if {[dict exists $used $c]} {
            for {set k 2} {1} {incr k} {
                set candidate "[string range $c 0 [expr {9 - [string length _$k]}]]_$k"
                if {![dict exists $taken $candidate] && ![dict exists $used $candidate]} break
            }
            set c $candidate
            lappend renamed [list $name $c]
        }
        dict set used $c 1
        lappend cut $c
    }
    list $cut $renamed
}

# The text of the flat n x n matrix d as a PHYLIP square distance matrix:
# the count, then a row per sequence, its name (unique in 10 characters,
# phylipNames) padded to the ten characters PHYLIP reads.
proc phylipMatrix {names d} {
    set n [llength $names]
    set text "[format %5d $n]\n"
    set k 0
    foreach name $names {
        set row [format %-10s $name]
        for {set j 0} {$j < $n} {incr j} {
            append row " " [format %.10g [lindex $d $k]]
            incr k
        }
        append text $row \n
    }
    return $text
}

# The flat n x n distance matrix of the aligned sequences seqs: 1 - the
# identity fraction of each pair, 0 on the diagonal (also for a sequence
# without residues, whose fraction with itself is 0).
proc distanceMatrix {seqs} {
    set n [llength $seqs]
    set d [lmap record [Ccode_Pairwise $seqs] {expr {1.0 - [lindex $record 0]}}]
    for {set i 0} {$i < $n} {incr i} {lset d [expr {$i * ($n + 1)}] 0.0}
    return $d
}

# roundedLengths tree digits: the Newick tree with each branch length
# rounded to digits decimal places, in the shortest form that reads back
# as the rounded value; labels (quoted or not) and comments as they are.
proc roundedLengths {tree digits} {
    set out ""
    set at 0
    foreach span [regexp -all -indices -inline {'(?:[^']|'')*'|\[[^\]]*\]|:[^,();\[]+} $tree] {
        lassign $span from to
        set token [string range $tree $from $to]
        append out [string range $tree $at [expr {$from - 1}]]
        if {[string index $token 0] eq ":" && [string is double -strict [string range $token 1 end]]} {
            set token ":[shortest [string range $token 1 end] $digits]"
        }
        append out $token
        set at [expr {$to + 1}]
    }
    append out [string range $tree $at end]
}

# shortest x digits: x rounded to digits decimal places, in the shortest
# form that reads back as the rounded value; a whole number without a
# decimal point.
proc shortest {x digits} {
    set r [expr {double([format %.*f $digits $x])}]
    if {$r == 0} {return 0}
    if {$r == floor($r) && abs($r) < 1e15} {return [format %.0f $r]}
    return $r
}

proc writeText {path text} {
    set f [open $path w]
    puts -nonewline $f $text
    close $f
}

cli::main {
    set opts [cli::parse $argv \
        "Bootstrap support for the splits of the neighbour-joining tree of an alignment." [list \
        {-replicates n {integer 0 1000000} 100 "the number of bootstrap replicates"} \
        {-seed n {integer -9223372036854775808 9223372036854775807} 1 "the seed of the package's generator"} \
        {-newick file {output} "" "write the tree with supports here (Newick), not on stdout"} \
        {-replicate-trees file {output} "" "write the replicates' trees here, one Newick line each (as PHYLIP's consense reads them)"} \
        {-matrix file {output} "" "write the alignment's distance matrix here, as a PHYLIP square matrix (names cut to 10 characters)"} \
        {-numbered "" {flag} 0 "name the sequences 1 to N in the files written, for programs that read short names only (PHYLIP's consense: 19 characters)"} \
        {-digits n {integer 0 17} "" "round branch lengths to n decimal places (default: as computed)"} \
        [list alignment alignment {file} [file join $here data fn3.afa] "the alignment file (aligned FASTA, Stockholm, Clustal or PHYLIP)"]]]
    dict with opts {}

    # (The reader refuses a file without sequences, two sequences of one
    # name, and sequences of different lengths.)
    lassign [::tclvimbrae::read $alignment] names seqs
    set n [llength $seqs]
    set file [file tail $alignment]
    set length [string length [lindex $seqs 0]]

    # The tree of the whole alignment. A sequence without residues has no
    # identity with any other (distance 1) and distance 0 to itself.
    set distances [distanceMatrix $seqs]
    set empty {}
    foreach s $seqs name $names {
        if {[string map {. ""} $s] eq ""} {lappend empty $name}
    }
    # The leaves' names in the trees and files.
    set leaves $names
    if {$numbered} {
        set leaves {}
        for {set i 1} {$i <= $n} {incr i} {lappend leaves $i}
    }
    if {$matrix ne ""} {
        lassign [phylipNames $leaves] cut renamed
        foreach pair $renamed {
            puts stderr "[cli::program]: -matrix: \"[lindex $pair 0]\" is written as\
                \"[lindex $pair 1]\" (names cut to 10 characters must differ)"
        }
        writeText $matrix [phylipMatrix $cut $distances]
    }
    ::tclvimbrae::seed $seed
    set tree [::tclvimbrae::nj $distances $leaves]
    unset distances

    # The replicates resample columns, so Ccode_DoBootstrap takes the
    # alignment as one string per column.
    if {$length == 0} {set replicates 0}
    set columns [expr {$replicates > 0 ? [columnsOf $seqs] : {}}]
    set trees {}
    for {set b 0} {$b < $replicates} {incr b} {
        lappend trees [::tclvimbrae::nj [Ccode_DoBootstrap $columns] $leaves]
    }
    if {${replicate-trees} ne ""} {
        set written [expr {$digits eq "" ? $trees : [lmap t $trees {roundedLengths $t $digits}]}]
        writeText ${replicate-trees} [join [concat $written {{}}] \n]
    }

    set splits [::tclvimbrae::supports -splits $tree $trees]
    puts "Bootstrap support of $file ($n sequence[expr {$n == 1 ? "" : "s"}],\
        $length column[expr {$length == 1 ? "" : "s"}]): $replicates replicate[expr {$replicates == 1 ? "" : "s"}], seed $seed"
    if {[llength $empty]} {
        puts "Without residues (distance 1 to every other sequence, 0 to itself): [join $empty {, }]"
    }
    puts "Neighbour-joining tree: [llength $splits] split[expr {[llength $splits] == 1 ? "" : "s"}]\
        (each shown by its smaller side)"
    if {[llength $splits]} {
        puts [format "%7s  %4s  %s" support size sequences]
        # Largest support first, then smaller sides first.
        # Members in alignment order.
        set index [dict create]
        set i 0
        foreach leaf $leaves {dict set index $leaf $i; incr i}
        set rows [lmap split $splits {
            lassign $split count members
            set members [lmap i [lsort -integer [lmap m $members {dict get $index $m}]] {
                lindex $names $i
            }]
            list [expr {$replicates == 0 ? 0.0 : 100.0 * $count / $replicates}] [llength $members] $members
        }]
        foreach row [lsort -real -decreasing -index 0 [lsort -integer -index 1 $rows]] {
            lassign $row share size members
            puts [format "%6.1f%%  %4d  %s" $share $size [join $members]]
        }
    }
    set labelled [expr {$replicates > 0 ? [::tclvimbrae::supports $tree $trees] : $tree}]
    if {$digits ne ""} {set labelled [roundedLengths $labelled $digits]}
    if {$newick ne ""} {
        writeText $newick $labelled\n
    } else {
        puts ""
        puts $labelled
    }
}
