# adc_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...] [TIMEOUT seconds] [ONE_PROCESS])
# One GoogleTest executable built with the project's warnings. Each test case is a CTest entry
# of its own, NAME.Suite.Case, so that `ctest -R` picks one; the cases are listed when ctest
# runs (also under a cross build's emulator), not at build time. TIMEOUT (default 120 s) bounds
# each case. ONE_PROCESS: a single entry NAME that runs every case in one process, for cases
# that share what a suite sets up once and that would be slow to set up for each case.
include(GoogleTest)

function(adc_add_gtest name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  adc_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
  endif()
endfunction()
