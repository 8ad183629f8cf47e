# Prints the table of pairwise percent identities of an aligned FASTA file.
#   tclsh identity_table.tcl ?alignment.afa?
# With no argument it reads the four globins kept beside this script.
package require tclvimbrae

set here [file dirname [file normalize [info script]]]
source [file join $here fasta.tcl]

set path [expr {$argc > 0 ? [lindex $argv 0] : [file join $here data globins4.afa]}]
lassign [readAlignedFasta $path] names seqs
set n [llength $seqs]
set matrix [Ccode_Pairwise2 $seqs]

set width 4
foreach name $names {
    if {[string length $name] > $width} {set width [string length $name]}
}
puts "Percent identity of [file tail $path] ($n sequences, [string length [lindex $seqs 0]] columns)"
puts -nonewline [format "%3s  %-*s" "" $width ""]
for {set j 1} {$j <= $n} {incr j} {puts -nonewline [format " %7d" $j]}
puts ""
for {set i 0} {$i < $n} {incr i} {
    puts -nonewline [format "%3d  %-*s" [expr {$i + 1}] $width [lindex $names $i]]
    foreach value [lrange $matrix [expr {$i * $n}] [expr {$i * $n + $n - 1}]] {
        puts -nonewline [format " %7.2f" $value]
    }
    puts ""
}
