# adc_install_manual_page(PAGE [COMPONENT NAME]): the manual page PAGE (e.g. adcdecode.1, beside
# the calling CMakeLists.txt) compressed as man pages are installed (gzip -n: the same bytes
# every build) and installed in its section's folder with the install component NAME (default
# runtime, the command's).
function(adc_install_manual_page page)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT runtime)
  endif()
  string(REGEX MATCH "[0-9]+$" section ${page})
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${page}.gz
    DEPENDS ${page})
  string(MAKE_C_IDENTIFIER ${page} target)
  add_custom_target(${target}_manual ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_COMPONENT})
endfunction()
