# adc_add_python_tests(NAME SCRIPT [ARGS args...] [PYTHON interpreter] [WRAPPER command...]
#                      [TIMEOUT seconds] [LABELS labels...] [ENVIRONMENT VAR=value...])
# One CTest entry NAME.Class for each unittest class of SCRIPT that has tests, so that
# `ctest -j` runs the classes side by side and `ctest -R NAME` still picks them all. Each runs
# `[WRAPPER] PYTHON SCRIPT ARGS... Class`; the classes are read from the script when CMake
# configures (tests/support/list_test_classes.py), again whenever the script changes. A class's
# tests share what it sets up once (a server, say); servers of different classes take ports
# of their own (tests/support/ports.py). TIMEOUT (default 300 s) bounds each class.
find_package(Python3 COMPONENTS Interpreter)

function(adc_add_python_tests name script)
  cmake_parse_arguments(ARG "" "PYTHON;TIMEOUT" "ARGS;WRAPPER;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_PYTHON)
    set(ARG_PYTHON ${Python3_EXECUTABLE})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/list_test_classes.py
            ${script}
    OUTPUT_VARIABLE classes
    RESULT_VARIABLE status
    ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the test classes of ${script}: ${error}")
  endif()
  set(labels python ${ARG_LABELS})
  string(STRIP "${classes}" classes)
  string(REPLACE "\n" ";" classes "${classes}")
  foreach(class ${classes})
    add_test(NAME ${name}.${class}
             COMMAND ${ARG_WRAPPER} ${ARG_PYTHON} ${script} ${ARG_ARGS} ${class})
    set_tests_properties(${name}.${class} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                         LABELS "${labels}")
    if(ARG_ENVIRONMENT)
      set_tests_properties(${name}.${class} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()
