# ::tclvimbrae::read: alignment files (aligned FASTA and A2M, Stockholm,
# Clustal, PHYLIP) read into the {names sequences} form that the package's
# commands take. Sourced by the package index after the library is loaded.
# It needs Tcl 8.6: under an older Tcl 8 the package has the library's
# commands without it.
if {[package vcompare [package provide Tcl] 8.6] < 0} return

namespace eval ::tclvimbrae::readers {
    # What a sequence line holds once its blanks are dropped: residue
    # letters, "*" (a stop) and "?" (unknown), and the gaps "-", "." and "~".
    variable sequenceChars {^[A-Za-z*?.~-]*$}
    variable formats {auto clustal fasta phylip stockholm}
    # The longest file read: a Tcl 8 string holds at most 2^31 - 1 bytes,
    # and a byte that is not UTF-8 takes two once decoded. (Tcl 9's
    # strings reach past any file.)
    variable longestFile [expr {[package vcompare [package provide Tcl] 9.0] < 0
        ? 1073741823 : 0x7FFFFFFFFFFFFFFF}]
}

# ::tclvimbrae::read ?-format format? ?-keepcase? ?--? file
#   Reads the one alignment in file and returns {names sequences}: the
#   sequence names in file order and the aligned sequences, with every gap
#   ("-", ".", "~") written "." and the residues upper-cased (unless
#   -keepcase), blanks and line breaks dropped. format is auto (told from
#   the content), fasta, stockholm, clustal or phylip. A fault of the file
#   is an error {TCLVIMBRAE READ detail} whose one-line message names the
#   file and line; a file that cannot be read is {TCLVIMBRAE READ OPEN}.
proc ::tclvimbrae::read {args} {
    set format auto
    set keepcase 0
    while {[llength $args] > 1 && [string match -* [lindex $args 0]]} {
        set args [lassign $args option]
        set option [tcl::prefix match -message option {-format -keepcase --} $option]
        if {$option eq "--"} break
        if {$option eq "-keepcase"} {
            set keepcase 1
        } elseif {[llength $args] > 1} {
            set args [lassign $args value]
            set format [tcl::prefix match -message format $readers::formats $value]
        } else {
            set args {}
        }
    }
    if {[llength $args] != 1} {
        return -code error -errorcode {TCL WRONGARGS} \
            "wrong # args: should be \"::tclvimbrae::read ?-format format? ?-keepcase? ?--? file\""
    }
    set path [lindex $args 0]
    set lines [readers::Lines [readers::Load $path]]
    try {
        if {$format eq "auto"} {set format [readers::Detect $lines]}
        readers::Finish [readers::Parse[string totitle $format] $lines] $keepcase
    } trap {TCLVIMBRAE READ} {message options} {
        return -code error -errorcode [dict get $options -errorcode] "$path $message"
    }
}

namespace eval ::tclvimbrae::readers {

# Fail detail number message: raises the reader's error {TCLVIMBRAE READ
# detail}, its message "line number: message" (the file's name is put in
# front by ::tclvimbrae::read).
proc Fail {detail number message} {
    return -code error -errorcode [list TCLVIMBRAE READ $detail] "line $number: $message"
}

# Quoted text: text in double quotes for a message, on one line: control
# characters shown as \xNN, and cut after 40 characters.
proc Quoted {text} {
    if {[string length $text] > 40} {set text "[string range $text 0 36]..."}
    set shown ""
    foreach c [split $text ""] {
        scan $c %c code
        append shown [expr {$code < 32 || $code == 127 ? [format \\x%02X $code] : $c}]
    }
    return "\"$shown\""
}

# NameAndText line: {name text}, the line's first word and what follows
# it past the blanks (the blanks before the word skipped).
proc NameAndText {line} {
    set at -1
    scan $line {%s %n} name at
    if {$at < 0} {set at [string length $line]}
    list $name [string range $line $at end]
}

# Quantity n word: "1 word", "n words".
proc Quantity {n word} {
    expr {$n == 1 ? "1 $word" : "$n ${word}s"}
}

# Load path: the file's text. Its bytes are read as UTF-8 (a byte that is
# not UTF-8 stands for the character of its value, under Tcl 8 and 9
# alike), without a leading byte-order mark, with CRLF line ends made LF.
proc Load {path} {
    variable longestFile
    if {[catch {open $path r} f]} {
        return -code error -errorcode {TCLVIMBRAE READ OPEN} $f
    }
    if {[file isfile $path] && [file size $path] > $longestFile} {
        close $f
        return -code error -errorcode {TCLVIMBRAE READ LIMIT} "$path: [file size $path] bytes,\
            more than the $longestFile that this Tcl reads into one string"
    }
    try {
        fconfigure $f -translation binary
        set bytes [::read $f]
    } trap POSIX {message options} {
        set why [string tolower [lindex [dict get $options -errorcode] end]]
        return -code error -errorcode {TCLVIMBRAE READ OPEN} "couldn't read \"$path\": $why"
    } finally {
        close $f
    }
    if {[string range $bytes 0 2] eq "\xEF\xBB\xBF"} {set bytes [string range $bytes 3 end]}
    # Lines end in LF, CRLF or (old Mac files) a lone CR.
    return [string map {\r\n \n \r \n} [Decode $bytes]]
}

if {[package vcompare [package provide Tcl] 9.0] >= 0} {
    proc Decode {bytes} {encoding convertfrom -profile tcl8 utf-8 $bytes}
} else {
    proc Decode {bytes} {encoding convertfrom utf-8 $bytes}
}

# Lines text: the lines of text, without the empty one after a last line
# end.
proc Lines {text} {
    set lines [split $text \n]
    if {[lindex $lines end] eq ""} {set lines [lrange $lines 0 end-1]}
    return $lines
}

# FirstContent lines: the index of the first line that is not blank, or -1.
proc FirstContent {lines} {
    set i 0
    foreach line $lines {
        if {[string trim $line] ne ""} {return $i}
        incr i
    }
    return -1
}

# LastLine lines: the number of the last line that is not blank, or 1.
proc LastLine {lines} {
    for {set i [expr {[llength $lines] - 1}]} {$i >= 0} {incr i -1} {
        if {[string trim [lindex $lines $i]] ne ""} {return [expr {$i + 1}]}
    }
    return 1
}

proc IsClustalHeader {line} {
    expr {[string match CLUSTAL* $line] || [string match "*multiple sequence alignment*" $line]}
}

proc IsPhylipHeader {line} {
    regexp {^\s*[0-9]+\s+[0-9]+(\s|$)} $line
}

# Detect lines: the format of the file, told by its first line that is
# neither blank nor a FASTA comment (";").
proc Detect {lines} {
    set i [lsearch -regexp $lines {^(?!;).*\S}]
    if {$i < 0} {Fail EMPTY 1 "no alignment: the file is empty"}
    set line [lindex $lines $i]
    if {[string match "# STOCKHOLM*" $line]} {return stockholm}
    if {[string index $line 0] eq ">"} {return fasta}
    if {[IsClustalHeader $line]} {return clustal}
    if {[IsPhylipHeader $line]} {return phylip}
    Fail FORMAT [incr i] "neither aligned FASTA, Stockholm, Clustal nor PHYLIP: it starts [Quoted $line]"
}

# Piece name text number: the sequence text of a line, blanks dropped,
# checked for what a sequence may hold.
proc Piece {name text number} {
    variable sequenceChars
    set piece [string map {" " "" \t ""} $text]
    if {![regexp $sequenceChars $piece]} {
        regexp {[^A-Za-z*?.~-]} $piece bad
        Fail SYNTAX $number "the sequence of [Quoted $name] holds [Quoted $bad], which is\
            neither a residue letter nor a gap"
    }
    return $piece
}

# Finish parsed keepcase: {names sequences} of what a parser found (a dict
# of names, seqs, lines: the line where each sequence starts, and end: the
# line where the alignment ends), once checked: sequences there, names
# unique, rows equally long; gaps made ".", residues upper-cased unless
# keepcase.
proc Finish {parsed keepcase} {
    dict with parsed {}
    if {[llength $names] == 0} {Fail EMPTY $end "no sequences in the alignment"}
    set seen [dict create]
    foreach name $names number $lines {
        if {[dict exists $seen $name]} {
            Fail DUPLICATE $number "a second sequence named [Quoted $name] (the first on line\
                [dict get $seen $name])"
        }
        dict set seen $name $number
    }
    set width [string length [lindex $seqs 0]]
    foreach name $names number $lines s $seqs {
        if {[string length $s] != $width} {
            Fail LENGTH $number "[Quoted $name] has [Quantity [string length $s] column], but\
                [Quoted [lindex $names 0]] (line [lindex $lines 0]) has $width"
        }
    }
    if {$keepcase} {
        list $names [lmap s $seqs {string map {- . ~ .} $s}]
    } else {
        list $names [lmap s $seqs {string toupper [string map {- . ~ .} $s]}]
    }
}


# ParseFasta lines: aligned FASTA (A2M alike): a ">name description" line
# before each sequence, the name its first word, the sequence on the lines
# up to the next ">" line; ";" lines are comments.
proc ParseFasta {lines} {
    set names {}
    set seqs {}
    set starts {}
    set number 0
    set inRecord 0
    foreach line $lines {
        incr number
        set first [string index $line 0]
        if {$first eq ">"} {
            if {$inRecord} {lappend seqs [FastaChecked $name $current $lines [lindex $starts end]]}
            if {![regexp {^>\s*(\S+)} $line -> name]} {
                Fail SYNTAX $number "a \">\" line without a name"
            }
            lappend names $name
            lappend starts $number
            set current ""
            set inRecord 1
        } elseif {$first eq ";"} {
            continue
        } elseif {$inRecord} {
            append current [string map {" " "" \t ""} $line]
        } elseif {[string trim $line] ne ""} {
            Fail FORMAT $number "not aligned FASTA: [Quoted $line] before the first \">\" line"
        }
    }
    if {$inRecord} {lappend seqs [FastaChecked $name $current $lines [lindex $starts end]]}
    dict create names $names seqs $seqs lines $starts end [LastLine $lines]
}

# FastaChecked name seq lines start: seq, the sequence of the record name
# whose ">" line is line start of lines, once checked for what a sequence
# may hold (a fault is found again line by line, for its line).
proc FastaChecked {name seq lines start} {
    variable sequenceChars
    if {[regexp $sequenceChars $seq]} {return $seq}
    set number $start
    foreach line [lrange $lines $start end] {
        incr number
        if {[string index $line 0] ne ";"} {Piece $name $line $number}
    }
}


# Blocks rows end: the sequences of blocks of "name sequence" lines
# (Stockholm, Clustal), a sequence's pieces joined in block order; rows is
# a list of {number name text} for each sequence line, a name "" for the
# end of a block, and end the line where the alignment ends. Within a block
# a name comes once and every piece is equally long.
proc Blocks {rows end} {
    variable sequenceChars
    set order {}
    set block {}
    set width -1
    foreach {number name text} $rows {
        if {$name eq ""} {
            set block {}
            set width -1
            continue
        }
        if {[dict exists $block $name]} {
            Fail DUPLICATE $number "[Quoted $name] twice in one block (first on line\
                [dict get $block $name])"
        }
        dict set block $name $number
        set piece [string map {" " "" \t ""} $text]
        if {$width < 0} {
            set width [string length $piece]
            set widthName $name
            set widthLine $number
        } elseif {[string length $piece] != $width} {
            Fail LENGTH $number "[Quoted $name] has [Quantity [string length $piece] column]\
                in this block, but [Quoted $widthName] (line $widthLine) has $width"
        }
        if {[info exists seq($name)]} {
            append seq($name) $piece
        } else {
            lappend order $name
            set first($name) $number
            set seq($name) $piece
        }
    }
    set seqs {}
    set lines {}
    foreach name $order {
        if {![regexp $sequenceChars $seq($name)]} {
            foreach {number other text} $rows {if {$other eq $name} {Piece $name $text $number}}
        }
        lappend seqs $seq($name)
        lappend lines $first($name)
    }
    dict create names $order seqs $seqs lines $lines end $end
}

# ParseStockholm lines: a Stockholm file: the "# STOCKHOLM 1.0" line,
# blocks of "name sequence" lines apart by blank lines, markup ("#=GF",
# "#=GS", "#=GR", "#=GC") and other "#" lines, which are skipped, and "//"
# at the end.
proc ParseStockholm {lines} {
    set i [FirstContent $lines]
    if {$i < 0 || ![regexp {^# STOCKHOLM 1\.[0-9]+\s*$} [lindex $lines $i]]} {
        Fail FORMAT [expr {$i < 0 ? 1 : $i + 1}] \
            "not a Stockholm file: the first line is not \"# STOCKHOLM 1.0\""
    }
    set rows {}
    set number [expr {$i + 1}]
    set end 0
    foreach line [lrange $lines [expr {$i + 1}] end] {
        incr number
        set trimmed [string trim $line]
        set blank [expr {$trimmed eq ""}]
        if {$end} {
            if {$blank} continue
            if {[string match "# STOCKHOLM*" $line]} {
                Fail MULTIPLE $number "a second alignment: a file holds one"
            }
            Fail SYNTAX $number "text after the closing \"//\""
        } elseif {$blank} {
            lappend rows $number "" ""
        } elseif {[string index $line 0] eq "#"} {
            continue
        } elseif {$trimmed eq "//"} {
            set end $number
        } else {
            lassign [NameAndText $line] name text
            if {$text eq ""} {Fail SYNTAX $number "[Quoted $name]: a name without a sequence"}
            lappend rows $number $name $text
        }
    }
    if {!$end} {Fail SYNTAX [LastLine $lines] "the alignment has no closing \"//\" line"}
    Blocks $rows $end
}

# ParseClustal lines: a Clustal file: the header line ("CLUSTAL ...", or
# another aligner's "... multiple sequence alignment"), then blocks of
# "name sequence ?number?" lines apart by blank lines, each block followed
# by a line of conservation marks (" *:.") that starts with a blank.
proc ParseClustal {lines} {
    set i [FirstContent $lines]
    if {$i < 0 || ![IsClustalHeader [lindex $lines $i]]} {
        Fail FORMAT [expr {$i < 0 ? 1 : $i + 1}] \
            "not a Clustal file: the first line does not start with \"CLUSTAL\""
    }
    set rows {}
    set number [expr {$i + 1}]
    foreach line [lrange $lines [expr {$i + 1}] end] {
        incr number
        if {[string trim $line] eq ""} {
            lappend rows $number "" ""
        } elseif {[string is space [string index $line 0]]} {
            if {![regexp {^[ \t*:.]*$} $line]} {
                Fail SYNTAX $number "[Quoted $line] starts with a blank but is not a line\
                    of conservation marks"
            }
        } elseif {[IsClustalHeader $line]} {
            Fail MULTIPLE $number "a second alignment: a file holds one"
        } else {
            lassign [NameAndText $line] name text
            set text [string trimright $text]
            if {$text eq ""} {Fail SYNTAX $number "[Quoted $name]: a name without a sequence"}
            # A position number after the sequence.
            set blank [string last " " [string map {\t " "} $text]]
            if {$blank > 0 && [string is digit [string range $text $blank+1 end]]} {
                set text [string range $text 0 $blank-1]
            }
            lappend rows $number $name $text
        }
    }
    Blocks $rows [LastLine $lines]
}


# ParsePhylip lines: a PHYLIP file: the header "N L" (the numbers of
# sequences and of columns; words after them are skipped), then N
# sequences of L columns, each with its name: sequential (the lines of one
# sequence after another) or interleaved (a first block of N lines that
# start with the names, then blocks of lines without names, in the same
# order). A name is strict, the first 10 characters of its line (padded
# with blanks, the sequence perhaps right after them, as PHYLIP and EMBOSS
# write it), or relaxed, the line's first word. The first reading that
# fits the header is taken, strict before relaxed and interleaved before
# sequential; when none does, the fault is the one found furthest into the
# file (of faults on one line, a relaxed reading's: strict names are the
# first 10 characters of whatever the line holds).
proc ParsePhylip {lines} {
    set i [FirstContent $lines]
    if {$i < 0 || ![regexp {^\s*([0-9]+)\s+([0-9]+)(\s|$)} [lindex $lines $i] -> n length]} {
        Fail FORMAT [expr {$i < 0 ? 1 : $i + 1}] "not a PHYLIP file: the first line\
            is not the numbers of sequences and columns"
    }
    set n [Decimal $n]
    set length [Decimal $length]
    set number [incr i]
    if {$n == 0} {Fail EMPTY $number "the header announces no sequences"}
    set body {}
    foreach line [lrange $lines $i end] {
        incr number
        if {[string trim $line] ne ""} {lappend body $number $line}
    }
    set end [LastLine $lines]
    set faults {}
    foreach style {strict relaxed} {
        foreach layout {Interleaved Sequential} {
            if {![catch {Phylip$layout $body $n $length $style $end} parsed options]} {
                return $parsed
            }
            if {[lrange [dict get $options -errorcode] 0 1] ne {TCLVIMBRAE READ}} {
                return -options $options $parsed
            }
            regexp {^line ([0-9]+):} $parsed -> at
            lappend faults [list $at $options $parsed]
        }
    }
    # (lsort keeps the order of equal elements.)
    set faults [concat [lrange $faults 2 3] [lrange $faults 0 1]]
    lassign [lindex [lsort -integer -decreasing -index 0 $faults] 0] at options message
    return -options $options $message
}

# Decimal digits: the integer of decimal digits (leading zeros are not
# octal).
proc Decimal {digits} {
    set digits [string trimleft $digits 0]
    expr {$digits eq "" ? 0 : $digits}
}

# PhylipNamed line style number which n length: the {name sequence} of a
# line that starts with sequence which of n (of length columns), its name
# strict or relaxed. A strict name is followed by columns on its line.
proc PhylipNamed {line style number which n length} {
    if {$style eq "strict"} {
        set name [string trim [string range $line 0 9]]
        set text [string range $line 10 end]
        if {$name eq ""} {
            Fail SYNTAX $number "sequence $which of the $n that the header announces has\
                no name: its line starts with 10 blanks"
        }
        if {[string trim $text] eq "" && $length > 0} {
            Fail SYNTAX $number "the line of sequence $which ends within the 10 characters\
                of its name"
        }
    } else {
        lassign [NameAndText $line] name text
    }
    list $name [Piece $name $text $number]
}

# PhylipInterleaved body n length style end: the sequences of body, a list
# of line numbers and lines that are not blank, read as interleaved; end is
# the last line of the file.
proc PhylipInterleaved {body n length style end} {
    if {[llength $body] < 2 * $n} {
        Fail COUNT $end "the file ends after [Quantity [expr {[llength $body] / 2}] sequence]\
            of the $n that the header announces"
    }
    set names {}
    set starts {}
    set t 0
    foreach {number line} [lrange $body 0 [expr {2 * $n - 1}]] {
        lassign [PhylipNamed $line $style $number [expr {$t + 1}] $n $length] name seq($t)
        lappend names $name
        lappend starts $number
        incr t
    }
    set complete 0
    foreach name $names start $starts t [lsort -integer [array names seq]] {
        set got [string length $seq($t)]
        if {$got > $length} {
            Fail COUNT $start "[Quoted $name] has [Quantity $got column] on its first line, more than\
                the $length that the header announces"
        }
        if {$got == $length} {incr complete}
    }
    set t 0
    foreach {number line} [lrange $body [expr {2 * $n}] end] {
        if {$complete == $n} {PhylipAfter $number $line $n $length}
        append seq($t) [Piece [lindex $names $t] $line $number]
        set got [string length $seq($t)]
        if {$got > $length} {
            Fail COUNT $number "[Quoted [lindex $names $t]] has [Quantity $got column] by this line, more\
                than the $length that the header announces"
        }
        if {$got == $length} {incr complete}
        set t [expr {($t + 1) % $n}]
    }
    set seqs {}
    foreach name $names start $starts t [lsort -integer [array names seq]] {
        set got [string length $seq($t)]
        if {$got < $length} {
            Fail COUNT $end "the file ends with [Quoted $name] (line $start) at\
                [Quantity $got column] of the $length that the header announces"
        }
        lappend seqs $seq($t)
    }
    dict create names $names seqs $seqs lines $starts end $end
}

# PhylipSequential body n length style end: as PhylipInterleaved, the
# sequences read as sequential.
proc PhylipSequential {body n length style end} {
    set names {}
    set starts {}
    set seqs {}
    set k 0
    set count [llength $body]
    for {set t 0} {$t < $n} {incr t} {
        if {$k >= $count} {
            Fail COUNT $end "the file ends after [Quantity $t sequence] of the $n that the\
                header announces"
        }
        lassign [lrange $body $k [incr k]] number line
        incr k
        lassign [PhylipNamed $line $style $number [expr {$t + 1}] $n $length] name seq
        lappend names $name
        lappend starts $number
        while {[string length $seq] < $length} {
            if {$k >= $count} {
                Fail COUNT $end "the file ends with [Quoted $name] (line [lindex $starts end])\
                    at [Quantity [string length $seq] column] of the $length that the header\
                    announces"
            }
            lassign [lrange $body $k [incr k]] number line
            incr k
            append seq [Piece $name $line $number]
        }
        if {[string length $seq] > $length} {
            Fail COUNT $number "[Quoted $name] has [Quantity [string length $seq] column] by this line,\
                more than the $length that the header announces"
        }
        lappend seqs $seq
    }
    if {$k < $count} {PhylipAfter {*}[lrange $body $k [incr k]] $n $length}
    dict create names $names seqs $seqs lines $starts end $end
}

# PhylipAfter number line n length: the fault of a line after the last
# sequence: a second alignment, or text the header does not account for.
proc PhylipAfter {number line n length} {
    if {[IsPhylipHeader $line]} {Fail MULTIPLE $number "a second alignment: a file holds one"}
    Fail COUNT $number "text after the [Quantity $n sequence] of [Quantity $length column] that the\
        header announces"
}

}
