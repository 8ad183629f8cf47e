# Checks skip-reasons.tcl on a JUnit file of CTest's form: the reason of
# each kind of skip (a Tcl test file's platform constraint, GoogleTest's
# GTEST_SKIP, a script's SKIPPED line, tcltest's constraint count alone, no
# reason at all), and nothing for the tests that ran, passed or failed.
#   tclsh skip-reasons-check.tcl     exits 0 when the report is as expected
set here [file dirname [file normalize [info script]]]
set tmp [file join [pwd] skip-reasons-check.xml]

set xml {<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="7" failures="1" disabled="0" skipped="5">
	<testcase name="tcl.threads" classname="tcl.threads" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>threads.test
skipped, needing thread: the Thread package is not installed in this Tcl
all.tcl:	Total	4	Passed	0	Skipped	4	Failed	0
Number of tests skipped for each constraint:
	4	thread
</system-out>
	</testcase>
	<testcase name="tcl.passed" classname="tcl.passed" time="0.1" status="run">
		<system-out>skipped, needing man: no man &amp; no MANPATH
</system-out>
	</testcase>
	<testcase name="Kernels.Wide" classname="Kernels.Wide" time="0.0" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] Kernels.Wide
/src/tests/core/kernels_test.cpp:192: Skipped
no wide kernel here: it needs &lt;AVX-512&gt; &amp; &quot;more&quot;
[  SKIPPED ] Kernels.Wide (0 ms)
</system-out>
	</testcase>
	<testcase name="symbols" classname="symbols" time="0.0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>SKIPPED: nm is not found
</system-out>
	</testcase>
	<testcase name="tcl.counted" classname="tcl.counted" time="0.0" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Number of tests skipped for each constraint:
	2	bothBuilds
	1	make
</system-out>
	</testcase>
	<testcase name="mute" classname="mute" time="0.0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>
</system-out>
	</testcase>
	<testcase name="tcl.failed" classname="tcl.failed" time="0.0" status="fail">
		<failure message="Failed"/>
		<system-out>skipped, needing groff: no groff
</system-out>
	</testcase>
</testsuite>
}
set f [open $tmp w]
fconfigure $f -encoding utf-8
puts -nonewline $f $xml
close $f

set got [exec [info nameofexecutable] [file join $here skip-reasons.tcl] $tmp]
file delete $tmp
set expected [join [list \
    "Skipped, and why:" \
    "  tcl.threads: the Thread package is not installed in this Tcl" \
    "  Kernels.Wide: no wide kernel here: it needs <AVX-512> & \"more\"" \
    "  symbols: nm is not found" \
    "  tcl.counted: its tests need the constraints bothBuilds, make" \
    "  mute: its output says not why (SKIP_RETURN_CODE=77; ctest -V -R '^mute\$' shows it)"] \n]
if {$got ne $expected} {
    puts "skip-reasons.tcl reported:\n$got\n\nexpected:\n$expected"
    exit 1
}
puts "skip-reasons.tcl: 5 skipped tests, each with its reason; none for the 2 that ran"
