# Installation and the CMake package. Included after the targets exist.
#
# `cmake --install` puts the plug-in, the platform libraries and zelvar-host
# in place, with the headers, and a package for value-function authors and
# for hosts:
#
#   find_package(zelvar CONFIG REQUIRED)
#   add_library(my_values SHARED my_values.c)
#   target_link_libraries(my_values PRIVATE zelvar::sdk)
#
#   add_executable(my_host my_host.cpp)
#   target_link_libraries(my_host PRIVATE zelvar::hosting)
#
#   add_executable(c_host c_host.c)
#   target_link_libraries(c_host PRIVATE zelvar::hosting_c)
#
# zelvar::sdk carries the include folder (<zelvar/udf.h>); zelvar::hosting
# is the hosting library (<zelvar/hosting/hosted_object.h>), static and
# position-independent, and zelvar_PLUGIN the installed plug-in's path to
# load; zelvar::hosting_c is libzelvar-hosting.so.0, the C interface
# (<zelvar/hosting.h>), in the library folder itself, since hosts of any
# language link it by name (it exports its C functions only); zelvar::host
# is the installed
# zelvar-host, for running a library's own tests. zelvar::engine_base,
# zelvar::settar, zelvar::halvern32 and zelvar::platform_api are there for
# zelvar::hosting to link: nothing to name directly.
include(CMakePackageConfigHelpers)

set_target_properties(zelvar-host PROPERTIES EXPORT_NAME host)
set_target_properties(zelvar_hosting PROPERTIES EXPORT_NAME hosting)
set_target_properties(zelvar_base PROPERTIES EXPORT_NAME engine_base)
set_target_properties(zelvar_platform_api PROPERTIES EXPORT_NAME platform_api)

# Five parts, one per Debian package: runtime (zelvar-host, the plug-in,
# the platform libraries), hosting (libzelvar-hosting.so.0, the C
# interface), dev (headers, the static hosting library, the CMake and
# pkg-config packages, the examples), python (python/) and lua (lua/: the
# LuaJIT module over the C interface and its wrk helper).
#
# The plug-in and the platform libraries go to their own folder (see
# ZELVAR_INSTALL_PRIVATE_LIBDIR), where they find each other wherever the
# installed tree is moved.
set_target_properties(zelvar halvern32 quenby settar PROPERTIES INSTALL_RPATH "$ORIGIN")

# The platform's headers are not installed: no installed header includes
# them, and a host reaches settar and halvern32 only through the hosting
# library.
# A host linked with the installed hosting library needs settar and
# halvern32 from the private folder when it runs, wherever it is installed
# itself: the run path comes with the library.
target_link_options(zelvar_hosting INTERFACE
  $<INSTALL_INTERFACE:LINKER:-rpath,$<INSTALL_PREFIX>/${ZELVAR_INSTALL_PRIVATE_LIBDIR}>)

install(TARGETS zelvar quenby LIBRARY DESTINATION ${ZELVAR_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
# The C interface's library and its soname link are a part of their own
# (the package libzelvar-hosting0, named for its soname), the link for
# -lzelvar-hosting goes with the headers.
install(TARGETS zelvar_hosting_c EXPORT zelvarTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT hosting NAMELINK_COMPONENT dev)
install(TARGETS zelvar-host zelvar_sdk zelvar_hosting zelvar_base settar halvern32 zelvar_platform_api
  EXPORT zelvarTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${ZELVAR_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# `cmake --install --strip`, as the packages are made, strips the programs
# and shared libraries; the static libraries lose their debugging
# information too, as Debian's -dev packages' do: a tenth of the size.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  foreach(archive $<TARGET_FILE_NAME:zelvar_hosting> $<TARGET_FILE_NAME:zelvar_base>)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug --enable-deterministic-archives
                            \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/\${archive}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()" COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zelvar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(zelvar_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelvar)
install(EXPORT zelvarTargets NAMESPACE zelvar:: DESTINATION ${zelvar_package_dir} COMPONENT dev)
set(ZELVAR_PLUGIN_FILE
  ${ZELVAR_INSTALL_PRIVATE_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}zelvar${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zelvarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zelvarConfig.cmake
  INSTALL_DESTINATION ${zelvar_package_dir}
  PATH_VARS ZELVAR_PLUGIN_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zelvarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelvarConfig.cmake ${PROJECT_BINARY_DIR}/zelvarConfigVersion.cmake
  DESTINATION ${zelvar_package_dir} COMPONENT dev)

# pkg-config's view of the SDK, for value functions built without CMake:
#   cc -shared -fPIC -o libmine.so mine.c $(pkg-config --cflags zelvar)
# `pkg-config --variable=plugin zelvar` names the installed plug-in. The
# prefix is found from the file's own folder (${pcfiledir}), as the CMake
# package finds it, so that a tree moved after `cmake --install --prefix`
# still names its own headers and plug-in. Under /usr, where the packages
# put it and nothing is moved, it names /usr itself: pkg-config leaves out
# -I/usr/include only when it is written so, not as
# /usr/lib/<arch>/pkgconfig/../../../include. Folders given as absolute
# paths belong to no prefix; the file then names the prefix as installed.
set(zelvar_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(zelvar_pc_prefix_code "set(ZELVAR_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")")
if(NOT IS_ABSOLUTE "${zelvar_pc_dir}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}"
   AND NOT IS_ABSOLUTE "${ZELVAR_INSTALL_PRIVATE_LIBDIR}")
  file(RELATIVE_PATH zelvar_pc_to_prefix /prefix/${zelvar_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" zelvar_pc_to_prefix "${zelvar_pc_to_prefix}")
  set(zelvar_pc_prefix_code "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    ${zelvar_pc_prefix_code}
  else()
    set(ZELVAR_PC_PREFIX [=[\${pcfiledir}/${zelvar_pc_to_prefix}]=])
  endif()")
endif()
# zelvar-hosting.pc is the C interface's, for hosts built without CMake:
#   cc host.c $(pkg-config --cflags --libs zelvar-hosting)
set(ZELVAR_PC_PREFIX "@ZELVAR_PC_PREFIX@")
foreach(pc IN ITEMS zelvar zelvar-hosting)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc.in @ONLY)
  install(CODE "${zelvar_pc_prefix_code}
    configure_file(${PROJECT_BINARY_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)"
    COMPONENT dev)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${zelvar_pc_dir} COMPONENT dev)
endforeach()

# The manual, where zelvar-host(1) points to it, laid out as in the source
# tree so that its links between files hold.
file(GLOB zelvar_manual ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/ARCHITECTURE.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${zelvar_manual} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT runtime)

# The examples, for value-function authors to start from: the sources, the
# parameter file and template, the Locust example, the JVM host through the
# C interface. Their build rules here
# are the build tree's; a user's own are one compiler line or find_package.
install(FILES ${PROJECT_SOURCE_DIR}/examples/values.c ${PROJECT_SOURCE_DIR}/examples/coupon.cpp
              ${PROJECT_SOURCE_DIR}/examples/params.ini ${PROJECT_SOURCE_DIR}/examples/request.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvar-dev/examples COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/locust/locustfile.py ${PROJECT_SOURCE_DIR}/examples/locust/shop.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvar-dev/examples/locust COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/wrk/orders.lua ${PROJECT_SOURCE_DIR}/examples/wrk/server.py
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvar-dev/examples/wrk COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/java/Zelvar.java
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvar-dev/examples/java COMPONENT dev)

# The Lua module, where LuaJIT looks for modules of Lua 5.1 (under /usr,
# /usr/share/lua/5.1/, on its default path). It is plain Lua over the C
# interface's soname: nothing to build.
install(FILES ${PROJECT_SOURCE_DIR}/lua/zelvar.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/lua/5.1 COMPONENT lua)
install(FILES ${PROJECT_SOURCE_DIR}/lua/zelvar/wrk.lua DESTINATION ${CMAKE_INSTALL_DATADIR}/lua/5.1/zelvar
  COMPONENT lua)
