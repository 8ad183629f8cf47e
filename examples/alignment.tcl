# Reading an alignment file, aligned FASTA or Stockholm, into the form the
# tclvimbrae commands take.
#
# readAlignment path
#   Reads path as Stockholm if its first line that is not blank starts with
#   "# STOCKHOLM", as aligned FASTA if it starts with ">" (an empty file is
#   an alignment of no sequences), and refuses anything else.
# readStockholm path
#   Reads a Stockholm file (Pfam's format): the "# STOCKHOLM 1.0" header,
#   annotation lines (#=GF, #=GS, #=GR, #=GC) and other "#" comments, which
#   are skipped, blocks of "name sequence" lines separated by blank lines,
#   each sequence's pieces joined in block order, and "//" at the end.
# readAlignedFasta path (in fasta.tcl)
#   Reads an aligned FASTA file.
#
# Each returns a list of two lists: the sequence names and the aligned
# sequences, with the gaps "-" and "." both mapped to "." (the only gap
# mark the commands know) and residues upper-cased (the commands compare
# bytes case-sensitively, and lower case marks insert residues). A file
# that is not well formed is an error with the code {ALIGNMENT SYNTAX},
# whose message names the file and line.
source [file join [file dirname [file normalize [info script]]] fasta.tcl]

proc readAlignment {path} {
    set text [readAlignmentFile $path]
    if {[regexp {^\s*# STOCKHOLM} $text]} {
        return [parseStockholm $text $path]
    }
    if {[regexp {^\s*(>|$)} $text]} {
        return [parseAlignedFasta $text $path]
    }
    set first [string trim [lindex [regexp -inline {^\s*([^\n]*)} $text] 1]]
    if {[string length $first] > 40} {set first "[string range $first 0 36]..."}
    return -code error -errorcode {ALIGNMENT SYNTAX} \
        "$path: neither aligned FASTA (\">name\" lines) nor Stockholm\
        (\"# STOCKHOLM 1.0\"): it starts \"$first\""
}

proc readStockholm {path} {
    parseStockholm [readAlignmentFile $path] $path
}

# parseStockholm text source: the alignment in text; source names it in
# the messages.
proc parseStockholm {text source} {
    set fail {apply {{source number message} {
        return -code error -errorcode {ALIGNMENT SYNTAX} "$source line $number: $message"
    }}}
    set lines [split $text \n]
    set number 0
    # The header, after any blank lines.
    foreach line $lines {
        incr number
        if {[string trim $line] ne ""} break
    }
    if {![regexp {^# STOCKHOLM 1\.\d+\s*$} $line]} {
        {*}$fail $source $number "not a Stockholm file: the first line is not \"# STOCKHOLM 1.0\""
    }
    set names {}
    set pieces [dict create]
    set block [dict create]
    set blockWidth -1
    set blockStart 0
    set ended 0
    foreach line [lrange $lines $number end] {
        incr number
        set line [string trimright $line \r]
        if {$ended} {
            if {[string trim $line] eq ""} continue
            if {[regexp {^# STOCKHOLM} $line]} {
                {*}$fail $source $number "a second alignment; this reader takes one per file"
            }
            {*}$fail $source $number "text after the closing \"//\""
        }
        if {[string trim $line] eq ""} {
            set block [dict create]
            set blockWidth -1
            continue
        }
        if {[string trim $line] eq "//"} {
            set ended 1
            continue
        }
        if {[string index $line 0] eq "#"} {
            if {[regexp {^#=(GF|GS|GR|GC)(\s|$)} $line] || ![string match #=* $line]} continue
            {*}$fail $source $number "unknown annotation \"[lindex [split $line] 0]\""
        }
        set fields [regexp -all -inline {\S+} $line]
        if {[llength $fields] != 2} {
            {*}$fail $source $number "expected a name and a sequence, got\
                [llength $fields] fields"
        }
        lassign $fields name piece
        if {![regexp {^[-.A-Za-z]+$} $piece]} {
            regexp {[^-.A-Za-z]} $piece bad
            {*}$fail $source $number "the sequence of \"$name\" holds \"$bad\""
        }
        if {[dict exists $block $name]} {
            {*}$fail $source $number "\"$name\" twice in one block (first on line\
                [dict get $block $name])"
        }
        if {$blockWidth < 0} {
            set blockWidth [string length $piece]
            set blockStart $number
        } elseif {[string length $piece] != $blockWidth} {
            {*}$fail $source $number "\"$name\" has [quantity [string length $piece] column]\
                in this block, its first line (line $blockStart) has $blockWidth"
        }
        dict set block $name $number
        if {![dict exists $pieces $name]} {lappend names $name}
        dict append pieces $name $piece
    }
    if {!$ended} {
        return -code error -errorcode {ALIGNMENT SYNTAX} "$source: no closing \"//\" line"
    }
    set seqs {}
    set width -1
    foreach name $names {
        set s [string toupper [string map {- .} [dict get $pieces $name]]]
        if {$width < 0} {
            set width [string length $s]
        } elseif {[string length $s] != $width} {
            return -code error -errorcode {ALIGNMENT SYNTAX} \
                "$source: \"$name\" has [quantity [string length $s] column],\
                \"[lindex $names 0]\" has $width (a block without it?)"
        }
        lappend seqs $s
    }
    list $names $seqs
}
