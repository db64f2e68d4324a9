# Runs when CTest reads a folder's tests (see TestBatches.cmake): writes one
# add_test() per suite of the executable, unless the list is newer than the
# executable, and includes it.
if(NOT EXISTS "${QV_BATCH_EXE}")
  add_test(${QV_BATCH_TARGET}_NOT_BUILT ${QV_BATCH_TARGET}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${QV_BATCH_CTEST_FILE}"
   OR NOT "${QV_BATCH_CTEST_FILE}" IS_NEWER_THAN "${QV_BATCH_EXE}"
   OR NOT "${QV_BATCH_CTEST_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
   OR NOT "${QV_BATCH_CTEST_FILE}" IS_NEWER_THAN "${CMAKE_PARENT_LIST_FILE}")
  execute_process(COMMAND "${QV_BATCH_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${QV_BATCH_WORKDIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listing_status
    TIMEOUT 60)
  if(NOT listing_status EQUAL 0)
    message(FATAL_ERROR "${QV_BATCH_EXE} --gtest_list_tests failed (${listing_status}):\n${listing}\n${listing_errors}")
  endif()

  # "Suite." lines, each followed by "  Test" lines; either may end in a
  # "  # GetParam() = ..." comment. Disabled tests stay out, as gtest leaves
  # them out of a filtered run.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^  ([^ ]+)")
      set(test "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_" OR test MATCHES "^DISABLED_")
        continue()
      endif()
      list(APPEND tests_of_${suite_key} "${test}")
    elseif(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" suite_key)
      list(APPEND suites "${suite}")
      set(tests_of_${suite_key} "")
    endif()
  endforeach()

  set(out "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    if(NOT tests_of_${suite_key})
      continue()
    endif()
    set(alone "")
    foreach(test IN LISTS tests_of_${suite_key})
      list(FIND QV_BATCH_ISOLATED "${suite}" suite_alone)
      list(FIND QV_BATCH_ISOLATED "${suite}.${test}" test_alone)
      if(suite_alone GREATER -1 OR test_alone GREATER -1)
        list(APPEND alone "${suite}.${test}")
      endif()
    endforeach()
    set(entries "")
    list(LENGTH alone alone_count)
    list(LENGTH tests_of_${suite_key} test_count)
    if(alone_count LESS test_count)
      set(filter "${suite}.*")
      if(alone)
        list(JOIN alone ":" excluded)
        string(APPEND filter "-${excluded}")
      endif()
      list(APPEND entries "${QV_BATCH_TARGET}.${suite}|${filter}")
    endif()
    foreach(test IN LISTS alone)
      list(APPEND entries "${QV_BATCH_TARGET}.${test}|${test}")
    endforeach()
    foreach(entry IN LISTS entries)
      string(REPLACE "|" ";" entry "${entry}")
      list(GET entry 0 name)
      list(GET entry 1 filter)
      string(APPEND out "add_test([==[${name}]==] bash [==[${QV_BATCH_RUNNER}]==] [==[${QV_BATCH_EXE}]==] [==[${filter}]==])\n")
      # One argument holding the whole list: set_tests_properties takes
      # property and value in pairs.
      string(APPEND out "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${QV_BATCH_WORKDIR}]==] ENVIRONMENT [==[${QV_BATCH_ENVIRONMENT}]==])\n")
    endforeach()
  endforeach()
  file(WRITE "${QV_BATCH_CTEST_FILE}" "${out}")
endif()
include("${QV_BATCH_CTEST_FILE}")
