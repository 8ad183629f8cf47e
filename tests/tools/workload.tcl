# The alignment and distance commands on the real alignments of the test
# data and the examples, and on a few faulty inputs: what it prints is the same under
# every Tcl release the package is built for (releases.test compares it).
#   tclsh workload.tcl SOURCE_DIR
package require tclvimbrae
set source [lindex $argv 0]
source [file join $source examples alignment.tcl]
fconfigure stdout -translation lf -encoding utf-8
foreach path [lsort [concat [glob [file join $source tests data *.afa]] \
                            [glob [file join $source examples data *.afa]]]] {
    lassign [::tclvimbrae::read $path] names seqs
    set columns [columnsOf $seqs]
    puts "[file tail $path] Ccode_Pairwise2 [Ccode_Pairwise2 $seqs]"
    puts "[file tail $path] Ccode_Pairwise [Ccode_Pairwise $seqs]"
    ::tclvimbrae::seed 1
    for {set r 0} {$r < 3} {incr r} {
        puts "[file tail $path] Ccode_DoBootstrap $r [Ccode_DoBootstrap $columns]"
    }
    puts "[file tail $path] distances kimura [::tclvimbrae::distances -correction kimura $seqs]"
    puts "[file tail $path] distances shorter jc -nocase [::tclvimbrae::distances \
        -measure shorter -correction jc -nocase [string tolower $seqs]]"
    puts "[file tail $path] replicate poisson -gaps .- [::tclvimbrae::replicate \
        -correction poisson -gaps .- [string map {. -} $columns]]"
}
foreach call {
    {Ccode_Pairwise2 {ACD.E AGDK}}
    {Ccode_Pairwise "\{AC"}
    {Ccode_DoBootstrap {AB ABC}}
    {Ccode_Pairwise}
    {Ccode_Pairwise2 [list \u00e9A .\u00e9]}
    {::tclvimbrae::distances -measure x {AC AC}}
    {::tclvimbrae::replicate -gaps {AB AB}}
} {
    catch $call result options
    set code [dict get $options -code]
    puts [list $call $result $code [expr {$code ? [dict get $options -errorcode] : ""}]]
}
