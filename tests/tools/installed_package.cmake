# Installs the build into a fresh prefix with `cmake --install`, then loads
# the installed package in a tclsh of the target (started through the
# emulator, if any) that finds it through TCLLIBPATH alone: the package
# must come from <prefix>/<package root>/tclvimbrae0.1, which holds just
# the library, pkgIndex.tcl and readers.tcl (::tclvimbrae::read, which
# reads a small file there). The install is staged under PREFIX with
# DESTDIR, so that a package root outside the prefix (make install without
# PREFIX configures the first directory of tcl_pkgPath) lands there too.
#
#   cmake -DBUILD=dir -DPREFIX=dir -DTCLSH=path -DLIBRARY_FILE=name
#         -DPKGROOT=dir -DPACKAGE_DIR=name [-DEMULATOR=list]
#         -P installed_package.cmake
foreach(var BUILD PREFIX TCLSH LIBRARY_FILE PKGROOT PACKAGE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
set(ENV{DESTDIR} "${PREFIX}/stage")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
unset(ENV{DESTDIR})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()

if(IS_ABSOLUTE "${PKGROOT}")
  set(lib "${PREFIX}/stage${PKGROOT}")
else()
  set(lib "${PREFIX}/stage/prefix/${PKGROOT}")
endif()
set(dir "${lib}/${PACKAGE_DIR}")
file(GLOB installed RELATIVE "${dir}" "${dir}/*")
list(SORT installed)
set(expected "${LIBRARY_FILE};pkgIndex.tcl;readers.tcl")
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "${dir} holds {${installed}}, not {${expected}}")
endif()

# The script is a file: a Windows tclsh under wine reads a piped stdin as
# its end.
file(WRITE "${PREFIX}/load.tcl" [=[
set version [package require tclvimbrae]
set loaded [file dirname [lindex [lsearch -inline -index 1 [info loaded] Tclvimbrae] 0]]
set f [open [file join [lindex $argv 1] small.afa] w]
puts $f ">a\nAC-E\n>b\nacde"
close $f
puts [list $version [Ccode_Pairwise2 {ACD.E AGDKE}] \
    [expr {[file normalize $loaded] eq [file normalize [lindex $argv 0]]}] \
    [::tclvimbrae::read [file join [lindex $argv 1] small.afa]]]
]=])
set(ENV{TCLLIBPATH} "${lib}")
separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} "${TCLSH}" "${PREFIX}/load.tcl" "${dir}" "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" out "${out}")
string(STRIP "${out}" out)
set(want "0.1 {100.0 75.0 75.0 100.0} 1 {{a b} {AC.E ACDE}}")
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "the installed package: got {${out}} (exit ${rc}, ${err}), want {${want}}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "loaded from ${dir}: ${out}")
