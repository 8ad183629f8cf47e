# Runs the tcltest suite (or the files named with -file) against the build
# tree, and exits non-zero when any test fails or a test file errors out.
package require Tcl 8.5
package require tcltest 2.2
namespace import ::tcltest::*

configure -testdir [file dirname [file normalize [info script]]] -singleproc 1
eval [list configure] $argv

set ::tclvimbrae_failed 0
proc ::tcltest::cleanupTestsHook {} {
    variable numTests
    if {$numTests(Failed) > 0} {set ::tclvimbrae_failed 1}
}
runAllTests
exit $::tclvimbrae_failed
