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
