# Precompiled headers: the first library (or test executable) builds them,
# every later one reuses that build instead of compiling the same headers again.
# All of them compile with the same flags; a define of their own (the HTTP
# library's, say) appears nowhere in these headers.
function(qv_precompiled_headers target kind)
  get_property(first GLOBAL PROPERTY ${kind})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_property(GLOBAL PROPERTY ${kind} ${target})
  endif()
endfunction()

# qv_module(<target> DEPS <targets...> [TEST_DEPS <targets...>] [ISOLATED_TESTS <Suite or Suite.Test...>]
#           [EXCLUDE <files...>])
# One library per folder: every .cpp below the folder except tests/ and the
# EXCLUDEd files (relative to the folder; a library of their own) goes in.
# Tests: every .cpp in tests/ builds one executable <target>_tests, run through
# CTest a suite per process (TestBatches.cmake); ISOLATED_TESTS names the suites
# or tests that need a process per test.
function(qv_module target)
  cmake_parse_arguments(QV "" "" "DEPS;TEST_DEPS;ISOLATED_TESTS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  foreach(excluded IN LISTS QV_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${QV_DEPS})
    qv_precompiled_headers(${target} QV_LIBRARY_PCH <nlohmann/json.hpp> <string> <vector> <map> <memory> <functional>)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${QV_DEPS})
  endif()
  if(QV_TESTS)
    file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(test_srcs)
      add_executable(${target}_tests ${test_srcs})
      target_link_libraries(${target}_tests PRIVATE ${target} ${QV_TEST_DEPS} qv_testsupport GTest::gmock GTest::gtest_main)
      qv_precompiled_headers(${target}_tests QV_TEST_PCH <nlohmann/json.hpp> <gtest/gtest.h> <string> <vector>)
      qv_test_batches(${target}_tests ISOLATED ${QV_ISOLATED_TESTS}
        ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "ASAN_OPTIONS=detect_leaks=1")
    endif()
  endif()
endfunction()
