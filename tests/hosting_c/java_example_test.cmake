# The JVM example, examples/java/Zelvar.java, through JNA and the build
# tree's libzelvar-hosting.so.0: the values, the answer without a value and
# the failed generations (with their codes, on reads and on updates) it
# prints for a parameter file with known values, and a refused file.
#   cmake -DJAVA=... -DCLASSPATH=... -DLIBRARY_DIR=... -DBASIC=... -DTHROW=... -DWORK_DIR=...
#         -P java_example_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(java ${JAVA} -Djna.library.path=${LIBRARY_DIR} -cp ${CLASSPATH} Zelvar)

# Every function of the basic fixture counts its calls in one counter, and
# Counter gives the count: live mode makes Counter's and Greeting's values
# when the user is made and at each next iteration, and each read of
# Nothing (each occurrence) is a call too, so Counter reads 1, 4, 7.
# Throw always throws: Broken fails at each read, Renewed at each update
# (its creation included) and at each read, which tries again.
string(CONCAT parameters
  "[Counter]\nFunctionName = Counter\nNTLibraryName = ${BASIC}\nGenerateNewVal = EachIteration\n"
  "[Greeting]\nFunctionName = Abc\nNTLibraryName = ${BASIC}\nGenerateNewVal = EachIteration\n"
  "[Nothing]\nFunctionName = Null\nNTLibraryName = ${BASIC}\nGenerateNewVal = EachOccurrence\n"
  "[Broken]\nFunctionName = Throw\nNTLibraryName = ${THROW}\nGenerateNewVal = EachOccurrence\n"
  "[Renewed]\nFunctionName = Throw\nNTLibraryName = ${THROW}\nGenerateNewVal = EachIteration\n")
file(WRITE ${WORK_DIR}/params.ini "${parameters}")
execute_process(COMMAND ${java} ${WORK_DIR}/params.ini 3 RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

# A failure as zelvar-host prints it, after the codes the example shows.
set(codes "(message 0x70030020, error -13650)")
set(threw "no value from function \"Throw\" in \"${THROW}\": the function threw ${codes}")
set(broken "failed ${codes}: parameter Broken (id 4): ${threw}")
set(renewed "failed ${codes}: parameter Renewed (id 5): ${threw}")
set(iterations 1 2 3)
set(counters 1 4 7)
set(expected "")
foreach(iteration counter IN ZIP_LISTS iterations counters)
  string(APPEND expected
    "${iteration} Renewed update ${renewed}\n"
    "${iteration} Counter = ${counter}\n"
    "${iteration} Greeting = abc\n"
    "${iteration} Nothing: no value\n"
    "${iteration} Broken ${broken}\n"
    "${iteration} Renewed ${renewed}\n")
endforeach()
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "Zelvar gave status ${status}\nstdout:\n${out}\nexpected:\n${expected}\nstderr:\n${err}")
endif()

# A file that is refused: status 2 and zelvar-host run's line for it.
execute_process(COMMAND ${java} ${WORK_DIR}/missing.ini RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 2 OR NOT out STREQUAL ""
   OR NOT err STREQUAL "Zelvar: cannot read parameter file ${WORK_DIR}/missing.ini: No such file or directory\n")
  message(FATAL_ERROR "Zelvar on a missing file gave status ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
