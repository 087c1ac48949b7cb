# Fails unless the DLL exports exactly the names in EXPORTS and imports from
# exactly the DLLs in IMPORTS (one per line; DLL names ignore letter case,
# as Windows does).
#   cmake -DREADOBJ=llvm-readobj -DLIBRARY=zelvar.dll -DEXPORTS=exports.txt
#         -DIMPORTS=imports.txt -P check_dll_interface.cmake

# The names that follow `key` in a listing of llvm-readobj, each once.
function(read_names option key out)
  execute_process(COMMAND ${READOBJ} ${option} ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READOBJ} ${option} failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "\n *${key}: [^\n]+" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n *${key}: " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(compare what actual expected_file)
  file(STRINGS ${expected_file} expected)
  list(SORT expected)
  list(SORT actual)
  if(NOT actual STREQUAL expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${actual})
    set(extra ${actual})
    list(REMOVE_ITEM extra ${expected})
    message(FATAL_ERROR "${LIBRARY}: ${what} differ\n  missing: ${missing}\n  unexpected: ${extra}")
  endif()
endfunction()

# llvm-readobj lists an unused entry at ordinal 0 whose name is empty: it
# does not match.
read_names(--coff-exports "Name" exports)
compare("exports" "${exports}" ${EXPORTS})

read_names(--coff-imports "Name" imports)
string(TOLOWER "${imports}" imports)
list(REMOVE_DUPLICATES imports)
compare("imported DLLs" "${imports}" ${IMPORTS})
