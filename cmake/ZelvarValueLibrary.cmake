# zelvar_value_library(NAME SOURCE... [OUTPUT_DIRECTORY DIR])
#
# A value-function library built as a user's own would be: shared, against
# the SDK only, with nothing exported but what ZELVAR_UDF marks, and the
# project's warnings. OUTPUT_DIRECTORY puts it in a folder of its own, so
# that a bare library name in a test's parameter file does not resolve from
# the working directory by accident.
function(zelvar_value_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_DIRECTORY" "")
  add_library(${name} SHARED ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE zelvar_sdk)
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  zelvar_warnings(${name})
endfunction()
