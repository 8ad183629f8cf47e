# Runs a Tcl script (with its arguments) in a tclsh into which the sanitizer
# runtimes were preloaded (LD_PRELOAD, the list kept in TCLVIMBRAE_PRELOAD),
# for a package built with sanitizers. Only the tclsh processes the script
# starts with exec get the preload too: other programs (make, nm, groff) are
# no part of the check, and their own faults would be reported as ours.
#
#   tclsh sanitized.tcl script ?arg ...?
if {[llength $argv] < 1} {
    puts stderr "usage: [file tail [info script]] script ?arg ...?"
    exit 2
}
if {![info exists env(TCLVIMBRAE_PRELOAD)]} {
    puts stderr "TCLVIMBRAE_PRELOAD is not set"
    exit 2
}
unset -nocomplain env(LD_PRELOAD)

rename ::exec ::tclvimbrae_exec
proc ::exec {args} {
    # The program is the first word after exec's own options.
    set i 0
    while {[string match -* [lindex $args $i]]} {
        if {[lindex $args $i] eq "--"} {incr i; break}
        incr i
    }
    set program [lindex $args $i]
    set tclsh [expr {[file normalize [auto_execok $program]] eq
                     [file normalize [info nameofexecutable]]}]
    if {$tclsh} {set ::env(LD_PRELOAD) $::env(TCLVIMBRAE_PRELOAD)}
    try {
        uplevel 1 [linsert $args 0 ::tclvimbrae_exec]
    } finally {
        if {$tclsh} {unset -nocomplain ::env(LD_PRELOAD)}
    }
}

set argv [lassign $argv script]
set argv0 $script
set argc [llength $argv]
source $script
