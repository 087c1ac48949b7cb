# Debian packages, made by CPack's DEB generator from the install
# components (scripts/package runs it):
#
#   zelvar          runtime: zelvar-host, the plug-in, the platform
#                   libraries, the man page and the shell completion
#   libzelvar-hosting0
#                   hosting: libzelvar-hosting.so.0, the C interface, with
#                   its symbols file
#   zelvar-dev      dev: headers, the static hosting library, the link
#                   for -lzelvar-hosting, the CMake and pkg-config
#                   packages, the examples
#   python3-zelvar  python: the Python package, for the Python it was
#                   built for
#   lua-zelvar      lua: the LuaJIT module and its wrk helper
#
# CPack rather than a debian/ folder because the install rules are already
# the one description of what goes where (`cmake --install` and the
# packages cannot drift apart) and the version is the project's own, with no
# second copy in a debian/changelog. dpkg-shlibdeps still computes the
# dependencies from the binaries.
#
# The version is PROJECT_VERSION as it is, a native package version: the
# packaging lives in the same tree as the code.
set(zelvar_deb_components runtime hosting dev lua)
if(TARGET zelvar_python)
  list(APPEND zelvar_deb_components python)
endif()

set(ZELVAR_PACKAGE_MAINTAINER "zelvar developers <zelvar-dev@zelvar.invalid>"
    CACHE STRING "The Maintainer of the Debian packages")
set(CPACK_PACKAGE_NAME zelvar)
set(CPACK_PACKAGE_VENDOR "The zelvar developers")
set(CPACK_PACKAGE_CONTACT "${ZELVAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${zelvar_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-in and platform libraries are no other package's: dpkg-shlibdeps
# finds them in the build tree and needs no dependency for them (zelvar's
# own packages name zelvar below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/plugin ${PROJECT_BINARY_DIR}/platform)
set(zelvar_same_version "zelvar (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME zelvar)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "parameter values from your own functions, for load tests
zelvar is a parameter-type plug-in: each parameter names a function that a
shared library of your own exports, and its value is the text that
function returns, made anew each occurrence, each iteration or once.

This package holds zelvar-host, which checks parameter files and the
functions they name and runs virtual users that render a template with
the parameters' values; the plug-in, libzelvar.so; and the platform
libraries it works through.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "zelvar-dev")

# The C interface is a public library, packaged as Debian's are: a
# package named for its soname, a symbols file giving each exported
# function (under its version node) with the version that brought it, so
# that a host built against it depends on the least version it needs, a
# shlibs file for the tools that read no symbols file, and dpkg's ldconfig
# trigger. It needs the zelvar package of its own version: it links the
# platform libraries of zelvar's private folder, and loads the plug-in
# from there, through interfaces that hold within one version only.
# zelvar's packages before 0.1.0 held the library: its files are taken over.
set(CPACK_DEBIAN_HOSTING_PACKAGE_NAME libzelvar-hosting0)
set(CPACK_DEBIAN_HOSTING_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_HOSTING_PACKAGE_DEPENDS "${zelvar_same_version}")
set(CPACK_DEBIAN_HOSTING_PACKAGE_BREAKS "zelvar (<< 0.1.0)")
set(CPACK_DEBIAN_HOSTING_PACKAGE_REPLACES "zelvar (<< 0.1.0)")
set(zelvar_hosting_control ${PROJECT_SOURCE_DIR}/packaging/deb/libzelvar-hosting0)
configure_file(${zelvar_hosting_control}/shlibs.in ${PROJECT_BINARY_DIR}/packaging/libzelvar-hosting0/shlibs @ONLY)
set(CPACK_DEBIAN_HOSTING_PACKAGE_CONTROL_EXTRA
    ${zelvar_hosting_control}/symbols ${PROJECT_BINARY_DIR}/packaging/libzelvar-hosting0/shlibs
    ${zelvar_hosting_control}/triggers)
# CPack would also call ldconfig from a postinst and a postrm of its own,
# which the trigger replaces: ZelvarPackageTriggers.cmake takes them out.
set(CPACK_ZELVAR_TRIGGER_PACKAGES libzelvar-hosting0)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ZelvarPackageTriggers.cmake)
set(CPACK_DEBIAN_HOSTING_DESCRIPTION "parameter values from your own functions, for load tests - C library
zelvar is a parameter-type plug-in: each parameter names a function that a
shared library of your own exports, and its value is the text that
function returns.

This package holds libzelvar-hosting.so.0, the C interface through which
a host in any language that calls C (through JNA, LuaJIT's FFI or a
Node-API addon, say) takes parameter values as zelvar-host does. Its
header and pkg-config file are in zelvar-dev.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME zelvar-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${zelvar_same_version}, libzelvar-hosting0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "parameter values from your own functions, for load tests - SDK
zelvar is a parameter-type plug-in: each parameter names a function that a
shared library of your own exports, and its value is the text that
function returns.

This package holds what value functions and hosts are built against: the
headers (zelvar/udf.h, zelvar/hosting.h), pkg-config files, the CMake
package (find_package(zelvar): zelvar::sdk, zelvar::hosting, the static
library that hosts the plug-in, and zelvar::hosting_c, the C interface)
and the examples.")

# The Lua module is a package of its own, named as Debian names Lua
# modules: not in libzelvar-hosting0, which holds the library alone so that
# the next soname's package can sit beside it, nor in zelvar-dev, which a
# wrk user who builds nothing need not install. It loads the library of its
# own version, by its soname, through LuaJIT's FFI.
set(CPACK_DEBIAN_LUA_PACKAGE_NAME lua-zelvar)
set(CPACK_DEBIAN_LUA_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_LUA_PACKAGE_DEPENDS "libzelvar-hosting0 (= ${PROJECT_VERSION}), luajit | libluajit-5.1-2")
set(CPACK_DEBIAN_LUA_PACKAGE_RECOMMENDS "wrk")
set(CPACK_DEBIAN_LUA_DESCRIPTION "parameter values from your own functions, for load tests - LuaJIT
zelvar is a parameter-type plug-in: each parameter names a function that a
shared library of your own exports, and its value is the text that
function returns.

This package holds the LuaJIT module zelvar, over libzelvar-hosting.so.0
through the FFI, and zelvar.wrk, which makes each thread of a wrk load
test one virtual user and each request one iteration.")

if(TARGET zelvar_python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zelvar)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(python ${ZELVAR_PYTHON_VERSION_MAJOR}.${ZELVAR_PYTHON_VERSION_MINOR})
  math(EXPR next_minor "${ZELVAR_PYTHON_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "${zelvar_same_version}, python3 (>= ${python}~), python3 (<< ${ZELVAR_PYTHON_VERSION_MAJOR}.${next_minor})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-locust")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/deb/python3-zelvar/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/python3-zelvar/prerm)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "parameter values from your own functions, for load tests - Python
zelvar is a parameter-type plug-in: each parameter names a function that a
shared library of your own exports, and its value is the text that
function returns.

This package holds the Python package zelvar, which hosts the plug-in in
Python, and zelvar.locust, which gives each Locust user its own
parameters, alone or in Locust's distributed mode.")
endif()

# Every package's copyright file and changelog, in its own doc folder. The
# changelog is made from the version and the date of the last commit (the
# build's date outside a git tree), so the same tree makes the same file.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                OUTPUT_VARIABLE zelvar_source_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT zelvar_source_date MATCHES "^[0-9]+$")
  string(TIMESTAMP zelvar_source_date "%s" UTC)
endif()
execute_process(COMMAND date -u -R -d @${zelvar_source_date}
                OUTPUT_VARIABLE zelvar_changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(component IN LISTS zelvar_deb_components)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(folder ${PROJECT_BINARY_DIR}/packaging/${package})
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/changelog
       "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * zelvar ${PROJECT_VERSION}.\n\n"
       " -- ${ZELVAR_PACKAGE_MAINTAINER}  ${zelvar_changelog_date}\n")
  execute_process(COMMAND gzip -9nf ${folder}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${folder}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/deb/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

include(CPack)
