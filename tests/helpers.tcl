# Shared by the tcltest files: the package under test, the examples' column
# helper, and plain-Tcl reference computations to check against.
package require tcltest 2.2
namespace import -force ::tcltest::*
source [file join [file dirname [file normalize [info script]]] platform.tcl]
package require tclvimbrae

set ::testDir [file dirname [file normalize [info script]]]
set ::dataDir [file join $::testDir data]
source [file join $::testDir .. examples alignment.tcl]

# The aligned sequences (mapped for the commands) of a file in tests/data.
proc testAlignment {name} {
    return [::tclvimbrae::read -format fasta [file join $::dataDir $name]]
}


# Reference counts of a pair, one character at a time: a list of the
# identical and the aligned positions ("." is the only gap).
proc refPairCounts {a b} {
    set identical 0
    set aligned 0
    foreach x [split $a ""] y [split $b ""] {
        if {$x ne "." && $y ne "."} {
            incr aligned
            if {$x eq $y} {incr identical}
        }
    }
    return [list $identical $aligned]
}

proc refPercentIdentity {a b} {
    lassign [refPairCounts $a $b] identical aligned
    expr {$aligned == 0 ? 0.0 : $identical * 100.0 / $aligned}
}

proc refResidues {s} {
    string length [string map {. ""} $s]
}

# Cell (i,j) of a flattened n x n matrix.
proc cell {matrix n i j} {
    lindex $matrix [expr {$i * $n + $j}]
}

# Upper tail critical value of a chi-square distribution with df degrees of
# freedom at a one-sided normal quantile z (Wilson and Hilferty).
proc chiSquareCritical {df z} {
    set h [expr {2.0 / (9.0 * $df)}]
    expr {$df * (1.0 - $h + $z * sqrt($h)) ** 3}
}

# A normal quantile for a false-alarm rate of 1e-6, one-sided.
set ::zStrict 4.7534

# The Tcl release running the tests: limits differ between Tcl 8 and Tcl 9.
testConstraint tcl8 [package vsatisfies [info tclversion] 8]
testConstraint tcl9 [package vsatisfies [info tclversion] 9]

# Free memory of at least `gb` GB (Linux's MemAvailable), outside a
# sanitizer build and natively: for the few tests that build results of
# gigabytes. (Under an emulator /proc/meminfo is the build machine's count,
# and such results would take many times as long.)
proc memoryAvailable {gb} {
    if {[info exists ::env(TCLVIMBRAE_PRELOAD)]} {return 0}
    if {$::tcl_platform(os) ne "Linux" || $::targetPrefix ne ""} {return 0}
    if {[catch {open /proc/meminfo} f]} {return 0}
    set available 0
    regexp {MemAvailable:\s+(\d+) kB} [read $f] -> available
    close $f
    expr {$available >= $gb * 1000000}
}

# The whole text of a file.
proc readFileText {path} {
    set f [open $path r]
    try {
        read $f
    } finally {
        close $f
    }
}
