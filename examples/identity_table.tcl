# Prints the table of pairwise percent identities of an aligned FASTA file.
#   tclsh identity_table.tcl ?-svg heatmap.svg? ?alignment.afa?
# With no argument it reads the four globins kept beside this script.
# With -svg it also writes the matrix as an SVG heat map.
package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here fasta.tcl]

# Viridis, sampled at nine evenly spaced points: dark blue (0) to yellow (1).
set palette {
    {68 1 84} {72 40 120} {62 73 137} {49 104 142} {38 130 142}
    {31 158 137} {53 183 121} {110 206 88} {253 231 37}
}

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

proc xml {text} {
    string map {& &amp; < &lt; > &gt; \" &quot; ' &apos;} $text
}

# writeHeatMap path title names matrix: the flat n x n matrix of percent
# identities as an SVG heat map, rows and columns in input order.
proc writeHeatMap {path title names matrix} {
    set n [llength $names]
    set cell [expr {max(6, min(48, 640 / $n))}]
    set font [expr {min(12, max(5, $cell - 2))}]
    set longest 0
    foreach name $names {set longest [expr {max($longest, [string length $name])}]}
    set label [expr {int($longest * $font * 0.62) + 8}]
    set left [expr {$label + 10}]
    set top [expr {$label + 40}]
    set side [expr {$n * $cell}]
    set legendX [expr {$left + $side + 30}]
    set width [expr {$legendX + 70}]
    set height [expr {$top + max($side, 200) + 20}]

    set out {}
    lappend out {<?xml version="1.0" encoding="UTF-8"?>}
    lappend out "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"$width\" height=\"$height\"\
        viewBox=\"0 0 $width $height\" font-family=\"sans-serif\">"
    lappend out "<rect width=\"$width\" height=\"$height\" fill=\"white\"/>"
    lappend out "<text x=\"10\" y=\"22\" font-size=\"14\">[xml $title]</text>"

    # Names: down the left, and up the top reading bottom to top.
    for {set i 0} {$i < $n} {incr i} {
        set name [xml [lindex $names $i]]
        set c [expr {$i * $cell + $cell / 2.0}]
        lappend out "<text class=\"row\" x=\"[expr {$left - 4}]\" y=\"[expr {$top + $c}]\"\
            font-size=\"$font\" text-anchor=\"end\" dominant-baseline=\"central\">$name</text>"
        set x [expr {$left + $c}]
        set y [expr {$top - 4}]
        lappend out "<text class=\"column\" x=\"$x\" y=\"$y\" font-size=\"$font\"\
            transform=\"rotate(-90 $x $y)\" dominant-baseline=\"central\">$name</text>"
    }

    # One cell per matrix entry; the exact value is the cell's tooltip, and
    # is written into the cell when there is room for it.
    set showValues [expr {$cell >= 30}]
    for {set i 0} {$i < $n} {incr i} {
        for {set j 0} {$j < $n} {incr j} {
            set v [lindex $matrix [expr {$i * $n + $j}]]
            set x [expr {$left + $j * $cell}]
            set y [expr {$top + $i * $cell}]
            lappend out "<rect class=\"cell\" x=\"$x\" y=\"$y\" width=\"$cell\" height=\"$cell\"\
                fill=\"[colour [expr {$v / 100.0}]]\"><title>[xml [lindex $names $i]] /\
                [xml [lindex $names $j]]: [format %.2f $v]%</title></rect>"
            if {$showValues} {
                set ink [expr {$v < 60 ? "white" : "black"}]
                lappend out "<text x=\"[expr {$x + $cell / 2.0}]\" y=\"[expr {$y + $cell / 2.0}]\"\
                    font-size=\"11\" fill=\"$ink\" text-anchor=\"middle\"\
                    dominant-baseline=\"central\">[format %.1f $v]</text>"
            }
        }
    }

    # Legend: the colour scale from 0% (bottom) to 100% (top).
    set barTop $top
    set barHeight [expr {max($side, 200)}]
    lappend out {<defs><linearGradient id="scale" x1="0" y1="1" x2="0" y2="0">}
    for {set k 0} {$k <= 10} {incr k} {
        lappend out "<stop offset=\"[expr {$k / 10.0}]\" stop-color=\"[colour [expr {$k / 10.0}]]\"/>"
    }
    lappend out {</linearGradient></defs>}
    lappend out "<text x=\"$legendX\" y=\"[expr {$barTop - 10}]\" font-size=\"11\">% identity</text>"
    lappend out "<rect x=\"$legendX\" y=\"$barTop\" width=\"16\" height=\"$barHeight\"\
        fill=\"url(#scale)\" stroke=\"black\" stroke-width=\"0.5\"/>"
    foreach tick {0 25 50 75 100} {
        set y [expr {$barTop + $barHeight * (100 - $tick) / 100.0}]
        lappend out "<line x1=\"[expr {$legendX + 16}]\" y1=\"$y\" x2=\"[expr {$legendX + 20}]\"\
            y2=\"$y\" stroke=\"black\" stroke-width=\"0.5\"/>"
        lappend out "<text x=\"[expr {$legendX + 23}]\" y=\"$y\" font-size=\"11\"\
            dominant-baseline=\"central\">$tick</text>"
    }
    lappend out {</svg>}
    set f [open $path w]
    fconfigure $f -encoding utf-8
    puts $f [join $out \n]
    close $f
}

set svg ""
set rest {}
for {set k 0} {$k < $argc} {incr k} {
    if {[lindex $argv $k] eq "-svg" && $k + 1 < $argc} {
        set svg [lindex $argv [incr k]]
    } else {
        lappend rest [lindex $argv $k]
    }
}

set path [expr {[llength $rest] > 0 ? [lindex $rest 0] : [file join $here data globins4.afa]}]
lassign [readAlignedFasta $path] names seqs
set n [llength $seqs]
set matrix [Ccode_Pairwise2 $seqs]

set width 4
foreach name $names {
    if {[string length $name] > $width} {set width [string length $name]}
}
puts "Percent identity of [file tail $path] ($n sequences, [string length [lindex $seqs 0]] columns)"
puts -nonewline [format "%3s  %-*s" "" $width ""]
for {set j 1} {$j <= $n} {incr j} {puts -nonewline [format " %7d" $j]}
puts ""
for {set i 0} {$i < $n} {incr i} {
    puts -nonewline [format "%3d  %-*s" [expr {$i + 1}] $width [lindex $names $i]]
    foreach value [lrange $matrix [expr {$i * $n}] [expr {$i * $n + $n - 1}]] {
        puts -nonewline [format " %7.2f" $value]
    }
    puts ""
}

if {$svg ne ""} {
    writeHeatMap $svg "Percent identity of [file tail $path]" $names $matrix
}
