# Bootstrap support for the splits of a neighbour-joining tree.
#   tclsh bootstrap_support.tcl ?-replicates n? ?-seed n? ?-threads n?
#       ?-measure m? ?-correction c? ?-newick file? ?-replicate-trees file?
#       ?-matrix file? ?-svg file? ?-numbered? ?-digits n? ?-quiet?
#       ?alignment?
# The default is 100 replicates with seed 1 on the fibronectin type III
# domains kept beside this script (fn3.afa); the alignment file may be
# aligned FASTA, Stockholm, Clustal or PHYLIP (::tclvimbrae::read).
#
# ::tclvimbrae::bootstrap does the work in one call, on every core: the tree
# of the whole alignment (neighbour joining of its distance matrix), a tree
# for each replicate, and for every split of the first tree the share of
# replicate trees that have it. The distances are those of
# ::tclvimbrae::distances under -measure and -correction
# (cli::distanceOptions), by default -measure shorter: 1 - the identity
# fraction of Ccode_Pairwise, the same distance that Ccode_DoBootstrap
# computes for a replicate. The splits are printed (the smaller side's
# sequences), then the tree in Newick with the supports as labels of its
# inner nodes, which tree viewers show; -svg draws it. The seed fixes the
# tree, the replicates and the supports, whatever the number of threads. A
# run that lasts shows its progress on stderr (-quiet: not).
#
# Branch lengths are written as the package gives them: the shortest
# decimal that reads back as the length computed, which for a length such
# as 1 - 0.9 is 0.09999999999999998, and for one that should be 0 may be
# 2.7755575615628914e-17. With -digits n each length is first rounded to n
# decimal places (as PHYLIP writes them, with 5), then written in the
# shortest form that reads back as the rounded value: 0.1 and 0 for those
# two with -digits 5, a whole number without a decimal point, as nj writes
# it.
#
# The PHYLIP matrix (-matrix) holds the distances the tree was built from;
# it cuts names to the 10 characters PHYLIP reads; names that would come
# out alike are made unique there, the later ones ending in _2, _3, ...
# within the 10 characters, and each one so changed is reported on stderr.
package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here cli.tcl]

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

# The progress line on stderr, rewritten in place; nothing for a run that
# ends before its first report.
proc showProgress {done total} {
    if {$done == $total && !$::shown} return
    set ::shown 1
    puts -nonewline stderr "\rbootstrap: $done of $total replicates"
    if {$done == $total} {puts stderr ""}
    flush stderr
}
set shown 0

# --- The tree as a picture ---------------------------------------------------

# Newick text (as the package writes it) as nested lists: a leaf is
# {leaf name length}, an inner node {node label length children}.
proc parseNewick {text} {
    set ::parsing $text
    set ::parsedTo 0
    set tree [newickNode]
    return $tree
}
proc newickNode {} {
    set children {}
    if {[string index $::parsing $::parsedTo] eq "("} {
        incr ::parsedTo
        while 1 {
            lappend children [newickNode]
            set c [string index $::parsing $::parsedTo]
            incr ::parsedTo
            if {$c eq ")"} break
        }
    }
    set label [newickLabel]
    set length 0.0
    if {[string index $::parsing $::parsedTo] eq ":"} {
        incr ::parsedTo
        set number [lindex [regexp -inline {^[-+0-9.eE]+} [string range $::parsing $::parsedTo end]] 0]
        incr ::parsedTo [string length $number]
        set length $number
    }
    if {[llength $children]} {return [list node $label $length $children]}
    return [list leaf $label $length]
}
proc newickLabel {} {
    if {[string index $::parsing $::parsedTo] eq "'"} {
        set label ""
        incr ::parsedTo
        while 1 {
            set end [string first ' $::parsing $::parsedTo]
            append label [string range $::parsing $::parsedTo [expr {$end - 1}]]
            set ::parsedTo [expr {$end + 1}]
            if {[string index $::parsing $::parsedTo] ne "'"} break
            append label '
            incr ::parsedTo
        }
        return $label
    }
    regexp -start $::parsedTo -indices {[(),:;]} $::parsing stop
    set end [expr {[lindex $stop 0] - 1}]
    set label [string range $::parsing $::parsedTo $end]
    set ::parsedTo [expr {$end + 1}]
    return $label
}

proc xmlText {s} {string map {& &amp; < &lt; > &gt; \" &quot;} $s}

# Lays out the subtree `tree` whose node sits at distance x from the root:
# leaves one row apart in order, an inner node midway between its first and
# last child. Appends the lines and labels to the picture; returns the
# node's row. (Negative branch lengths are drawn as 0.)
proc layOut {tree x} {
    upvar 1 picture picture
    lassign $tree kind label length children
    if {$kind eq "leaf"} {
        set row [dict get $picture rows]
        dict set picture rows [expr {$row + 1}]
        dict lappend picture leaves [list $x $row $label]
        return $row
    }
    set rows {}
    foreach child $children {
        set cx [expr {$x + max(0.0, [lindex $child 2])}]
        set r [layOut $child $cx]
        dict lappend picture branches [list $x $cx $r]
        lappend rows $r
    }
    set row [expr {([lindex $rows 0] + [lindex $rows end]) / 2.0}]
    dict lappend picture joins [list $x [lindex $rows 0] [lindex $rows end]]
    if {$label ne ""} {dict lappend picture supports [list $x $row $label]}
    dict set picture width [expr {max([dict get $picture width], $x)}]
    return $row
}

# The SVG of a tree with supports: branch lengths to scale from left to
# right, one row per leaf with its name, the support left of each inner
# node, and a scale bar.
proc treeSvg {newick} {
    set picture [dict create rows 0 width 0.0 leaves {} branches {} joins {} supports {}]
    layOut [parseNewick $newick] 0.0
    foreach leaf [dict get $picture leaves] {
        dict set picture width [expr {max([dict get $picture width], [lindex $leaf 0])}]
    }
    set rowHeight 14
    set plotWidth 600
    set nameWidth 0
    foreach leaf [dict get $picture leaves] {
        set nameWidth [expr {max($nameWidth, 7 * [string length [lindex $leaf 2]])}]
    }
    set extent [dict get $picture width]
    if {$extent <= 0} {set extent 1.0}
    set scale [expr {$plotWidth / $extent}]
    set left 20
    set top 20
    set px {{x} {upvar 1 scale scale left left; expr {$left + $x * $scale}}}
    set py {{row} {upvar 1 rowHeight rowHeight top top; expr {$top + $row * $rowHeight}}}
    set height [expr {$top + [dict get $picture rows] * $rowHeight + 40}]
    set width [expr {$left + $plotWidth + $nameWidth + 30}]
    set svg "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    append svg "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"$width\" height=\"$height\"\
        viewBox=\"0 0 $width $height\" font-family=\"sans-serif\" font-size=\"11\">\n"
    append svg "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
    append svg "<g stroke=\"black\" stroke-width=\"1\" fill=\"none\">\n"
    foreach b [dict get $picture branches] {
        lassign $b x0 x1 r
        set y [apply $py $r]
        append svg [format "<line class=\"branch\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n" \
            [apply $px $x0] $y [apply $px $x1] $y]
    }
    foreach j [dict get $picture joins] {
        lassign $j x r0 r1
        set xx [apply $px $x]
        append svg [format "<line class=\"join\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n" \
            $xx [apply $py $r0] $xx [apply $py $r1]]
    }
    append svg "</g>\n"
    foreach leaf [dict get $picture leaves] {
        lassign $leaf x r name
        append svg [format "<text class=\"leaf\" x=\"%.2f\" y=\"%.2f\" dominant-baseline=\"middle\">%s</text>\n" \
            [expr {[apply $px $x] + 4}] [apply $py $r] [xmlText $name]]
    }
    foreach s [dict get $picture supports] {
        lassign $s x r label
        append svg [format "<text class=\"support\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\" fill=\"#b03030\" font-size=\"9\">%s</text>\n" \
            [expr {[apply $px $x] - 2}] [expr {[apply $py $r] - 3}] [xmlText $label]]
    }
    # A scale bar of a round length, about a fifth of the widest path.
    set bar [expr {10 ** floor(log10($extent / 5.0))}]
    foreach m {5 2 1} {if {$m * $bar <= $extent / 3.0} {set bar [expr {$m * $bar}]; break}}
    set y [expr {$height - 20}]
    append svg [format "<line class=\"scale\" x1=\"%d\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"black\" stroke-width=\"2\"/>\n" \
        $left $y [expr {$left + $bar * $scale}] $y]
    append svg [format "<text class=\"scale\" x=\"%d\" y=\"%.2f\">%s</text>\n" $left [expr {$y + 14}] \
        [format %g $bar]]
    append svg "</svg>\n"
    return $svg
}

cli::main {
    set opts [cli::parse $argv \
        "Bootstrap support for the splits of the neighbour-joining tree of an alignment." [list \
        {-replicates n {integer 0 1000000} 100 "the number of bootstrap replicates"} \
        {-seed n {integer -9223372036854775808 9223372036854775807} 1 "the seed of the bootstrap"} \
        {-threads n {integer 0 1024} 0 "the threads to run on (0: every core the process may use)"} \
        {*}[cli::distanceOptions shorter] \
        {-newick file {output} "" "write the tree with supports here (Newick), not on stdout"} \
        {-replicate-trees file {output} "" "write the replicates' trees here, one Newick line each (as PHYLIP's consense reads them)"} \
        {-matrix file {output} "" "write the alignment's distance matrix here, as a PHYLIP square matrix (names cut to 10 characters)"} \
        {-svg file.svg {output} "" "draw the tree with its supports here (SVG)"} \
        {-numbered "" {flag} 0 "name the sequences 1 to N in the files written, for programs that read short names only (PHYLIP's consense: 19 characters)"} \
        {-digits n {integer 0 17} "" "round branch lengths to n decimal places (default: as computed)"} \
        {-quiet "" {flag} 0 "show no progress on stderr"} \
        [list alignment alignment {file} [file join $here data fn3.afa] "the alignment file (aligned FASTA, Stockholm, Clustal or PHYLIP)"]]]
    dict with opts {}
    set distanceArguments [cli::distanceArguments $opts]

    # (The reader refuses a file without sequences, two sequences of one
    # name, and sequences of different lengths.)
    lassign [::tclvimbrae::read $alignment] names seqs
    set n [llength $seqs]
    set file [file tail $alignment]
    set length [string length [lindex $seqs 0]]
    # A sequence without residues has no identity with any other (distance
    # 1, corrected) and distance 0 to itself.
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
        writeText $matrix [phylipMatrix $cut [::tclvimbrae::distances {*}$distanceArguments $seqs]]
    }

    # (Without columns there is nothing to resample.)
    if {$length == 0} {set replicates 0}
    set how [list -seed $seed -replicates $replicates -trees trees {*}$distanceArguments]
    if {$threads > 0} {lappend how -threads $threads}
    if {!$quiet} {lappend how -progress showProgress}
    set labelled [::tclvimbrae::bootstrap {*}$how -- $seqs $leaves]
    if {${replicate-trees} ne ""} {
        set written [expr {$digits eq "" ? $trees : [lmap t $trees {roundedLengths $t $digits}]}]
        writeText ${replicate-trees} [join [concat $written {{}}] \n]
    }

    set splits [::tclvimbrae::supports -splits $labelled $trees]
    puts "Bootstrap support of $file ($n sequence[expr {$n == 1 ? "" : "s"}],\
        $length column[expr {$length == 1 ? "" : "s"}]): $replicates replicate[expr {$replicates == 1 ? "" : "s"}], seed $seed"
    if {[llength $empty]} {
        puts "Without residues (distance [expr {$correction eq "none" ? 1 : 10}] to every other sequence, 0 to itself): [join $empty {, }]"
    }
    puts "Neighbour-joining tree: [llength $splits] split[expr {[llength $splits] == 1 ? "" : "s"}]\
        (each shown by its smaller side)"
    if {[llength $splits]} {
        puts [format "%7s  %4s  %s" support size sequences]
        # Largest support first, then smaller sides first; members in
        # alignment order.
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
    if {$digits ne ""} {set labelled [roundedLengths $labelled $digits]}
    if {$svg ne ""} {writeText $svg [treeSvg $labelled]}
    if {$newick ne ""} {
        writeText $newick $labelled\n
    } else {
        puts ""
        puts $labelled
    }
}
