# What the platform under test offers the tests beyond Tcl itself, and how
# they start a program of the platform. Sourced by the test files.
#
# A cross build runs the tests in the target's tclsh under an emulator. A
# program of the target that a test starts (a tclsh, the alignment
# generator) starts through the same emulator: TCLVIMBRAE_EMULATOR holds
# its command words (for example "qemu-aarch64-static -L sysroot"), empty or
# unset when the programs run as they are.
package require tcltest 2.2

set ::targetPrefix [expr {[info exists ::env(TCLVIMBRAE_EMULATOR)]
    ? $::env(TCLVIMBRAE_EMULATOR) : {}}]

# targetExec program ?arg ...?: exec of a program of the target.
proc targetExec {program args} {
    uplevel 1 [list exec {*}$::targetPrefix $program {*}$args]
}

# The tclsh that runs the tests, as a program to start.
proc targetTclsh {} {
    info nameofexecutable
}

# platformConstraint name reason available: the tcltest constraint `name`,
# set to `available`. When it is false, the tests that need it are skipped
# (and counted as such); the reason is stated in the test output once.
proc platformConstraint {name reason available} {
    ::tcltest::testConstraint $name $available
    if {!$available} {
        puts [::tcltest::outputChannel] "skipped, needing $name: $reason"
    }
}

# Whether a program of this machine (make, nm, groff, ...) can be started:
# a tclsh for Windows finds none of them on Linux.
proc hostProgram {name} {
    expr {[auto_execok $name] ne ""}
}
