# Runs the interactive sessions shown in the documentation and compares what
# they print and return with what the documentation shows.
#
# A session is a run of lines in which a command starts on a line beginning
# with the prompt "% " (and goes on until it is a complete Tcl command); the
# lines after it, up to the next prompt, are what the command prints on
# stdout followed by its result, as tclsh shows them. An empty result shows
# no line.

# sessionCommands lines: the list of {command expected} pairs of a session.
proc sessionCommands {lines} {
    set pairs {}
    set command ""
    set expected {}
    set inCommand 0
    foreach line $lines {
        if {!$inCommand && [string match "% *" $line]} {
            if {$command ne ""} {lappend pairs [list $command [join $expected \n]]}
            set command [string range $line 2 end]
            set expected {}
            set inCommand [expr {![info complete $command]}]
        } elseif {$inCommand} {
            append command \n $line
            set inCommand [expr {![info complete $command]}]
        } elseif {$command ne ""} {
            lappend expected $line
        } else {
            error "session text before the first prompt: $line"
        }
    }
    if {$inCommand} {error "incomplete command in session: $command"}
    if {$command ne ""} {lappend pairs [list $command [join $expected \n]]}
    return $pairs
}

# sessionInterp: a fresh interpreter whose puts to stdout is captured.
proc sessionInterp {} {
    set child [interp create]
    $child eval {
        rename puts ::tcl::sessionPuts
        set ::tcl::sessionOutput ""
        proc puts {args} {
            set newline 1
            if {[lindex $args 0] eq "-nonewline"} {
                set newline 0
                set args [lrange $args 1 end]
            }
            if {[llength $args] == 1 || [lindex $args 0] eq "stdout"} {
                append ::tcl::sessionOutput [lindex $args end]
                if {$newline} {append ::tcl::sessionOutput \n}
                return
            }
            if {$newline} {
                ::tcl::sessionPuts {*}$args
            } else {
                ::tcl::sessionPuts -nonewline {*}$args
            }
        }
    }
    return $child
}

# runSession child pairs: runs the commands in the interpreter and returns
# a description of every one whose output and result differ from what is
# shown (empty when all agree).
proc runSession {child pairs} {
    set faults {}
    foreach pair $pairs {
        lassign $pair command expected
        $child eval {set ::tcl::sessionOutput ""}
        if {[catch {$child eval $command} result]} {
            set result "error: $result"
        }
        set shown [$child eval {set ::tcl::sessionOutput}]
        if {$result ne ""} {append shown $result}
        set shown [string trimright $shown \n]
        if {$shown ne $expected} {
            lappend faults "% $command\n  shows:   $expected\n  returns: $shown"
        }
    }
    return [join $faults \n]
}
