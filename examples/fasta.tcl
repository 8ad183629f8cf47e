# Reading an aligned FASTA file into the form the tclvimbrae commands take.

# readAlignedFasta path
#   Returns a list of two lists: the sequence names (the first word of each
#   ">" line) and the aligned sequences, with every "-" mapped to "." (the
#   only gap mark the commands know) and residues upper-cased (the commands
#   compare bytes case-sensitively, and lower case marks insert residues).
proc readAlignedFasta {path} {
    set f [open $path r]
    set text [read $f]
    close $f
    set names {}
    set seqs {}
    set current ""
    set inRecord 0
    foreach line [split $text \n] {
        set line [string trim $line]
        if {[string index $line 0] eq ">"} {
            if {$inRecord} {lappend seqs $current}
            lappend names [lindex [split [string range $line 1 end]] 0]
            set current ""
            set inRecord 1
        } elseif {$inRecord} {
            append current $line
        }
    }
    if {$inRecord} {lappend seqs $current}
    set mapped {}
    foreach s $seqs {
        lappend mapped [string toupper [string map {- .} $s]]
    }
    return [list $names $mapped]
}
