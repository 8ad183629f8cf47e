# The yardsticks shared by the tests and the benchmarks: the alignment
# generator and the straightforward extension (libstraightforward, loaded
# with `load path Straightforward`). Included from tests/ and bench/.
if(NOT TARGET straightforward)
  add_executable(generate_alignment ${CMAKE_CURRENT_LIST_DIR}/generate.cpp)
  target_compile_options(generate_alignment PRIVATE ${TCLVIMBRAE_WARNINGS})
  set_target_properties(generate_alignment PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")

  add_library(straightforward MODULE ${CMAKE_CURRENT_LIST_DIR}/straightforward.cpp)
  # The AVX2 byte compare (straightforward::ByteCompareAll) exists on x86
  # only, and runs only where the CPU has AVX2.
  if(TCLVIMBRAE_X86)
    target_sources(straightforward PRIVATE ${CMAKE_CURRENT_LIST_DIR}/byte_compare_avx2.cpp)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/byte_compare_avx2.cpp
      PROPERTIES COMPILE_OPTIONS "${TCLVIMBRAE_FLAGS_AVX2};${TCLVIMBRAE_FLAGS_POPCNT}")
    target_compile_definitions(straightforward PRIVATE STRAIGHTFORWARD_AVX2=1)
  endif()
  set_target_properties(straightforward PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  target_compile_options(straightforward PRIVATE ${TCLVIMBRAE_WARNINGS})
  target_link_libraries(straightforward PRIVATE tclvimbrae::tcl_stubs)
endif()
