# Calls every command of the package on valid and on invalid input, through
# every error path, `rounds` times over, and checks each outcome: the
# workload of `make check-leaks`, which runs it under valgrind.
#
#   tclsh leakcheck.tcl ?rounds? ?repeats?
# Exits 1 when an outcome is not the one expected (or, given repeats, when
# a case makes the process grow; see below).
package require tclvimbrae

set rounds [expr {$argc > 0 ? [lindex $argv 0] : 3}]
set here [file dirname [file normalize [info script]]]
source [file join $here .. .. examples alignment.tcl]
lassign [::tclvimbrae::read [file join $here .. data RRM_1.afa]] names rrm
set rrm [lrange $rrm 0 23]
lassign [::tclvimbrae::read [file join $here .. .. examples data globins4.afa]] names globins

set rrmColumns [columnsOf $rrm]
set long [string repeat ACDEFGHIK. 20000]AC.
set longer ${long}.
set shared [lindex $globins 0]
set column [string repeat AC. 50]
# A distance matrix, names and a tree for the tree commands.
set njNames {}
for {set k 0} {$k < 24} {incr k} {lappend njNames "s$k x"}
set njMatrix [Ccode_DoBootstrap $rrmColumns]
set njTree [::tclvimbrae::nj $njMatrix $njNames]
# Files for the reader: fixtures in every format, and a PHYLIP file whose
# every reading fails.
set formats [file join $here .. data formats]
close [file tempfile badPhylip .phy]
set f [open $badPhylip w]
puts -nonewline $f "2 3\na AC\nb AD\n"
close $f

# Each case: a script and what it must give, "ok" or the error code of the
# error it must raise. Scripts build their arguments afresh each time, so
# every call converts its input from a string.
set cases {
    {Ccode_Pairwise2 [string range "ACD.E AGDKE .CDKQ" 0 end]}   ok
    {Ccode_Pairwise [string range "ACD.E AGDKE .CDKQ" 0 end]}    ok
    {Ccode_Pairwise2 [lrange $rrm 0 end]}                         ok
    {Ccode_Pairwise [lrange $rrm 0 end]}                          ok
    {Ccode_Pairwise2 [lrange $globins 0 end] extra args}          ok
    {Ccode_Pairwise [list $long $long $long]}                     ok
    {Ccode_Pairwise2 [list $long $long]}                          ok
    {Ccode_Pairwise2 [list 12345 67890 [expr {1.5}] {a b c}]}     {TCLVIMBRAE LENGTH}
    {Ccode_Pairwise [list 12345 67890 [list 1 2] [expr {1.5}]]}   {TCLVIMBRAE LENGTH}
    {Ccode_Pairwise2 [list 123 456 [expr {100 + 23}]]}            ok
    {Ccode_Pairwise [lrepeat 6 $shared]}                          ok
    {Ccode_Pairwise2 [list \u00e9. .\u00e9 a.b]}                  ok
    {Ccode_Pairwise [list \u00e9. .\u00e9 a.b \u20ac]}            ok
    {Ccode_Pairwise [list \u00e9 \u20ac]}                         {TCLVIMBRAE LENGTH}
    {Ccode_Pairwise2 [list {} {}]}                                ok
    {Ccode_Pairwise [list {} {}]}                                 ok
    {Ccode_Pairwise2 {}}                                          ok
    {Ccode_Pairwise {}}                                           ok
    {Ccode_Pairwise2}                                             {TCL WRONGARGS}
    {Ccode_Pairwise}                                              {TCL WRONGARGS}
    {Ccode_Pairwise2 [string range "ACD \{AGD" 0 end]}            {TCL VALUE LIST BRACE}
    {Ccode_Pairwise [string range "ACD \{AGD" 0 end]}             {TCL VALUE LIST BRACE}
    {Ccode_Pairwise2 [string range {"AC"D} 0 end]}                {TCL VALUE LIST JUNK}
    {Ccode_Pairwise2 [list ABC ABCD ABC]}                         {TCLVIMBRAE LENGTH}
    {Ccode_Pairwise2 [list ABCD ABC ABCD]}                        {TCLVIMBRAE LENGTH}
    {Ccode_Pairwise [list ABC ABCD ABC]}                          {TCLVIMBRAE LENGTH}
    {Ccode_Pairwise [list ABCD ABCD ABC]}                         {TCLVIMBRAE LENGTH}
    {Ccode_Pairwise [list $long $longer]}                         {TCLVIMBRAE LENGTH}
    {Ccode_DoBootstrap [lrange $rrmColumns 0 end]}                ok
    {Ccode_DoBootstrap [columnsOf $globins] extra}                ok
    {Ccode_DoBootstrap [list $column $column $column]}            ok
    {Ccode_DoBootstrap [list 12 34 56]}                           ok
    {Ccode_DoBootstrap [list \u00e9 \u00e9 ab]}                   ok
    {Ccode_DoBootstrap [list {} {}]}                              ok
    {Ccode_DoBootstrap {}}                                        ok
    {Ccode_DoBootstrap}                                           {TCL WRONGARGS}
    {Ccode_DoBootstrap [string range "AB \{CD" 0 end]}            {TCL VALUE LIST BRACE}
    {Ccode_DoBootstrap [list ABC AB ABC]}                         {TCLVIMBRAE LENGTH}
    {Ccode_DoBootstrap [list AB ABC]}                             {TCLVIMBRAE LENGTH}
    {::tclvimbrae::seed 42}                                       ok
    {::tclvimbrae::seed -9223372036854775808}                     ok
    {::tclvimbrae::seed}                                          {TCL WRONGARGS}
    {::tclvimbrae::seed 1 2}                                      {TCL WRONGARGS}
    {::tclvimbrae::seed abc}                                      {TCL VALUE NUMBER}
    {::tclvimbrae::seed 1.5}                                      {TCL VALUE INTEGER}
    {::tclvimbrae::seed [expr {2**64}]}                           {ARITH IOVERFLOW {integer value too large to represent}}
    {::tclvimbrae::distances [lrange $rrm 0 end]}                 ok
    {::tclvimbrae::distances -measure shorter -correction kimura [lrange $rrm 0 end]} ok
    {::tclvimbrae::distances -gaps .- -nocase [list acd-e AGD.E $long]} {TCLVIMBRAE LENGTH}
    {::tclvimbrae::distances -gaps .- -nocase [list [string tolower $long] $long]} ok
    {::tclvimbrae::distances -gaps {} -correction jc [list A.C A.C ACC]} ok
    {::tclvimbrae::distances -correction poisson [list {} {}]}    ok
    {::tclvimbrae::distances {}}                                  ok
    {::tclvimbrae::distances}                                     {TCL WRONGARGS}
    {::tclvimbrae::distances -measure [list AC AC]}               {TCLVIMBRAE OPTION}
    {::tclvimbrae::distances -measure x [list AC AC]}             {TCLVIMBRAE OPTION}
    {::tclvimbrae::distances -correction k80 [list AC AC]}        {TCLVIMBRAE OPTION}
    {::tclvimbrae::distances -bogus [list AC AC]}                 {TCLVIMBRAE OPTION}
    {::tclvimbrae::distances -nocase [string range "ACD \{AGD" 0 end]} {TCL VALUE LIST BRACE}
    {::tclvimbrae::replicate [lrange $rrmColumns 0 end]}          ok
    {::tclvimbrae::replicate -correction kimura -gaps .- -nocase [columnsOf [list acd-e AGD.E -cdkq]]} ok
    {::tclvimbrae::replicate -measure shorter [list {} {}]}       ok
    {::tclvimbrae::replicate {}}                                  ok
    {::tclvimbrae::replicate}                                     {TCL WRONGARGS}
    {::tclvimbrae::replicate -nocase [list ABC AB ABC]}           {TCLVIMBRAE LENGTH}
    {::tclvimbrae::replicate -correction x [list AB AB]}          {TCLVIMBRAE OPTION}
    {::tclvimbrae::kernel}                                        ok
    {::tclvimbrae::kernel scalar}                                 ok
    {::tclvimbrae::kernel nonesuch}                               {TCLVIMBRAE KERNEL}
    {::tclvimbrae::kernel a b}                                    {TCL WRONGARGS}
    {::tclvimbrae::nj [Ccode_DoBootstrap $rrmColumns]}            ok
    {::tclvimbrae::nj [lrange $njMatrix 0 end] $njNames}          ok
    {::tclvimbrae::nj [lrepeat 36 0.0] [lrange $njNames 0 5]}     ok
    {::tclvimbrae::nj {}}                                         ok
    {::tclvimbrae::nj {0} {{a b}}}                                ok
    {::tclvimbrae::nj}                                            {TCL WRONGARGS}
    {::tclvimbrae::nj {0 1 2}}                                    {TCLVIMBRAE MATRIX SHAPE}
    {::tclvimbrae::nj {0 1 1 x}}                                  {TCLVIMBRAE MATRIX NUMBER}
    {::tclvimbrae::nj {0 -1 -1 0}}                                {TCLVIMBRAE MATRIX NEGATIVE}
    {::tclvimbrae::nj {0 1 2 0}}                                  {TCLVIMBRAE MATRIX SYMMETRY}
    {::tclvimbrae::nj {1 0 0 0}}                                  {TCLVIMBRAE MATRIX DIAGONAL}
    {::tclvimbrae::nj {0 1 1 0} {a}}                              {TCLVIMBRAE NAMES}
    {::tclvimbrae::nj "0 \{1"}                                    {TCL VALUE LIST BRACE}
    {::tclvimbrae::supports $njTree [list $njTree $njTree]}       ok
    {::tclvimbrae::supports -splits -counts $njTree [list $njTree]} ok
    {::tclvimbrae::supports {('a''b',c,(d,e)x:1)[c];} {}}         ok
    {::tclvimbrae::supports}                                      {TCL WRONGARGS}
    {::tclvimbrae::supports -bogus a b}                           {TCLVIMBRAE OPTION}
    {::tclvimbrae::supports {(a,b} {}}                            {TCLVIMBRAE NEWICK}
    {::tclvimbrae::supports {(a,a);} {}}                          {TCLVIMBRAE NEWICK}
    {::tclvimbrae::supports {(a,b,c);} {(a,b,d);}}                {TCLVIMBRAE LEAVES}
    {::tclvimbrae::supports {(a,b,c);} {(a,b);}}                  {TCLVIMBRAE LEAVES}
    {::tclvimbrae::supports {(a,b,c);} {(a,b,(c,);}}              {TCLVIMBRAE NEWICK}
    {::tclvimbrae::read [file join $here .. data RRM_1.afa]}      ok
    {::tclvimbrae::read -keepcase [file join $formats 3box.biopython.sto]} ok
    {::tclvimbrae::read [file join $formats fn3.emboss.aln]}      ok
    {::tclvimbrae::read [file join $formats fn3.emboss.phy]}      ok
    {::tclvimbrae::read [file join $formats fn3.biopython-relaxed.phy]} ok
    {::tclvimbrae::read -format stockholm [file join $formats fn3.afa]} {TCLVIMBRAE READ FORMAT}
    {::tclvimbrae::read $badPhylip}                               {TCLVIMBRAE READ COUNT}
    {::tclvimbrae::read [file join $here no-such-file.afa]}       {TCLVIMBRAE READ OPEN}
    {::tclvimbrae::read}                                          {TCL WRONGARGS}
    {::tclvimbrae::read -format nexus x}                          {TCL LOOKUP INDEX format nexus}
    {::tclvimbrae::bootstrap -replicates 3 -threads 1 [lrange $rrm 0 end]} ok
    {::tclvimbrae::bootstrap -replicates 4 -threads 2 -seed 5 -trees reps -counts [lrange $rrm 0 end] $njNames} ok
    {::tclvimbrae::bootstrap -replicates 3 -threads 2 -measure aligned -progress {list} [lrange $globins 0 end]} ok
    {::tclvimbrae::bootstrap -replicates 3 -threads 2 -progress {apply {{d t} {error stop}}} [lrange $rrm 0 end]} NONE
    {::tclvimbrae::bootstrap -replicates 3 -threads 1 -progress {apply {{d t} {return -code break}}} [lrange $rrm 0 end]} ok
    {::tclvimbrae::bootstrap -replicates 2 -trees reps {}}         ok
    {::tclvimbrae::bootstrap -replicates 0 -trees reps {}}         ok
    {::tclvimbrae::bootstrap -replicates 2 -threads 2 -gaps .- -nocase [list acd-e AGD.E -CDKQ]} ok
    {::tclvimbrae::bootstrap -replicates 3 -threads 2 -gaps {} [list A B]} ok
    {::tclvimbrae::bootstrap -replicates 2 {AC}}                   ok
    {::tclvimbrae::bootstrap -threads 0 {AC GT}}                   {TCLVIMBRAE OPTION}
    {::tclvimbrae::bootstrap -seed {AC GT}}                        {TCLVIMBRAE OPTION}
    {::tclvimbrae::bootstrap -replicates 3 -threads 2 -measure aligned -correction kimura [lrange $rrm 0 end]} ok
    {::tclvimbrae::bootstrap -replicates 2 -correction jc [list A.C A.C ACC]} ok
    {::tclvimbrae::bootstrap -measure x {AC GT}}                   {TCLVIMBRAE OPTION}
    {::tclvimbrae::bootstrap -correction k80 {AC GT}}              {TCLVIMBRAE OPTION}
    {::tclvimbrae::bootstrap {AC GT} {a a}}                        {TCLVIMBRAE NAMES}
    {::tclvimbrae::bootstrap {AC G}}                               {TCLVIMBRAE LENGTH}
    {::tclvimbrae::bootstrap}                                      {TCL WRONGARGS}
    {::tclvimbrae::neighbours -min 0.3 -threads 1 [lrange $rrm 0 end]} ok
    {::tclvimbrae::neighbours -min 0.3 -threads 2 -rows {3 9} [lrange $rrm 0 end]} ok
    {::tclvimbrae::neighbours -counts -threads 2 -measure shorter [lrange $globins 0 end]} ok
    {::tclvimbrae::neighbours -threads 2 -gaps .- -nocase [list acd-e AGD.E -CDKQ]} ok
    {::tclvimbrae::neighbours -threads 2 -progress {apply {{d t} {error stop}}} [lrange $rrm 0 end]} NONE
    {::tclvimbrae::neighbours -threads 1 -progress {apply {{d t} {return -code break}}} [lrange $rrm 0 end]} ok
    {::tclvimbrae::neighbours {}}                                   ok
    {::tclvimbrae::neighbours -rows {2 1} {AC GT}}                  {TCLVIMBRAE OPTION}
    {::tclvimbrae::neighbours -min 2 {AC GT}}                       {TCLVIMBRAE OPTION}
    {::tclvimbrae::neighbours {AC G}}                               {TCLVIMBRAE LENGTH}
    {::tclvimbrae::clusters -min 0.3 -threads 2 [lrange $rrm 0 end]} ok
    {::tclvimbrae::clusters -min 0.3 -threads 2 -linkage greedy -order longest [lrange $rrm 0 end]} ok
    {::tclvimbrae::clusters -threads 1 -linkage greedy -progress {list} [lrange $globins 0 end]} ok
    {::tclvimbrae::clusters -threads 2 -progress {apply {{d t} {return -code break}}} [lrange $rrm 0 end]} ok
    {::tclvimbrae::clusters -linkage average {AC GT}}               {TCLVIMBRAE OPTION}
    {::tclvimbrae::clusters}                                        {TCL WRONGARGS}
    {::tclvimbrae::weights -threads 2 [lrange $rrm 0 end]}         ok
    {::tclvimbrae::weights -threads 2 -method cluster -measure shorter [lrange $rrm 0 end]} ok
    {::tclvimbrae::weights -method henikoff -gaps .- [list acd-e AGD.E -CDKQ]} ok
    {::tclvimbrae::weights -method henikoff -progress {apply {{d t} {error stop}}} [lrange $rrm 0 end]} NONE
    {::tclvimbrae::weights -method x {AC GT}}                       {TCLVIMBRAE OPTION}
    {::tclvimbrae::weights {AC G}}                                  {TCLVIMBRAE LENGTH}
}
# Results past the longest list: refused. Only Tcl 8's limit is in reach of
# a small input; Tcl 9's would take gigabytes (its arithmetic is tested in
# core_tests).
if {[package vsatisfies [info tclversion] 8]} {
    lappend cases \
        {Ccode_Pairwise2 [lrepeat 23171 {}]}                      {TCLVIMBRAE LIMIT} \
        {Ccode_Pairwise [lrepeat 30000 {}]}                       {TCLVIMBRAE LIMIT} \
        {Ccode_DoBootstrap [list [string repeat A 23171]]}        {TCLVIMBRAE LIMIT} \
        {Ccode_DoBootstrap [list [string repeat A 30000] B]}      {TCLVIMBRAE LIMIT} \
        {::tclvimbrae::distances -nocase [lrepeat 23171 {}]}      {TCLVIMBRAE LIMIT} \
        {::tclvimbrae::replicate -gaps - [list [string repeat A 23171]]} {TCLVIMBRAE LIMIT}
}

set calls 0
set wrong {}
for {set r 0} {$r < $rounds} {incr r} {
    foreach {script expected} $cases {
        if {[catch $script result options]} {
            set got [dict get $options -errorcode]
        } else {
            set got ok
        }
        incr calls
        if {$got ne $expected} {lappend wrong "round $r: $script: $got, not $expected"}
    }
    unset -nocomplain result options
}
puts "leakcheck: [expr {[llength $cases] / 2}] cases, $calls calls"

# With a second argument, each case is then called that many times more,
# after a warm-up, and the bytes held from the C allocator (heapprobe, a
# test-only extension whose path is in TCLVIMBRAE_HEAPPROBE) must not grow
# meanwhile by more than `limit`. This sees what valgrind cannot: Tcl keeps
# its objects and small blocks in pools of its own, so a leaked object is no
# leaked block, but the pools grow. One leaked object (some 50 bytes) a call
# grows them by some 200 kB in 4000 calls; a call that leaks nothing leaves
# them as they were, but for a block that Tcl's caches may take once in a
# process, at a time of their own (16 kB and the C allocator's header: one
# process in six took one during the 4000 calls of the bootstrap case, and
# none in the 76000 calls after). So a case that grows is called as many
# times again, and grows the pools only if it does so both times.
set limit 16384
set grew {}
proc growth {script repeats} {
    set before [heapprobe::inuse]
    for {set k 0} {$k < $repeats} {incr k} {catch {uplevel #0 $script}}
    expr {[heapprobe::inuse] - $before}
}
if {$argc > 1} {
    load $env(TCLVIMBRAE_HEAPPROBE) Heapprobe
    set repeats [lindex $argv 1]
    foreach {script expected} $cases {
        for {set k 0} {$k < 50} {incr k} {catch $script}
        set grown [growth $script $repeats]
        if {$grown > $limit} {
            set again [growth $script $repeats]
            if {$again > $limit} {
                lappend grew "$script: $grown and $again bytes more held after $repeats calls twice"
            }
            set grown [expr {min($grown, $again)}]
        }
        lappend growth $grown
    }
    puts "leakcheck: each case $repeats times more; growth (bytes) from [tcl::mathfunc::min {*}$growth] to [tcl::mathfunc::max {*}$growth]"
}
file delete $badPhylip
if {[llength $wrong] || [llength $grew]} {
    puts [join [concat [lrange $wrong 0 19] $grew] \n]
    exit 1
}
exit 0
