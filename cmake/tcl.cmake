# Tcl for the build: its headers, its stub library, its tclsh, and for the
# fuzzer the Tcl library itself. The release built for is the one whose
# headers are found: Tcl 8 (8.6 headers; the package then loads into any Tcl 8
# from 8.4 on) or Tcl 9. TCLVIMBRAE_TCL_PREFIX names the installation prefix
# of the Tcl to build for (e.g. a Tcl 9 built from source); left empty, the
# system's Tcl 8.6 development files are used. A build for another platform
# takes the target's Tcl from its toolchain file (cmake/toolchains/), which
# sets TCL_INCLUDE_PATH, TCL_STUB_LIBRARY and TCLSH, or from
# TCLVIMBRAE_TCL_PREFIX; it never falls back on the build machine's Tcl.
#
# Defines:
#   tclvimbrae::tcl_stubs  interface target: Tcl's include directory, the stub
#                          library and USE_TCL_STUBS, for every target that
#                          calls into Tcl through the stubs table
#   TCLVIMBRAE_TCL_MAJOR   8 or 9, from tcl.h
#   TCLSH                  the tclsh of that release, for the tests
#   TCL_LIBRARY            Tcl's own library (found only if present)
set(TCLVIMBRAE_TCL_PREFIX "" CACHE PATH
    "Installation prefix of the Tcl to build for (empty: the system's Tcl 8.6)")

if(CMAKE_CROSSCOMPILING AND TCL_INCLUDE_PATH AND TCL_STUB_LIBRARY AND TCLSH)
  # A build for another platform: the toolchain file (cmake/toolchains/)
  # has named the target's Tcl, and none of the build machine's is looked
  # for.
elseif(TCLVIMBRAE_TCL_PREFIX)
  find_path(TCL_INCLUDE_PATH tcl.h PATHS "${TCLVIMBRAE_TCL_PREFIX}/include"
            NO_DEFAULT_PATH REQUIRED)
  # Any Tcl 9 release, the newest first (tclsh9: the link that
  # tools/tcl9.sh makes to the one it built), then Tcl 8.6.
  set(tcl9_names "")
  set(tcl9_tclsh_names tclsh9)
  foreach(minor RANGE 9 0 -1)
    list(APPEND tcl9_names tcl9.${minor} tcl9${minor})
    list(APPEND tcl9_tclsh_names tclsh9.${minor} tclsh9${minor})
  endforeach()
  find_library(TCL_STUB_LIBRARY NAMES tclstub tclstub9.0 tclstub90 tclstub8.6 tclstub86
               PATHS "${TCLVIMBRAE_TCL_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
  find_library(TCL_LIBRARY NAMES ${tcl9_names} tcl8.6 tcl86
               PATHS "${TCLVIMBRAE_TCL_PREFIX}/lib" NO_DEFAULT_PATH)
  find_program(TCLSH NAMES ${tcl9_tclsh_names} tclsh8.6 tclsh86 tclsh
               PATHS "${TCLVIMBRAE_TCL_PREFIX}/bin" NO_DEFAULT_PATH REQUIRED)
elseif(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "a build for another platform needs that platform's Tcl: "
                      "TCL_INCLUDE_PATH, TCL_STUB_LIBRARY and TCLSH (the toolchain files in "
                      "cmake/toolchains/ set them), or TCLVIMBRAE_TCL_PREFIX")
else()
  find_package(TclStub QUIET)
  if(NOT TCL_STUB_LIBRARY OR NOT TCL_INCLUDE_PATH)
    message(FATAL_ERROR "Tcl's headers and stub library are needed (Debian: tcl-dev), "
                        "or TCLVIMBRAE_TCL_PREFIX naming the prefix of a Tcl installation")
  endif()
  find_program(TCLSH NAMES tclsh8.6 tclsh REQUIRED)
endif()

file(STRINGS "${TCL_INCLUDE_PATH}/tcl.h" major_line
     REGEX "^#[ \t]*define[ \t]+TCL_MAJOR_VERSION[ \t]+[0-9]+")
string(REGEX MATCH "[0-9]+$" TCLVIMBRAE_TCL_MAJOR "${major_line}")
if(NOT TCLVIMBRAE_TCL_MAJOR MATCHES "^(8|9)$")
  message(FATAL_ERROR "${TCL_INCLUDE_PATH}/tcl.h is neither Tcl 8 nor Tcl 9")
endif()

add_library(tclvimbrae_tcl_stubs INTERFACE)
add_library(tclvimbrae::tcl_stubs ALIAS tclvimbrae_tcl_stubs)
target_include_directories(tclvimbrae_tcl_stubs INTERFACE "${TCL_INCLUDE_PATH}")
target_compile_definitions(tclvimbrae_tcl_stubs INTERFACE USE_TCL_STUBS)
if(TCLVIMBRAE_TCL_MAJOR EQUAL 9)
  # Nothing that Tcl 9 deprecates.
  target_compile_definitions(tclvimbrae_tcl_stubs INTERFACE TCL_NO_DEPRECATED)
endif()
target_link_libraries(tclvimbrae_tcl_stubs INTERFACE "${TCL_STUB_LIBRARY}")

# The library's file, as Tcl's own build system names an extension's: with
# "tcl9" in front for Tcl 9, so that both builds sit side by side in one
# package folder.
if(TCLVIMBRAE_TCL_MAJOR EQUAL 9)
  set(TCLVIMBRAE_LIBRARY_BASENAME "tcl9tclvimbrae${PROJECT_VERSION}")
else()
  set(TCLVIMBRAE_LIBRARY_BASENAME "tclvimbrae${PROJECT_VERSION}")
endif()
set(TCLVIMBRAE_TCL8_LIBRARY_FILE
    "${CMAKE_SHARED_LIBRARY_PREFIX}tclvimbrae${PROJECT_VERSION}${CMAKE_SHARED_LIBRARY_SUFFIX}")
set(TCLVIMBRAE_TCL9_LIBRARY_FILE
    "${CMAKE_SHARED_LIBRARY_PREFIX}tcl9tclvimbrae${PROJECT_VERSION}${CMAKE_SHARED_LIBRARY_SUFFIX}")
message(STATUS "tclvimbrae: building for Tcl ${TCLVIMBRAE_TCL_MAJOR} (${TCL_INCLUDE_PATH}), "
               "tests run in ${TCLSH}")
