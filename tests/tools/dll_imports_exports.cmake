# The Windows package's export and import tables, read with objdump -p: it
# carries its own file name in its export table (tclvimbrae0.1.dll, or
# tcl9tclvimbrae0.1.dll for Tcl 9), exports Tclvimbrae_Init alone and
# imports from the system's DLLs only (KERNEL32 and the C runtime: msvcrt or
# the UCRT), none of the MinGW runtime DLLs, which a Tcl installation does
# not have.
#
#   cmake -DOBJDUMP=path -DLIBRARY=path -DNAME=file-name -P dll_imports_exports.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${LIBRARY}" RESULT_VARIABLE rc OUTPUT_VARIABLE dump)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(imports "")
set(exports "")
set(name "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Name[ \t]+[0-9a-fA-F]+[ \t]+(.+)$")
    set(name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "Ordinal/Name Pointer\\] Table")
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]*\\[[ 0-9]+\\][ \t]+(.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names OFF)
  endif()
endforeach()

set(faults "")
if(NOT name STREQUAL NAME)
  list(APPEND faults "export table names {${name}}")
endif()
if(NOT exports STREQUAL "Tclvimbrae_Init")
  list(APPEND faults "exports {${exports}}")
endif()
if(NOT imports)
  list(APPEND faults "no import table found")
endif()
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    list(APPEND faults "imports ${dll}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${LIBRARY}: ${faults}")
endif()
message(STATUS "${name}: exports {${exports}}, imports {${imports}}")
