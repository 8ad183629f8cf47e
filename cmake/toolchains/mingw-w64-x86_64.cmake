# x86-64 Windows with Debian's MinGW-w64 cross compilers, in their POSIX
# thread model (g++-mingw-w64-x86-64-posix), so that std::thread and the
# thread identity work as on the other platforms.
#
#   cmake -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#     -DTCLVIMBRAE_TCL_PREFIX=/path/to/tcl -DGTest_DIR=/path/to/gtest/lib/cmake/GTest
#
# TCLVIMBRAE_TCL_PREFIX is a Tcl built for Windows and installed there
# (bin/tclsh86.exe, include/tcl.h, lib/libtclstub86.a); tools/cross.sh
# windows builds one from Debian's source of Tcl. With it, that tclsh runs
# the tests, and every target program starts through wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TCLVIMBRAE_TCL_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TCLVIMBRAE_TCL_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TCLVIMBRAE_TCL_PREFIX)
  set(TCL_INCLUDE_PATH "${TCLVIMBRAE_TCL_PREFIX}/include" CACHE PATH "Tcl's headers")
  set(TCL_STUB_LIBRARY "${TCLVIMBRAE_TCL_PREFIX}/lib/libtclstub86.a"
      CACHE FILEPATH "Tcl's stub library")
  set(TCLSH "${TCLVIMBRAE_TCL_PREFIX}/bin/tclsh86.exe" CACHE FILEPATH "the target's tclsh")
endif()
# Debian installs the wine64 loader in wine's own folder, not on PATH.
find_program(TCLVIMBRAE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TCLVIMBRAE_WINE NAMES wine64 wine)
if(TCLVIMBRAE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TCLVIMBRAE_WINE}")
endif()
