# Says why each test that CTest skipped was skipped, from the JUnit file
# that `ctest --output-junit FILE` writes (a skipped test is "notrun" there,
# with its whole output), so that the reason is in the output of make test
# and not only in `ctest -V`'s:
#   tclsh skip-reasons.tcl FILE
# The reason is taken from the test's output: the lines that the Tcl test
# files' platformConstraint prints ("skipped, needing NAME: REASON"), the
# message of a GoogleTest GTEST_SKIP, a script's "SKIPPED: REASON" line, or
# else the constraints that tcltest counted. Prints nothing when no test was
# skipped; always exits 0 (the tests' own status is CTest's).

proc xmlText {text} {
    string map {&lt; < &gt; > &quot; \" &apos; ' &amp; &} $text
}

# The reasons that one skipped test's output gives, as a list.
proc reasonsOf {output} {
    set reasons {}
    set lines [split $output \n]
    # Tcl test files: one line per missing constraint.
    foreach line $lines {
        if {[regexp {^skipped, needing [^:]+: (.*)$} $line -> reason]} {
            lappend reasons $reason
        }
    }
    # GoogleTest: the message after "file:line: Skipped", up to the
    # "[  SKIPPED ]" line.
    set inSkip 0
    foreach line $lines {
        if {[regexp {: Skipped$} $line]} {
            set inSkip 1
        } elseif {$inSkip && [string match {\[  SKIPPED \]*} $line]} {
            set inSkip 0
        } elseif {$inSkip && [string trim $line] ne ""} {
            lappend reasons [string trim $line]
        }
    }
    # Scripts that exit with the skip code.
    foreach line $lines {
        if {[regexp {^SKIPPED: (.*)$} $line -> reason]} {lappend reasons $reason}
    }
    if {[llength $reasons] == 0} {
        # tcltest's count per constraint.
        set constraints {}
        set counting 0
        foreach line $lines {
            if {[string match "Number of tests skipped for each constraint:*" $line]} {
                set counting 1
            } elseif {$counting && [regexp {^\s+\d+\s+(\S+)$} $line -> name]} {
                lappend constraints $name
            } else {
                set counting 0
            }
        }
        if {[llength $constraints]} {
            lappend reasons "its tests need the constraints [join $constraints {, }]"
        }
    }
    return [lsort -unique $reasons]
}

set f [open [lindex $argv 0] r]
fconfigure $f -encoding utf-8
set xml [read $f]
close $f

# The text between the first `open` and the next `close` in text, or "".
proc between {text open close} {
    set i [string first $open $text]
    if {$i < 0} {return ""}
    incr i [string length $open]
    set j [string first $close $text $i]
    if {$j < 0} {return ""}
    string range $text $i [expr {$j - 1}]
}

set report {}
set at 0
while {[set start [string first "<testcase " $xml $at]] >= 0} {
    set end [string first "</testcase>" $xml $start]
    if {$end < 0} {set end [string length $xml]}
    set testcase [string range $xml $start $end]
    set at [expr {$end + 1}]
    regexp {^<testcase ([^>]*)>} $testcase -> attributes
    if {![regexp {status="notrun"} $attributes]
            || ![regexp {<skipped message="([^"]*)"} $testcase -> how]} continue
    regexp {name="([^"]*)"} $attributes -> name
    set reasons [reasonsOf [xmlText [between $testcase <system-out> </system-out>]]]
    if {[llength $reasons] == 0} {
        set reasons [list "its output says not why ([xmlText $how]; ctest -V -R '^[xmlText $name]\$' shows it)"]
    }
    lappend report [xmlText $name] $reasons
}
if {[llength $report]} {
    puts "Skipped, and why:"
    foreach {name reasons} $report {
        puts "  $name: [join $reasons {; }]"
    }
}
