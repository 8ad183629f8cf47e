# 64-bit ARM Linux with Debian's cross compilers (g++-aarch64-linux-gnu).
#
#   cmake -S . -B build-aarch64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#     -DTCLVIMBRAE_SYSROOT=/path/to/sysroot
#
# TCLVIMBRAE_SYSROOT holds the target's Tcl (tcl8.6, libtcl8.6, tcl8.6-dev),
# GoogleTest and runtime libraries, unpacked from Debian's arm64 packages
# (tools/cross.sh aarch64 makes it). With it, the target's tclsh runs the
# tests, and every target program starts through qemu-aarch64 with that
# folder as its library root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TCLVIMBRAE_SYSROOT)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${TCLVIMBRAE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(TCLVIMBRAE_SYSROOT)
  set(TCL_INCLUDE_PATH "${TCLVIMBRAE_SYSROOT}/usr/include/tcl8.6" CACHE PATH "Tcl's headers")
  set(TCL_STUB_LIBRARY "${TCLVIMBRAE_SYSROOT}/usr/lib/aarch64-linux-gnu/libtclstub8.6.a"
      CACHE FILEPATH "Tcl's stub library")
  set(TCLSH "${TCLVIMBRAE_SYSROOT}/usr/bin/tclsh8.6" CACHE FILEPATH "the target's tclsh")
  find_program(TCLVIMBRAE_QEMU NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TCLVIMBRAE_QEMU};-L;${TCLVIMBRAE_SYSROOT}")
endif()
