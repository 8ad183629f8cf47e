# Helpers of the example scripts (and of the tests and benchmarks) for an
# alignment read by ::tclvimbrae::read.

# columnsOf seqs: the columns of the aligned sequences seqs, each a string
# of one byte per sequence, as Ccode_DoBootstrap takes them.
proc columnsOf {seqs} {
    set columns {}
    set length [string length [lindex $seqs 0]]
    for {set c 0} {$c < $length} {incr c} {
        lappend columns [join [lmap s $seqs {string index $s $c}] ""]
    }
    return $columns
}

# quantity n word: "1 word", "n words".
proc quantity {n word} {
    expr {$n == 1 ? "1 $word" : "$n ${word}s"}
}

# percentOf d: the percent identity 100 (1 - d) of an uncorrected distance,
# rounded to 10 decimal places: the distance's last bits are not the
# identity's (100 (1 - d) may show 4.374999999999996 for 7 of 160), and the
# rounding gives back the value that identical x 100 / aligned gives, to
# every place shown.
proc percentOf {d} {
    expr {round((1.0 - $d) * 1e12) / 1e10}
}
