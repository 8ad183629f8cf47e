# Prints the table of pairwise percent identities of an alignment file
# (aligned FASTA, Stockholm, Clustal or PHYLIP, read by ::tclvimbrae::read),
# and with -svg also writes it as an SVG heat map.
#   tclsh identity_table.tcl ?-measure aligned|shorter?
#       ?-correction none|poisson|kimura|jc? ?-svg heatmap.svg?
#       ?-scale 0-100|range? ?-order cluster|input? ?-limit n? ?-table?
#       ?alignment?
# With no alignment it reads the four globins kept beside this script.
#
# The values come from ::tclvimbrae::distances under -measure and
# -correction (cli::distanceOptions). Without a correction each is the
# percent identity 100 (1 - distance): identical residues / aligned
# positions (-measure aligned, the default, Ccode_Pairwise2's percent
# identity) or / the shorter sequence's residues (-measure shorter,
# Ccode_Pairwise's fraction); with one, the corrected distance itself,
# from 0 to 10. The first line of the table and the heat map's title name
# the measure.
#
# Rows and columns come in the order of an average-linkage (UPGMA)
# clustering of the distances (100 - percent identity, or the corrected
# distances), so that groups of similar sequences sit together; a row
# keeps its sequence's number in the file. The heat map's colours span the
# whole scale, 0 to 100% or 0 to 10 (-scale 0-100, the default, so that
# two maps can be compared), or the lowest to the highest value between two
# different sequences (-scale range; sequences without residues left out);
# dark is low, yellow high (so similar sequences are yellow in an identity
# map, dark in a distance map); the diagonal is grey, and a legend shows
# the scale with round tick values. Past -limit sequences an element per cell would
# make a picture too large to view, a table too wide to read, and the
# clustering (in Tcl) slow: the script says so, keeps the file's order,
# prints the table only when -table asks for it, and draws the heat map as
# a PNG image of one pixel per cell, without names, written beside the SVG
# (heatmap.png for heatmap.svg), which links it by its file name.
package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here cli.tcl]
source [file join $here alignment.tcl]

# Viridis, sampled at nine evenly spaced points: dark blue (0) to yellow (1).
set palette {
    {68 1 84} {72 40 120} {62 73 137} {49 104 142} {38 130 142}
    {31 158 137} {53 183 121} {110 206 88} {253 231 37}
}
set diagonalColour #d9d9d9

# colour t: the palette's colour at t in 0..1, as #rrggbb.
proc colour {t} {
    set last [expr {[llength $::palette] - 1}]
    set x [expr {min(max($t, 0.0), 1.0) * $last}]
    set i [expr {min(int($x), $last - 1)}]
    set f [expr {$x - $i}]
    set rgb {}
    foreach a [lindex $::palette $i] b [lindex $::palette [expr {$i + 1}]] {
        lappend rgb [expr {round($a + ($b - $a) * $f)}]
    }
    return [format "#%02x%02x%02x" {*}$rgb]
}

# uriPath name: a file name as a relative URI: every byte of its UTF-8
# form but letters, digits and "-._~" written %XX.
proc uriPath {name} {
    set out ""
    foreach byte [split [encoding convertto utf-8 $name] ""] {
        if {[regexp {[A-Za-z0-9._~-]} $byte]} {
            append out $byte
        } else {
            scan $byte %c code
            append out [format %%%02X $code]
        }
    }
    return $out
}

proc xml {text} {
    string map {& &amp; < &lt; > &gt; \" &quot; ' &apos;} $text
}

# averageLinkageOrder n matrix: the indices 0..n-1 in the leaf order of the
# average-linkage clustering of the flat n x n distance matrix.
# The nearest-neighbour chain finds the same merges as joining the closest
# pair each time, in O(n^2) steps; of two joined clusters the one holding
# the lower index comes first, and ties go to the lower cluster number.
proc averageLinkageOrder {n matrix} {
    if {$n == 0} {return {}}
    set active {}
    for {set i 0} {$i < $n} {incr i} {
        lappend active $i
        set size($i) 1
        set leaves($i) [list $i]
        set low($i) $i
        for {set j [expr {$i + 1}]} {$j < $n} {incr j} {
            set D($i,$j) [lindex $matrix [expr {$i * $n + $j}]]
        }
    }
    set next $n
    set chain {}
    while {[llength $active] > 1} {
        if {[llength $chain] == 0} {lappend chain [lindex $active 0]}
        set top [lindex $chain end]
        set previous [expr {[llength $chain] > 1 ? [lindex $chain end-1] : -1}]
        set nearest -1
        foreach k $active {
            if {$k == $top} continue
            set d [expr {$k < $top ? $D($k,$top) : $D($top,$k)}]
            if {$nearest < 0 || $d < $best || ($d == $best && $k == $previous)} {
                set best $d
                set nearest $k
            }
        }
        if {$nearest != $previous} {
            lappend chain $nearest
            continue
        }
        # top and previous are each other's nearest: join them.
        set chain [lrange $chain 0 end-2]
        set a $previous
        set b $top
        set u $next
        incr next
        set size($u) [expr {$size($a) + $size($b)}]
        if {$low($a) < $low($b)} {
            set leaves($u) [concat $leaves($a) $leaves($b)]
            set low($u) $low($a)
        } else {
            set leaves($u) [concat $leaves($b) $leaves($a)]
            set low($u) $low($b)
        }
        set rest {}
        foreach k $active {
            if {$k == $a || $k == $b} continue
            set da [expr {$k < $a ? $D($k,$a) : $D($a,$k)}]
            set db [expr {$k < $b ? $D($k,$b) : $D($b,$k)}]
            set D($k,$u) [expr {($size($a) * $da + $size($b) * $db) / $size($u)}]
            lappend rest $k
        }
        set active [linsert $rest end $u]
        array unset leaves $a
        array unset leaves $b
    }
    return $leaves([lindex $active 0])
}

# offDiagonalRange n matrix usable: the lowest and highest values between
# two different sequences whose usable flag is 1, or {} if there is no
# such pair.
proc offDiagonalRange {n matrix usable} {
    set lo Inf
    set hi -Inf
    set all [expr {0 ni $usable}]
    for {set i 0} {$i < $n - 1} {incr i} {
        if {![lindex $usable $i]} continue
        set rest [lrange $matrix [expr {$i * $n + $i + 1}] [expr {$i * $n + $n - 1}]]
        if {!$all} {
            set k $i
            set rest [lmap v $rest {expr {[lindex $usable [incr k]] ? $v : [continue]}}]
            if {[llength $rest] == 0} continue
        }
        set rest [lsort -real $rest]
        set lo [expr {min($lo, [lindex $rest 0])}]
        set hi [expr {max($hi, [lindex $rest end])}]
    }
    expr {$lo > $hi ? {} : [list $lo $hi]}
}

# niceTicks lo hi: {step values}, the round values from lo to hi for the
# legend: the multiples of a step of 1, 2, 2.5 or 5 times a power of ten
# that gives 3 to 6 of them (one, lo, when lo equals hi).
proc niceTicks {lo hi} {
    if {$hi <= $lo} {return [list 0 [list $lo]]}
    set span [expr {$hi - $lo}]
    set power [expr {10.0 ** floor(log10($span))}]
    foreach factor {0.1 0.2 0.25 0.5 1 2 2.5 5 10} {
        set step [expr {$factor * $power}]
        set first [expr {ceil($lo / $step - 1e-9)}]
        set last [expr {floor($hi / $step + 1e-9)}]
        if {$last - $first + 1 <= 6} break
    }
    set values {}
    for {set k $first} {$k <= $last} {set k [expr {$k + 1}]} {
        lappend values [expr {$k * $step + 0.0}]
    }
    list $step $values
}

# tickLabel value step: value with as many decimals as the step needs.
proc tickLabel {value step} {
    set decimals 0
    while {$decimals < 6 && abs($step * 10 ** $decimals - round($step * 10 ** $decimals)) > 1e-9} {
        incr decimals
    }
    format %.*f $decimals $value
}

# viewOf correction: how the values are shown, a dict: kind (identity or
# distance), full (the scale {lo hi} that every value lies on), heading
# (the legend's), cell, tip and text (the formats of a table cell, of a
# heat map cell's tooltip, and of the value written in a heat map cell).
# Without a correction the values are percent identities; with one, the
# corrected distances, which lie from 0 to 10.
proc viewOf {correction} {
    if {$correction eq "none"} {
        return {kind identity full {0.0 100.0} heading {% identity} cell %7.2f tip %.2f%% text %.1f}
    }
    set name [dict get {poisson Poisson kimura Kimura jc Jukes-Cantor} $correction]
    dict create kind distance full {0.0 10.0} heading "$name distance" \
        cell %7.4f tip %.4f text %.2f
}

# The SVG pictures' layout: the title on a band of its own at the top; the
# legend, beside the cells, starts below it.
set titleBand 34

# textWidth text size: a generous estimate of the width of text in the
# sans-serif font at size (0.62 of the size per character).
proc textWidth {text size} {
    expr {int(ceil([string length $text] * $size * 0.62))}
}

# legendWidth: the room the legend takes, its heading's width included.
proc legendWidth {} {
    expr {max(140, [textWidth [dict get $::view heading] 11] + 10)}
}

# svgStart width height title: the opening lines of an SVG picture, at
# least as wide as its title.
proc svgStart {width height title} {
    set width [expr {max($width, [textWidth $title 14] + 20)}]
    list {<?xml version="1.0" encoding="UTF-8"?>} \
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"\
        width=\"$width\" height=\"$height\" viewBox=\"0 0 $width $height\" font-family=\"sans-serif\">" \
        "<rect width=\"$width\" height=\"$height\" fill=\"white\"/>" \
        "<text id=\"title\" x=\"10\" y=\"22\" font-size=\"14\">[xml $title]</text>"
}

# legendTop top: where a legend beside cells that start at top begins: low
# enough that its heading stays clear of the title's band.
proc legendTop {top} {
    expr {max($top, $::titleBand + 30)}
}

# svgLegend x top height scale: the colour scale from lo (bottom) to hi
# (top) of scale {lo hi} ("no pairs" if it is empty) with its round tick
# values, and the diagonal's grey below it; its heading above top.
proc svgLegend {x top height scale} {
    set out {}
    lappend out "<text id=\"legend-heading\" x=\"$x\" y=\"[expr {$top - 16}]\"\
        font-size=\"11\">[xml [dict get $::view heading]]</text>"
    if {[llength $scale] == 2} {
        lassign $scale lo hi
        set span [expr {$hi - $lo}]
        lappend out {<defs><linearGradient id="scale" x1="0" y1="1" x2="0" y2="0">}
        for {set k 0} {$k <= 10} {incr k} {
            lappend out "<stop offset=\"[expr {$k / 10.0}]\" stop-color=\"[colour [expr {$k / 10.0}]]\"/>"
        }
        lappend out {</linearGradient></defs>}
        set fill [expr {$span > 0 ? "url(#scale)" : [colour 1.0]}]
        lappend out "<rect id=\"legend-bar\" x=\"$x\" y=\"$top\" width=\"16\" height=\"$height\"\
            fill=\"$fill\" stroke=\"black\" stroke-width=\"0.5\"/>"
        lassign [niceTicks $lo $hi] step values
        lappend out {<g id="legend-ticks">}
        foreach v $values {
            set y [expr {$span > 0 ? $top + $height * ($hi - $v) / $span : $top + $height / 2.0}]
            lappend out "<line x1=\"[expr {$x + 16}]\" y1=\"$y\" x2=\"[expr {$x + 20}]\"\
                y2=\"$y\" stroke=\"black\" stroke-width=\"0.5\"/>"
            lappend out "<text class=\"tick\" x=\"[expr {$x + 23}]\" y=\"$y\" font-size=\"11\"\
                dominant-baseline=\"central\">[tickLabel $v $step]</text>"
        }
        lappend out {</g>}
    } else {
        lappend out "<text id=\"legend-bar\" x=\"$x\" y=\"[expr {$top + 10}]\" font-size=\"11\">no pairs</text>"
    }
    set y [expr {$top + $height + 14}]
    lappend out "<g id=\"legend-diagonal\"><rect x=\"$x\" y=\"$y\" width=\"16\" height=\"12\"\
        fill=\"$::diagonalColour\" stroke=\"black\" stroke-width=\"0.5\"/>"
    lappend out "<text x=\"[expr {$x + 23}]\" y=\"[expr {$y + 6}]\" font-size=\"11\"\
        dominant-baseline=\"central\">same sequence</text></g>"
    return $out
}

proc svgWrite {path lines} {
    set f [open $path w]
    fconfigure $f -encoding utf-8
    puts $f [join [linsert $lines end {</svg>}] \n]
    close $f
}

# shade v scale: where v lies on scale {lo hi}, from 0 to 1 (1 when the
# scale is one value).
proc shade {v scale} {
    lassign $scale lo hi
    expr {$hi > $lo ? min(max(($v - $lo) / double($hi - $lo), 0.0), 1.0) : 1.0}
}

# writeHeatMap path title names matrix order scale: the flat n x n matrix of
# percent identities as an SVG heat map, rows and columns in the given
# order, colours spread over scale {lo hi} (or one colour if it is empty).
proc writeHeatMap {path title names matrix order scale} {
    set n [llength $names]
    set cell [expr {max(6, min(48, 640 / max($n, 1)))}]
    set font [expr {min(12, max(5, $cell - 2))}]
    set longest 0
    foreach name $names {set longest [expr {max($longest, [string length $name])}]}
    set label [expr {int($longest * $font * 0.62) + 8}]
    set left [expr {$label + 10}]
    set top [expr {$label + 40}]
    set side [expr {$n * $cell}]
    set legendX [expr {$left + $side + 30}]
    set legendTop [legendTop $top]
    set barHeight [expr {max($side, 200)}]
    set height [expr {max($top + $side, $legendTop + $barHeight + 40) + 10}]
    set colours [expr {[llength $scale] == 2 ? $scale : [dict get $::view full]}]

    set out [svgStart [expr {$legendX + [legendWidth]}] $height $title]
    # Names: down the left, and up the top reading bottom to top.
    set p 0
    foreach i $order {
        set name [xml [lindex $names $i]]
        set c [expr {$p * $cell + $cell / 2.0}]
        lappend out "<text class=\"row\" x=\"[expr {$left - 4}]\" y=\"[expr {$top + $c}]\"\
            font-size=\"$font\" text-anchor=\"end\" dominant-baseline=\"central\">$name</text>"
        set x [expr {$left + $c}]
        set y [expr {$top - 4}]
        lappend out "<text class=\"column\" x=\"$x\" y=\"$y\" font-size=\"$font\"\
            transform=\"rotate(-90 $x $y)\" dominant-baseline=\"central\">$name</text>"
        incr p
    }

    # One cell per matrix entry; the exact value is the cell's tooltip, and
    # is written into the cell when there is room for it.
    set showValues [expr {$cell >= 30}]
    set r 0
    foreach i $order {
        set c 0
        foreach j $order {
            set v [lindex $matrix [expr {$i * $n + $j}]]
            set x [expr {$left + $c * $cell}]
            set y [expr {$top + $r * $cell}]
            set t [shade $v $colours]
            set fill [expr {$i == $j ? $::diagonalColour : [colour $t]}]
            lappend out "<rect class=\"cell\" x=\"$x\" y=\"$y\" width=\"$cell\" height=\"$cell\"\
                fill=\"$fill\"><title>[xml [lindex $names $i]] /\
                [xml [lindex $names $j]]: [format [dict get $::view tip] $v]</title></rect>"
            if {$showValues} {
                set ink [expr {$i != $j && $t < 0.6 ? "white" : "black"}]
                lappend out "<text x=\"[expr {$x + $cell / 2.0}]\" y=\"[expr {$y + $cell / 2.0}]\"\
                    font-size=\"11\" fill=\"$ink\" text-anchor=\"middle\"\
                    dominant-baseline=\"central\">[format [dict get $::view text] $v]</text>"
            }
            incr c
        }
        incr r
    }
    svgWrite $path [concat $out [svgLegend $legendX $legendTop $barHeight $scale]]
}

# png width height palette rows: a PNG image of 8-bit palette indices, rows
# a list of byte strings (one index per pixel), palette a list of
# {r g b}.
proc png {width height palette rows} {
    set chunk {apply {{type data} {
        set body $type$data
        binary format Ia*I [string length $data] $body [zlib crc32 $body]
    }}}
    set raw ""
    foreach row $rows {append raw \x00 $row}
    set rgb ""
    foreach c $palette {append rgb [binary format c3 $c]}
    return "\x89PNG\r\n\x1a\n[{*}$chunk IHDR [binary format IIccccc $width $height 8 3 0 0 0]][{*}$chunk\
        PLTE $rgb][{*}$chunk IDAT [zlib compress $raw 9]][{*}$chunk IEND {}]"
}

# imageBeside svg: the PNG file written beside the SVG file svg: its name
# with .png for .svg.
proc imageBeside {svg} {
    set image [file rootname $svg].png
    expr {$image eq $svg ? "$svg.png" : $image}
}

# writeHeatImage path title n matrix scale: the heat map of a matrix too
# large for one element per cell: a PNG image of one pixel per cell, rows
# and columns in input order, without names, in a file of its own beside
# the SVG, which links it by its file name, and the legend. Palette
# entries 0..254 are the scale from lo to hi, 255 the diagonal.
proc writeHeatImage {path title n matrix scale} {
    lassign [expr {[llength $scale] == 2 ? $scale : [dict get $::view full]}] lo hi
    set factor [expr {$hi > $lo ? 254.0 / ($hi - $lo) : 0.0}]
    set base [expr {$hi > $lo ? 0 : 254}]
    set palette {}
    for {set k 0} {$k < 255} {incr k} {
        scan [colour [expr {$k / 254.0}]] #%2x%2x%2x r g b
        lappend palette [list $r $g $b]
    }
    scan $::diagonalColour #%2x%2x%2x r g b
    lappend palette [list $r $g $b]
    set rows {}
    for {set i 0} {$i < $n} {incr i} {
        set row [lmap v [lrange $matrix [expr {$i * $n}] [expr {$i * $n + $n - 1}]] {
            set x [expr {$base + int(($v - $lo) * $factor + 0.5)}]
            expr {$x < 0 ? 0 : $x > 254 ? 254 : $x}
        }]
        lappend rows [binary format c* [lset row $i 255]]
    }
    set image [imageBeside $path]
    set f [open $image wb]
    puts -nonewline $f [png $n $n $palette $rows]
    close $f
    set side [expr {max($n, 600)}]
    set left 20
    set top [expr {$::titleBand + 30}]
    set legendX [expr {$left + $side + 30}]
    set out [svgStart [expr {$legendX + [legendWidth]}] [expr {$top + $side + 50}] \
        "$title ($n sequences, in the file's order)"]
    set href [xml [uriPath [file tail $image]]]
    lappend out "<image class=\"cells\" x=\"$left\" y=\"$top\" width=\"$side\" height=\"$side\"\
        preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\"\
        href=\"$href\" xlink:href=\"$href\"/>"
    svgWrite $path [concat $out [svgLegend $legendX $top $side $scale]]
}

# printTable title names matrix order: the table, rows and columns in the
# given order, each row with its sequence's number in the file.
proc printTable {title names matrix order} {
    set n [llength $names]
    set width 4
    foreach name $names {
        if {[string length $name] > $width} {set width [string length $name]}
    }
    puts $title
    if {$n > 0} {
        puts -nonewline [format "%3s  %-*s" "" $width ""]
        foreach j $order {puts -nonewline [format " %7d" [expr {$j + 1}]]}
        puts ""
    }
    set cells [string repeat " [dict get $::view cell]" $n]
    foreach i $order {
        set row [lrange $matrix [expr {$i * $n}] [expr {$i * $n + $n - 1}]]
        puts "[format "%3d  %-*s" [expr {$i + 1}] $width [lindex $names $i]][format $cells \
            {*}[lmap j $order {lindex $row $j}]]"
    }
}

# titleOf measure correction file: what the table and the heat map show,
# its measure named.
proc titleOf {measure correction file} {
    if {$correction eq "none"} {
        return "Percent identity ([cli::measureText $measure]) of $file"
    }
    return "[cli::correctionText $correction] distance (p = 1 - [cli::measureText $measure]) of $file"
}

# residueFlags names seqs: a flag per sequence, 1 if it has a residue;
# each sequence without one is reported on stderr.
proc residueFlags {names seqs} {
    set usable {}
    set value [expr {[dict get $::view kind] eq "identity" ? "identity to every\
        other sequence is 0" : "distance to every other sequence is 10"}]
    foreach name $names s $seqs {
        set residues [string length [string map {. ""} $s]]
        lappend usable [expr {$residues > 0}]
        if {$residues == 0} {
            puts stderr "[cli::program]: $name has no residues: its $value"
        }
    }
    return $usable
}

# sayLarge n opts: reports on stderr what a run on n sequences, more than
# -limit, does otherwise under the options opts.
proc sayLarge {n opts} {
    dict with opts {}
    set what {}
    if {$order eq "cluster"} {lappend what "rows in the file's order"}
    if {!$table} {lappend what "the table only with -table"}
    if {$svg ne ""} {lappend what "the heat map an image without names in [imageBeside $svg]"}
    puts stderr "[cli::program]: $n sequences are more than -limit $limit: [join $what {, }]"
}

cli::main {
    set opts [cli::parse $argv "Prints the percent identities of every pair of\
        sequences of an alignment file (aligned FASTA, Stockholm, Clustal or PHYLIP),\
        by default identical residues / aligned positions (-measure aligned, as\
        quicktree and EMBOSS distmat count), or / the shorter sequence's residues\
        (-measure shorter). With a -correction it prints the corrected distances\
        instead (to 4 decimals), from 0 to 10, and the heat map colours them over 0 to\
        10 (-scale 0-100) or their range, dark low, yellow high. The first line and the\
        heat map's title name what is shown." [list \
        {*}[cli::distanceOptions] \
        {-svg file.svg output "" "also write the table as an SVG heat map"} \
        {-scale colours {choice 0-100 range} 0-100
            "the heat map's colours: over the whole scale (0 to 100%; 0 to 10 for a\
            distance), or over the pairs' range"} \
        {-order how {choice cluster input} cluster
            "row and column order: average-linkage clustering or the file's"} \
        {-limit n {integer 1} 300
            "the most sequences clustered, tabled, and named in a heat map"} \
        {-table "" {flag} 0 "print the table past -limit sequences too"} \
        [list alignment alignment {file} [file join $here data globins4.afa] \
            "the alignment file"]]]
    dict with opts {}
    set view [viewOf $correction]

    lassign [::tclvimbrae::read $alignment] names seqs
    set n [llength $seqs]
    set columns [string length [lindex $seqs 0]]
    set distances [::tclvimbrae::distances {*}[cli::distanceArguments $opts] $seqs]
    if {[dict get $view kind] eq "identity"} {
        set matrix [lmap d $distances {percentOf $d}]
        set distances [lmap v $matrix {expr {100.0 - $v}}]
    } else {
        set matrix $distances
    }
    set usable [residueFlags $names $seqs]
    # Clustering in Tcl takes O(n^2) steps: past the limit the rows stay in
    # the file's order.
    set large [expr {$n > $limit}]
    if {$large} {
        sayLarge $n $opts
        set order input
    }
    set order [expr {$order eq "cluster" ? [averageLinkageOrder $n $distances]
        : [lsearch -all [lrepeat $n x] x]}]

    set title [titleOf $measure $correction [file tail $alignment]]
    set heading "$title ([quantity $n sequence], [quantity $columns column])"
    if {$large && !$table} {
        puts $heading
    } else {
        printTable $heading $names $matrix $order
    }
    if {$svg ne ""} {
        set colours [expr {$scale eq "range" ? [offDiagonalRange $n $matrix $usable]
            : [dict get $view full]}]
        if {$large} {
            writeHeatImage $svg $title $n $matrix $colours
        } else {
            writeHeatMap $svg $title $names $matrix $order $colours
        }
    }
}
