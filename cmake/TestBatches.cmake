# qv_test_batches(<test target> [ISOLATED <suite or Suite.Test>...] [ENVIRONMENT <VAR=value>...])
#
# Registers a test executable's GoogleTest tests with CTest one suite per entry
# ("<target>.<Suite>"): the tests of a suite run in one process through
# scripts/run-test-batch.sh, which still reports each test on its own, names a
# test that crashes and runs the rest of its suite in a new process. Starting a
# sanitized test executable costs about a second, more than most tests take,
# so a process per test would spend most of a run starting processes.
#
# ISOLATED names the suites (or single tests) that need a process of their own
# per test: they get one entry per test, "<target>.<Suite>.<Test>".
#
# The entries are listed when CTest starts, from the executable's own list of
# tests, and listed again only when the executable changed.
function(qv_test_batches target)
  cmake_parse_arguments(QV "" "" "ISOLATED;ENVIRONMENT" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches_include.cmake")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(QV_BATCH_TARGET [==[${target}]==])
set(QV_BATCH_EXE [==[$<TARGET_FILE:${target}>]==])
set(QV_BATCH_CTEST_FILE [==[${ctest_file}]==])
set(QV_BATCH_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(QV_BATCH_RUNNER [==[${PROJECT_SOURCE_DIR}/scripts/run-test-batch.sh]==])
set(QV_BATCH_ISOLATED [==[${QV_ISOLATED}]==])
set(QV_BATCH_ENVIRONMENT [==[${QV_ENVIRONMENT};QV_TEST_TIMES_DIR=${CMAKE_BINARY_DIR}/Testing/Temporary/test-times]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/TestBatchesList.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
