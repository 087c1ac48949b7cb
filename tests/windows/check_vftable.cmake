# Fails unless the table of virtual functions SYMBOL, as compiled into the
# one of OBJECTS that defines it, holds exactly the functions listed in
# EXPECTED, in that order (one mangled name per line). The names carry the calling convention, so the
# list pins the slot order, the single destructor entry and, on 32-bit,
# __thiscall.
#   cmake -DREADOBJ=llvm-readobj "-DOBJECTS=a.obj;b.obj"
#         -DSYMBOL=??_7CParamFunction@@6B@ -DEXPECTED=vftable.txt -P check_vftable.cmake

# Where the table starts: its section and its offset there (the entry
# before it points at the type information). Objects that only refer to the
# table list it in no section of their own (IMAGE_SYM_UNDEFINED).
string(REPLACE "?" "\\?" symbol_pattern "${SYMBOL}")
string(REPLACE "@" "\\@" symbol_pattern "${symbol_pattern}")
set(definition "Name: ${symbol_pattern}\n *Value: ([0-9]+)\n *Section: \\.[^ ]+ \\(([0-9]+)\\)")
set(OBJECT "")
foreach(candidate IN LISTS OBJECTS)
  execute_process(COMMAND ${READOBJ} --symbols --relocations ${candidate}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READOBJ} failed on ${candidate}")
  endif()
  if(listing MATCHES "${definition}")
    set(OBJECT ${candidate})
    break()
  endif()
endforeach()
if(OBJECT STREQUAL "")
  message(FATAL_ERROR "none of ${OBJECTS} defines ${SYMBOL}")
endif()
set(table_offset ${CMAKE_MATCH_1})
set(section ${CMAKE_MATCH_2})

# The table's entries are the relocations of that section from the offset
# on, in offset order as llvm-readobj lists them.
if(NOT listing MATCHES "Section \\(${section}\\) [^ ]+ {\n([^}]*)}")
  message(FATAL_ERROR "${OBJECT}: no relocations for the section of ${SYMBOL}")
endif()
string(REGEX MATCHALL "0x[0-9A-F]+ [A-Z0-9_]+ [^ \n]+" relocations "${CMAKE_MATCH_1}")
set(actual "")
foreach(relocation IN LISTS relocations)
  string(REGEX MATCH "^0x([0-9A-F]+) [A-Z0-9_]+ ([^ ]+)$" parts "${relocation}")
  math(EXPR offset "0x${CMAKE_MATCH_1}")
  if(offset GREATER_EQUAL table_offset)
    list(APPEND actual "${CMAKE_MATCH_2}")
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  string(REPLACE ";" "\n    " shown "${actual}")
  message(FATAL_ERROR "${SYMBOL} in ${OBJECT} differs from ${EXPECTED}; it holds:\n    ${shown}")
endif()
