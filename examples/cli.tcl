# Command-line handling shared by the example scripts.
#
#   source [file join [file dirname [file normalize [info script]]] cli.tcl]
#   cli::main {
#       set opts [cli::parse $argv "What the script does, in a line or two." {
#           {-max  percent   {number 0 100}  40  "the highest identity kept"}
#           {-seed n         {integer}        1  "the generator's seed"}
#           {-svg  file.svg  {output}        ""  "also write the heat map here"}
#           {alignment file  {file} /default/path "the alignment to read"}
#       }]
#       dict with opts {}
#       ...
#   }
#
# cli::main script
#   Runs script at the global level. An error in it, whatever raised it,
#   becomes one line "program: message" on stderr and exit status 1, with
#   no stack trace; the help that cli::parse raises for -help is printed on
#   stdout with exit status 0. Output to a pipe whose reader has gone (as
#   in "script | head -1") ends the run quietly with exit status 0. The
#   program is the tail of argv0.
#
# cli::parse argv summary table
#   Checks the arguments against table and returns a dict of every declared
#   name (without its leading "-") to its value: the one given, or the
#   default. -help (or -h, --help) raises the usage text (summary, the
#   synopsis and a line per declaration) with error code {CLI HELP}; "--"
#   ends the options. A fault raises a one-line message with error code
#   {CLI USAGE}: an unknown option, an option without its value, a value
#   that fails its type, a missing or surplus argument. Outside cli::main
#   these are plain Tcl errors, so a test can catch them in process.
#
#   Each element of table is {name word type default description}:
#     name        "-opt" for an option, a plain word for a positional
#                 argument (taken in the order declared)
#     word        what the usage shows for the value ("" for a flag)
#     type        one of
#                   string                any value
#                   integer ?min? ?max?   a decimal integer in the range
#                   number ?min? ?max?    a finite decimal number (no NaN,
#                                         Inf, hexadecimal) in the range
#                   file                  a file that exists and is readable
#                   output                a path in an existing directory
#                   choice a b ...        one of the words listed
#                   flag                  an option without a value: 1 when
#                                         given, else the default (0 if "")
#                 A bound given as "" leaves that side open.
#     default     the value when not given; a positional argument whose
#                 default is "" must be given
#     description one line for the usage
#   Integers come back in plain decimal (leading zeros dropped, so that
#   "010" is ten, not Tcl's octal eight); other values as given.
#
# cli::fail message
#   Raises message as a {CLI USAGE} error, for checks of the script's own
#   (e.g. of two options together), shown like the others.
#
# cli::program
#   The name the messages start with.
#
# cli::distanceOptions, cli::distanceArguments, cli::measureText and
# cli::correctionText (at the end of this file): the -measure and
# -correction options that the scripts share, and their names for output.

namespace eval cli {}

proc cli::program {} {
    file tail $::argv0
}

proc cli::fail {message} {
    return -code error -errorcode {CLI USAGE} $message
}

proc cli::main {script} {
    set code [catch {
        uplevel #0 $script
        flush stdout
    } message options]
    if {$code == 1} {
        set kind [lrange [dict get $options -errorcode] 0 1]
        if {$kind eq {CLI HELP}} {
            catch {puts stdout $message}
            quietExit 0
        }
        if {$kind eq {POSIX EPIPE}} {quietExit 0}
        # One line, whatever the message holds.
        set line [string trim [regsub -all {\s*\n\s*} $message "; "]]
        catch {puts stderr "[program]: $line"}
        exit 1
    }
    if {$code != 0 && $code != 2} {
        catch {puts stderr "[program]: unexpected [lindex {ok error return break continue} $code] at the top level"}
        exit 1
    }
}

# cli::quietExit status: exit, and if what stdout still holds cannot be
# written (its pipe's reader has gone), drop it without a word.
proc cli::quietExit {status} {
    catch {flush stdout}
    catch {close stdout}
    exit $status
}

# cli::usage summary table: the text -help prints.
proc cli::usage {summary table} {
    set synopsis [list "usage: [program]"]
    set lines {}
    set width 0
    foreach entry $table {
        lassign $entry name word
        set shown [expr {[string match -* $name] ? [string trim "$name $word"] : $word}]
        set width [expr {max($width, [string length $shown])}]
    }
    foreach entry $table {
        lassign $entry name word type default description
        set kind [lindex $type 0]
        if {[string match -* $name]} {
            set shown [string trim "$name $word"]
            lappend synopsis "?$shown?"
        } else {
            set shown $word
            lappend synopsis [expr {$default eq "" ? $word : "?$word?"}]
        }
        set text $description
        set accepts [describe $type]
        if {$accepts ne "" && $kind ni {file output string}} {append text " ($accepts)"}
        if {$default ne "" && $kind ne "flag"} {append text "; default $default"}
        lappend lines [format "  %-*s  %s" $width $shown $text]
    }
    lappend lines [format "  %-*s  %s" $width -help "print this and exit"]
    return [join [concat [list [string trim $summary] "" [join $synopsis]] $lines] \n]
}

# cli::describe type: what a value of the type is, for the messages.
proc cli::describe {type} {
    set bounds [lassign $type kind]
    lassign $bounds low high
    switch -- $kind {
        integer - number {
            set what [expr {$kind eq "integer" ? "an integer" : "a number"}]
            if {$low ne "" && $high ne ""} {return "$what from $low to $high"}
            if {$low ne ""} {return "$what of at least $low"}
            if {$high ne ""} {return "$what of at most $high"}
            return $what
        }
        file {return "an existing file"}
        output {return "a file name in an existing directory"}
        choice {
            if {[llength $bounds] == 1} {return [lindex $bounds 0]}
            set words "[join [lrange $bounds 0 end-1] {, }] or [lindex $bounds end]"
            return [expr {[llength $bounds] == 2 ? $words : "one of $words"}]
        }
        flag {return ""}
        string {return "a value"}
        default {error "cli: unknown type \"$kind\""}
    }
}

# cli::check name type value: the value, checked and normalised.
proc cli::check {name type value} {
    set bounds [lassign $type kind]
    lassign $bounds low high
    set bad [list fail "$name wants [describe $type], got \"$value\""]
    switch -- $kind {
        integer {
            if {![regexp {^([-+]?)0*([0-9]+)$} $value -> sign digits]} {{*}$bad}
            set digits [expr {[string trimleft $digits 0] eq "" ? 0 : [string trimleft $digits 0]}]
            set value [expr {$sign eq "-" && $digits ne "0" ? "-$digits" : $digits}]
            if {($low ne "" && $value < $low) || ($high ne "" && $value > $high)} {{*}$bad}
        }
        number {
            if {![regexp {^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$} $value]} {{*}$bad}
            # A plain integer would be read as octal if it had leading zeros.
            if {[regexp {^([-+]?)0*([0-9]+)$} $value -> sign digits]} {
                set digits [string trimleft $digits 0]
                set value [expr {$digits eq "" ? 0 : "[string map {+ {}} $sign]$digits"}]
            }
            set x [expr {double($value)}]
            if {$x != $x || abs($x) == Inf} {{*}$bad}
            if {($low ne "" && $x < $low) || ($high ne "" && $x > $high)} {{*}$bad}
        }
        file {
            if {![file exists $value]} {fail "no such file \"$value\""}
            if {[file isdirectory $value]} {fail "\"$value\" is a directory, not a file"}
            if {![file readable $value]} {fail "cannot read \"$value\""}
        }
        output {
            set dir [file dirname $value]
            if {$value eq "" || ![file isdirectory $dir]} {
                fail "$name: no directory \"$dir\" to write \"$value\" in"
            }
            if {[file isdirectory $value]} {fail "$name: \"$value\" is a directory"}
        }
        choice {
            if {$value ni $bounds} {{*}$bad}
        }
        string {}
        default {error "cli: unknown type \"$kind\""}
    }
    return $value
}

proc cli::parse {argv summary table} {
    set result [dict create]
    set options [dict create]
    set positional {}
    foreach entry $table {
        lassign $entry name word type default
        set key [string trimleft $name -]
        if {[lindex $type 0] eq "flag"} {
            dict set result $key [expr {$default eq "" ? 0 : $default}]
        } else {
            dict set result $key $default
        }
        if {[string match -* $name]} {
            dict set options $name $entry
        } else {
            lappend positional $entry
        }
    }
    set given {}
    set k 0
    set n [llength $argv]
    while {$k < $n} {
        set arg [lindex $argv $k]
        incr k
        if {$arg eq "--"} {
            lappend given {*}[lrange $argv $k end]
            break
        }
        if {$arg in {-help -h --help}} {
            return -code error -errorcode {CLI HELP} [usage $summary $table]
        }
        if {![string match -?* $arg] || [string is double -strict $arg]} {
            lappend given $arg
            continue
        }
        if {![dict exists $options $arg]} {
            set known [lsort [concat [dict keys $options] -help]]
            fail "unknown option \"$arg\"; the options are [join $known {, }]"
        }
        lassign [dict get $options $arg] name word type
        set key [string trimleft $name -]
        if {[lindex $type 0] eq "flag"} {
            dict set result $key 1
            continue
        }
        if {$k >= $n || [dict exists $options [lindex $argv $k]]
                || [lindex $argv $k] in {-help -h --help}} {
            fail "$name needs a value: [describe $type]"
        }
        dict set result $key [check $name $type [lindex $argv $k]]
        incr k
    }
    if {[llength $given] > [llength $positional]} {
        set extra [lrange $given [llength $positional] end]
        fail "unexpected argument[expr {[llength $extra] > 1 ? "s" : ""}] [join [lmap a $extra {format \"%s\" $a}]]"
    }
    for {set p 0} {$p < [llength $positional]} {incr p} {
        lassign [lindex $positional $p] name word type default
        if {$p < [llength $given]} {
            dict set result $name [check $word $type [lindex $given $p]]
        } elseif {$default eq ""} {
            fail "missing argument: $word"
        }
    }
    return $result
}

# The distance options that the scripts share.
#
# cli::distanceOptions ?measure? ?correction?
#   The declarations of -measure aligned|shorter and -correction
#   none|poisson|kimura|jc, with the defaults given (aligned and none), for
#   a script's table of cli::parse; their values go unchanged to
#   ::tclvimbrae::distances and ::tclvimbrae::replicate (see
#   cli::distanceArguments).
#
# cli::distanceArguments opts
#   The options "-measure m -correction c" of a dict that cli::parse
#   returned for a table holding cli::distanceOptions.
#
# cli::measureText measure
#   What the measure counts identical residues against, for a script's
#   output: "identical / aligned positions" or "identical / the shorter
#   sequence's residues".
#
# cli::correctionText correction
#   The name of a correction for a script's output ("Kimura-corrected"),
#   "" for none.

proc cli::distanceOptions {{measure aligned} {correction none}} {
    list [list -measure m {choice aligned shorter} $measure \
            "what identical residues count against: the positions where both\
            sequences have a residue (the percent identity of quicktree and EMBOSS\
            distmat) or the shorter sequence's residues"] \
        [list -correction c {choice none poisson kimura jc} $correction \
            "the distance d of p = 1 - identity: p, or -ln(1-p) (poisson),\
            -ln(1-p-0.2p^2) (kimura, for proteins), Jukes-Cantor's (jc, for\
            nucleotides); at most 10"]
}

proc cli::distanceArguments {opts} {
    list -measure [dict get $opts measure] -correction [dict get $opts correction]
}

proc cli::measureText {measure} {
    dict get {aligned {identical / aligned positions}
        shorter {identical / the shorter sequence's residues}} $measure
}

proc cli::correctionText {correction} {
    dict get {none "" poisson Poisson-corrected kimura Kimura-corrected
        jc Jukes-Cantor-corrected} $correction
}
