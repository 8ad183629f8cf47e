# Reading an aligned FASTA file into the form the tclvimbrae commands take.
# (alignment.tcl adds Stockholm and a reader that tells the two apart.)
# columnsOf turns the sequences into the column list of Ccode_DoBootstrap.

# readAlignedFasta path
#   Returns a list of two lists: the sequence names (the first word of each
#   ">" line) and the aligned sequences, with every "-" mapped to "." (the
#   only gap mark the commands know) and residues upper-cased (the commands
#   compare bytes case-sensitively, and lower case marks insert residues).
#   Text before the first ">" line, or sequences of different lengths, are
#   an error with the code {ALIGNMENT SYNTAX}; an empty file is an alignment
#   of no sequences.
proc readAlignedFasta {path} {
    parseAlignedFasta [readAlignmentFile $path] $path
}

# readAlignmentFile path: the file's text.
proc readAlignmentFile {path} {
    set f [open $path r]
    try {
        read $f
    } finally {
        close $f
    }
}

# parseAlignedFasta text source: the alignment in text; source names it in
# the messages.
proc parseAlignedFasta {text source} {
    set names {}
    set seqs {}
    set starts {}
    set current ""
    set inRecord 0
    set number 0
    foreach line [split $text \n] {
        incr number
        set line [string trim $line]
        if {[string index $line 0] eq ">"} {
            if {$inRecord} {lappend seqs $current}
            lappend names [lindex [split [string range $line 1 end]] 0]
            lappend starts $number
            set current ""
            set inRecord 1
        } elseif {$inRecord} {
            append current $line
        } elseif {$line ne ""} {
            return -code error -errorcode {ALIGNMENT SYNTAX} \
                "$source line $number: not aligned FASTA: text before the first \">\" line"
        }
    }
    if {$inRecord} {lappend seqs $current}
    set mapped {}
    foreach s $seqs name $names start $starts {
        if {[string length $s] != [string length [lindex $seqs 0]]} {
            return -code error -errorcode {ALIGNMENT SYNTAX} \
                "$source line $start: \"$name\" has [quantity [string length $s] column],\
                \"[lindex $names 0]\" has [string length [lindex $seqs 0]]"
        }
        lappend mapped [string toupper [string map {- .} $s]]
    }
    return [list $names $mapped]
}

# The columns of the aligned sequences seqs, each a string of one byte per
# sequence, as Ccode_DoBootstrap takes them.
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
