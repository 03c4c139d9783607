# The decoder holds no mutable state: no object of its library lies in a writable data section
# (.data, .bss, or their thread-local forms .tdata and .tbss). A function-local static, a global
# or a thread_local shows there, as does the guard variable of a static initialised at run time.
# Relocated constants (.data.rel.ro*) are read-only once loaded; DW.ref.__gxx_personality_v0 is
# the compiler's own pointer to the exception personality routine.
#
#   cmake -DOBJDUMP=objdump -DLIBRARY=libadcdecoder.a -P NoMutableGlobals.cmake
execute_process(
  COMMAND "${OBJDUMP}" -t "${LIBRARY}"
  OUTPUT_VARIABLE symbols
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -t ${LIBRARY} failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(objects 0)
set(mutable "")
foreach(line IN LISTS lines)
  # objdump -t: address, flags, section, size, name; " O " marks a data object.
  if(NOT line MATCHES " O ([^ \t]+)[ \t]+[0-9a-f]+ +(.*)$")
    continue()
  endif()
  set(section "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  math(EXPR objects "${objects} + 1")
  if(section MATCHES "^\\.(data|bss|tdata|tbss)(\\.|$)" AND NOT section MATCHES "^\\.data\\.rel\\.ro"
     AND NOT name MATCHES "DW\\.ref\\.__gxx_personality_v0$")
    string(APPEND mutable "\n  ${section} ${name}")
  endif()
endforeach()
if(objects EQUAL 0)
  message(FATAL_ERROR "no data objects read from ${LIBRARY}: the symbol table was not understood")
endif()
if(NOT mutable STREQUAL "")
  message(FATAL_ERROR "mutable objects in the decoder library:${mutable}")
endif()
message(STATUS "${objects} data objects, none mutable")
