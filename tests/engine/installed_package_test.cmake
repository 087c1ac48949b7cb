# Installs the build into a fresh prefix, builds the out-of-tree library and
# host in package/ against it, and runs the library through the installed
# zelvar-host and through that host, each from another folder.
# With PYTHON, imports the installed Python package in that Python too,
# with PYTHON_PRELOAD (the sanitizers' run-time) loaded ahead when given.
# Then moves the installed tree, and builds a value function with the
# pkg-config line, CC its compiler, against the moved tree.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DGENERATOR=... -DCC=...
#         [-DSANITIZE=ON] [-DTOOLCHAIN=...] [-DEMULATOR=...] [-DPYTHON=... [-DPYTHON_PRELOAD=...]] -P installed_package_test.cmake
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/elsewhere)
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/package -B ${WORK_DIR}/build -G ${GENERATOR}
              -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(READ ${WORK_DIR}/build/host_path.txt host)
file(READ ${WORK_DIR}/build/plugin_path.txt plugin)
foreach(installed IN ITEMS host plugin)
  if(NOT ${installed} MATCHES "^${prefix}/")
    message(FATAL_ERROR "the package's ${installed} is ${${installed}}, not in ${prefix}")
  endif()
endforeach()

# run_in_elsewhere(EXPECTED COMMAND...): runs the command from a folder
# beside the parameter file, under the emulator when there is one, and
# fails unless it ends with status 0 after printing EXPECTED.
function(run_in_elsewhere expected)
  execute_process(COMMAND ${EMULATOR} ${ARGN}
                  WORKING_DIRECTORY ${WORK_DIR}/elsewhere
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${ARGN}\ngave status ${status}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

file(WRITE ${WORK_DIR}/params.ini "[Greeting]\nFunctionName = Greeting\nNTLibraryName = build/libmy_values.so\n")
file(WRITE ${WORK_DIR}/request.txt "say: {Greeting}\n")
run_in_elsewhere("say: hello from outside\nsay: hello from outside\n"
                 ${host} run ../params.ini --template ../request.txt --iterations 2)

# A host of one's own, whose objects keep to their policies: Kept (Once)
# takes Count's first value as it is created, in live mode; Count (each
# occurrence) counts on from there.
file(APPEND ${WORK_DIR}/params.ini
     "[Kept]\nFunctionName = Count\nNTLibraryName = build/libmy_values.so\nGenerateNewVal = Once\n"
     "[Count]\nFunctionName = Count\nNTLibraryName = build/libmy_values.so\n")
string(CONCAT values "Greeting: hello from outside\nGreeting: hello from outside\nGreeting: hello from outside\n"
                     "Kept: 1\nKept: 1\nKept: 1\nCount: 2\nCount: 3\nCount: 4\n")
run_in_elsewhere("${values}" ${WORK_DIR}/build/my_host ${plugin} ../params.ini)
# The same from C, through libzelvar-hosting.so.0 and the plug-in it finds
# installed beside itself.
run_in_elsewhere("${values}" ${WORK_DIR}/build/my_c_host ../params.ini)

# The Python package, when built, from the prefix alone and another folder:
# its extension takes the plug-in and the platform libraries from there.
if(PYTHON)
  set(ENV{PYTHONPATH} ${prefix}/lib/python3/dist-packages)
  set(ENV{PYTHONDONTWRITEBYTECODE} 1)
  if(PYTHON_PRELOAD)
    set(ENV{LD_PRELOAD} ${PYTHON_PRELOAD})
    set(ENV{ASAN_OPTIONS} detect_leaks=0)
  endif()
  string(CONCAT script "import os, zelvar\n"
                       "params = zelvar.ParameterFile('../params.ini')\n"
                       "print(zelvar.User(params, names=['Greeting'])['Greeting'])\n"
                       "print(os.path.realpath(params.plugin).startswith(os.path.realpath('${prefix}') + '/'))\n")
  run_in_elsewhere("hello from outside\nTrue\n" ${PYTHON} -c "${script}")
endif()

# The tree moved after the install: zelvar.pc finds the prefix from its own
# folder, so it names the moved tree's plug-in (the one the CMake package
# named, now there) and headers, and docs/plugin.md's compiler line builds
# against those headers, not against another install's or the old place.
set(moved ${WORK_DIR}/moved)
file(RENAME ${prefix} ${moved})
file(GLOB_RECURSE pc_file ${moved}/*/zelvar.pc)
get_filename_component(pc_folder "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_folder}")

# in_moved_tree(PATH WHAT): fails unless PATH is a file of the moved tree.
function(in_moved_tree path what)
  file(REAL_PATH "${moved}" real_moved)
  file(REAL_PATH "${path}" real_path)
  string(FIND "${real_path}" "${real_moved}/" at)
  if(NOT EXISTS "${path}" OR NOT at EQUAL 0)
    message(FATAL_ERROR "${what} is ${path}, not a file in the moved tree ${moved}")
  endif()
endfunction()

run(pkg-config --variable=plugin zelvar)
string(STRIP "${out}" pc_plugin)
in_moved_tree("${pc_plugin}" "pkg-config's plug-in")
string(REPLACE "${prefix}/" "${moved}/" moved_plugin "${plugin}")
file(REAL_PATH "${pc_plugin}" real_pc_plugin)
file(REAL_PATH "${moved_plugin}" real_moved_plugin)
if(NOT real_pc_plugin STREQUAL real_moved_plugin)
  message(FATAL_ERROR "pkg-config names the plug-in ${pc_plugin}, the CMake package named ${plugin} before the move")
endif()

run(pkg-config --cflags zelvar)
separate_arguments(cflags UNIX_COMMAND "${out}")
run(${CC} -shared -fPIC -o ${WORK_DIR}/libmine.so ${SOURCE_DIR}/package/my_values.c ${cflags}
    -MD -MF ${WORK_DIR}/mine.d)
file(READ ${WORK_DIR}/mine.d dependencies)
string(REGEX MATCH "[^ \t\n\\]*zelvar/udf\\.h" udf "${dependencies}")
in_moved_tree("${udf}" "the zelvar/udf.h the compiler line took")

# The C interface's compiler line, against the moved tree: the host runs
# with the moved library, which finds the moved plug-in beside itself. Not
# in a cross build, whose CC makes programs for this machine.
if(TOOLCHAIN)
  return()
endif()
run(pkg-config --cflags --libs zelvar-hosting)
separate_arguments(flags UNIX_COMMAND "${out}")
run(pkg-config --variable=libdir zelvar-hosting)
string(STRIP "${out}" hosting_libdir)
in_moved_tree("${hosting_libdir}/libzelvar-hosting.so.0" "pkg-config's libzelvar-hosting.so.0")
if(SANITIZE)  # a checked build's library needs the checkers' run-time first
  list(APPEND flags -fsanitize=address,undefined)
endif()
run(${CC} -o ${WORK_DIR}/my_c_host ${SOURCE_DIR}/package/my_c_host.c ${flags} -Wl,-rpath,${hosting_libdir})
file(WRITE ${WORK_DIR}/params.ini "[Greeting]\nFunctionName = Greeting\nNTLibraryName = libmine.so\n")
run_in_elsewhere("Greeting: hello from outside\nGreeting: hello from outside\nGreeting: hello from outside\n"
                 ${WORK_DIR}/my_c_host ../params.ini)
