# Runs the tcltest suite (or the files named with -file) against the build
# tree, and exits non-zero when any test fails or a test file errors out.
package require Tcl 8.5-
package require tcltest 2.2
namespace import ::tcltest::*

configure -testdir [file dirname [file normalize [info script]]] -singleproc 1
eval [list configure] $argv
# Files run side by side (one tclsh each, as CTest runs them) keep their
# temporary files apart: each file gets a folder of its own.
if {[llength [configure -file]] == 1 && [lsearch -exact $argv -tmpdir] < 0} {
    set own [file join [configure -tmpdir] tmp-[file rootname [configure -file]]]
    file mkdir $own
    configure -tmpdir $own
}

set ::suiteFailed 0
proc ::tcltest::cleanupTestsHook {} {
    variable numTests
    if {$numTests(Failed) > 0} {set ::suiteFailed 1}
}
# A test file that stops with an error counts as a failure too.
rename ::source ::tcltest_source
proc ::source {args} {
    set code [catch {uplevel 1 [linsert $args 0 ::tcltest_source]} result options]
    if {$code == 1 && [string match *.test [lindex $args end]]} {set ::suiteFailed 1}
    return -options $options $result
}
runAllTests
exit $::suiteFailed
