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
# zelvar::sdk carries the include folder (<zelvar/udf.h>); zelvar::hosting
# is the hosting library (<zelvar/hosting/hosted_object.h>), static and
# position-independent, with settar's headers, and zelvar_PLUGIN the
# installed plug-in's path to load; zelvar::host is the installed
# zelvar-host, for running a library's own tests. zelvar::engine_base,
# zelvar::settar, zelvar::halvern32 and zelvar::platform_api are there for
# zelvar::hosting to link: nothing to name directly.
include(CMakePackageConfigHelpers)

set_target_properties(zelvar-host PROPERTIES EXPORT_NAME host)
set_target_properties(zelvar_hosting PROPERTIES EXPORT_NAME hosting)
set_target_properties(zelvar_base PROPERTIES EXPORT_NAME engine_base)
set_target_properties(zelvar_platform_api PROPERTIES EXPORT_NAME platform_api)

# The plug-in finds the platform libraries beside it, and they find each
# other, wherever the installed tree is moved.
set_target_properties(zelvar halvern32 quenby settar PROPERTIES INSTALL_RPATH "$ORIGIN")

# settar's headers, which the parameter-file header includes, in a folder
# of their own: the platform's other headers are not installed.
set(zelvar_platform_includedir ${CMAKE_INSTALL_INCLUDEDIR}/zelvar/platform)
target_include_directories(zelvar_platform_api INTERFACE $<INSTALL_INTERFACE:${zelvar_platform_includedir}>)

install(TARGETS zelvar quenby LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS zelvar-host zelvar_sdk zelvar_hosting zelvar_base settar halvern32 zelvar_platform_api
  EXPORT zelvarTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zelvar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/platform/include/settar.h ${PROJECT_SOURCE_DIR}/platform/include/settar_file.h
  DESTINATION ${zelvar_platform_includedir})

set(zelvar_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelvar)
install(EXPORT zelvarTargets NAMESPACE zelvar:: DESTINATION ${zelvar_package_dir})
set(ZELVAR_PLUGIN_FILE
  ${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}zelvar${CMAKE_SHARED_LIBRARY_SUFFIX})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zelvarConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zelvarConfig.cmake
  INSTALL_DESTINATION ${zelvar_package_dir}
  PATH_VARS ZELVAR_PLUGIN_FILE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zelvarConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zelvarConfig.cmake ${PROJECT_BINARY_DIR}/zelvarConfigVersion.cmake
  DESTINATION ${zelvar_package_dir})
