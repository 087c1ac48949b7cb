# Writes zelvar-host(1) from the built program's own help texts, at build
# time (see ZelvarManPage.cmake):
#
#   cmake -DHOST=zelvar-host -DHELP2MAN=help2man -DGZIP=gzip
#         -DINCLUDE=zelvar-host.h2m -DPAGE=zelvar-host.1 -P ZelvarManPageGenerate.cmake
#
# help2man reads `HOST --help` and `HOST --version` for the page itself.
# Each command's `HOST COMMAND --help` goes through help2man too, so that
# its options are set and escaped the same way, and becomes a section of
# its own in an include file beside PAGE. The commands are those the
# top-level help lists. PAGE.gz is PAGE compressed without a name or a
# time, so that the same help gives the same bytes.

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}): ${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The names under "Subcommands:" in the top-level help, up to its next
# blank line.
function(host_commands out_var)
  run_or_fail("${HOST} --help" ${HOST} --help)
  if(NOT out MATCHES "\nSubcommands:\n(.*)")
    message(FATAL_ERROR "${HOST} --help lists no subcommands")
  endif()
  string(REGEX REPLACE "\n\n.*" "" block "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*" names "${block}")
  list(TRANSFORM names STRIP)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# One include-file section for COMMAND: its usage line, with the command in
# bold as the program name is, then its help from the description on, its
# options as a subsection.
function(command_section command out_var)
  run_or_fail("help2man on ${HOST} ${command} --help"
    ${HELP2MAN} --no-info "--help-option=${command} --help" ${HOST})
  if(NOT out MATCHES "\n\\.SH SYNOPSIS\n(.*)\n\\.SH DESCRIPTION\n(.*)")
    message(FATAL_ERROR "help2man's page for ${command} has no SYNOPSIS and DESCRIPTION")
  endif()
  set(synopsis "${CMAKE_MATCH_1}")
  set(body "${CMAKE_MATCH_2}")
  get_filename_component(program ${HOST} NAME)
  string(REPLACE "-" "\\-" escaped "${program}")
  string(REPLACE ".B ${program}\n\\fI\\,${command} \\/\\fR" "\\fB${escaped} ${command}\\fR " synopsis "${synopsis}")
  string(REPLACE "\n.SH OPTIONS\n" "\n.SS \"Options:\"\n" body "${body}")
  # help2man reads a line that is all [...] as a section's name and /.../
  # as a pattern; \& in front keeps such a line text, and changes nothing
  # else.
  string(REGEX REPLACE "(^|\n)([[/])" "\\1\\\\&\\2" text "${synopsis}\n.PP\n${body}")
  string(TOUPPER "${command}" title)
  set(${out_var} "[${title} COMMAND]\n${text}" PARENT_SCOPE)
endfunction()

foreach(var IN ITEMS HOST HELP2MAN GZIP INCLUDE PAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ZelvarManPageGenerate.cmake: -D${var}=... is missing")
  endif()
endforeach()

host_commands(commands)
set(sections "")
foreach(command IN LISTS commands)
  command_section(${command} section)
  string(APPEND sections "${section}")
endforeach()
set(commands_include ${PAGE}.commands.h2m)
file(WRITE ${commands_include} "${sections}")

run_or_fail("help2man on ${HOST}"
  ${HELP2MAN} --no-info --include ${INCLUDE} --include ${commands_include} --output ${PAGE} ${HOST})
execute_process(COMMAND ${GZIP} -9n --stdout ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GZIP} -9n ${PAGE} failed (${status})")
endif()
