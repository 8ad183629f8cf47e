# What the build does differently from one platform to another. Included by
# the top-level CMakeLists.txt right after project(), before any target;
# tclvimbrae_platform_package(target) then gives the package's library
# target what its platform needs.
#
#   Linux, BSD  lib<name>.so, exports limited by src/tcl/exports.map
#   macOS       lib<name>.dylib, exports limited by src/tcl/exports.darwin
#               (-exported_symbols_list; not built here)
#   Windows     <name>.dll (Tcl's extensions carry no "lib" prefix), exports
#               limited by the .def made from src/tcl/tclvimbrae.def.in;
#               with MinGW the C++ runtime is linked in, so the library
#               needs no DLL that a Tcl installation lacks; with MSVC
#               (not built here) the static runtime (/MT) does the same.

# Every floating-point operation rounded on its own, as the source writes
# it: no a * b + c contracted into one fused multiply-add, which compilers
# do by default for some processors (64-bit ARM among them) and not for
# others, so that results are the same on every platform.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffp-contract=off)
elseif(MSVC)
  add_compile_options(/fp:precise)
endif()

# The processor family, for the kernels.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64|i[3-6]86)$")
  set(TCLVIMBRAE_X86 ON)
else()
  set(TCLVIMBRAE_X86 OFF)
endif()
# The compiler flags that enable an x86 instruction set for one kernel file
# (MSVC on x86-64 has SSE2 and the popcnt intrinsics without a flag).
if(MSVC)
  set(TCLVIMBRAE_FLAGS_POPCNT "")
  set(TCLVIMBRAE_FLAGS_SSE2 "")
  set(TCLVIMBRAE_FLAGS_AVX2 "/arch:AVX2")
  set(TCLVIMBRAE_FLAGS_AVX512 "/arch:AVX512")
  set(TCLVIMBRAE_FLAGS_NO_EXCEPTIONS "/EHs-c-")
else()
  set(TCLVIMBRAE_FLAGS_POPCNT "-mpopcnt")
  set(TCLVIMBRAE_FLAGS_SSE2 "-msse2")
  set(TCLVIMBRAE_FLAGS_AVX2 "-mavx2")
  set(TCLVIMBRAE_FLAGS_AVX512 "-mavx2;-mavx512f;-mavx512bw;-mavx512vl;-mavx512vpopcntdq;-mpopcnt")
  set(TCLVIMBRAE_FLAGS_NO_EXCEPTIONS "-fno-exceptions")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(TCLVIMBRAE_ARM64 ON)
else()
  set(TCLVIMBRAE_ARM64 OFF)
endif()

if(WIN32)
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
  set(CMAKE_SHARED_MODULE_PREFIX "")
  if(MINGW)
    # Every program and library of the build, the tests' included: none of
    # them needs libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll.
    add_link_options(-static -static-libgcc -static-libstdc++)
  elseif(MSVC)
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
  endif()
endif()

# The command that starts a program of the target on this machine (empty
# for a native build), as a Tcl list for the tests' child processes. A
# Windows program started from a Windows program runs under the same wine,
# so that needs no prefix.
set(TCLVIMBRAE_CHILD_PREFIX "")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " TCLVIMBRAE_CHILD_PREFIX)
endif()

# The loadable package: its file name, where it is built, what it exports.
function(tclvimbrae_platform_package target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_SYSTEM_NAME MATCHES "BSD")
    # Tclvimbrae_Init alone is exported; the stub library's pointers and any
    # C++ runtime instantiations stay inside.
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${CMAKE_SOURCE_DIR}/src/tcl/exports.map"
      "LINKER:--exclude-libs,ALL"
      "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/src/tcl/exports.map")
  elseif(APPLE)
    target_link_options(${target} PRIVATE
      "LINKER:-exported_symbols_list,${CMAKE_SOURCE_DIR}/src/tcl/exports.darwin"
      "LINKER:-undefined,error")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/src/tcl/exports.darwin")
  elseif(WIN32)
    # A DLL is a run-time artifact on Windows: built beside pkgIndex.tcl
    # like the .so elsewhere. The module-definition file names the library
    # in its export table (tclvimbrae0.1.dll, or tcl9tclvimbrae0.1.dll for
    # Tcl 9: the target's output name) and lists its one export.
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
      set(output_name "${target}")
    endif()
    set(library_file "${CMAKE_SHARED_LIBRARY_PREFIX}${output_name}${CMAKE_SHARED_LIBRARY_SUFFIX}")
    configure_file("${CMAKE_SOURCE_DIR}/src/tcl/tclvimbrae.def.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/${output_name}.def" @ONLY)
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/${output_name}.def")
  endif()
endfunction()
