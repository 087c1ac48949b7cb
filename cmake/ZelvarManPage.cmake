# zelvar-host(1) and zelvar-host's bash completion. Included after the
# targets exist.
#
# Neither holds a list of options. The page is made at build time by
# help2man from the built zelvar-host's own --help texts, one section per
# command (ZelvarManPageGenerate.cmake), with docs/man/zelvar-host.h2m.in
# adding only what no help text says; it is made again whenever zelvar-host
# is. The completion asks the zelvar-host being completed for its help.
#
# A cross build runs its programs only under an emulator, if at all, so it
# goes without the page.
install(FILES ${PROJECT_SOURCE_DIR}/misc/bash-completion/zelvar-host
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)

find_program(ZELVAR_HELP2MAN help2man)
if(CMAKE_CROSSCOMPILING)
  message(STATUS "zelvar-host(1) is not made: a cross build cannot run zelvar-host to read its help")
  return()
endif()
if(NOT ZELVAR_HELP2MAN)
  message(STATUS "zelvar-host(1) is not made: help2man was not found")
  return()
endif()
find_program(ZELVAR_GZIP gzip REQUIRED)

set(ZELVAR_MAN_PAGE ${PROJECT_BINARY_DIR}/man/zelvar-host.1)
set(zelvar_man_include ${PROJECT_BINARY_DIR}/man/zelvar-host.h2m)
configure_file(${PROJECT_SOURCE_DIR}/docs/man/zelvar-host.h2m.in ${zelvar_man_include} @ONLY)
set(zelvar_man_script ${CMAKE_CURRENT_LIST_DIR}/ZelvarManPageGenerate.cmake)
add_custom_command(OUTPUT ${ZELVAR_MAN_PAGE} ${ZELVAR_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:zelvar-host> -DHELP2MAN=${ZELVAR_HELP2MAN} -DGZIP=${ZELVAR_GZIP}
          -DINCLUDE=${zelvar_man_include} -DPAGE=${ZELVAR_MAN_PAGE} -P ${zelvar_man_script}
  DEPENDS zelvar-host ${zelvar_man_include} ${zelvar_man_script}
  COMMENT "Generating zelvar-host(1) from zelvar-host --help"
  VERBATIM)
add_custom_target(zelvar_man_page ALL DEPENDS ${ZELVAR_MAN_PAGE}.gz)
install(FILES ${ZELVAR_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
