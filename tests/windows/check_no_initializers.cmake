# Fails if any of OBJECTS has code to run when its DLL loads: a section of
# dynamic initialisers (.CRT$XC*). The DLLs of the Windows build have no C++
# runtime to run such code, so a global that needs it would silently stay
# unset there.
#   cmake -DREADOBJ=llvm-readobj "-DOBJECTS=a.obj;b.obj" -P check_no_initializers.cmake
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${READOBJ} --sections ${object}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READOBJ} failed on ${object}")
  endif()
  if(listing MATCHES "Name: (\\.CRT\\$XC[A-Z]*)")
    message(FATAL_ERROR "${object} has dynamic initialisers (${CMAKE_MATCH_1})")
  endif()
endforeach()
