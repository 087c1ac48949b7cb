# zelvar_windows_runtime: what every DLL of the Windows build links instead
# of Microsoft's runtime libraries. The C runtime and kernel32 come from
# MinGW-w64's import libraries; the C++ runtime DLL's import library is made
# here from a .def file; the pieces of the static runtime are compiled from
# static_runtime.c; the few standard C++ headers the plug-in includes are in
# include/, since there is no C++ library in this build. Included by the
# top-level CMakeLists.txt when the toolchain file is for Windows.
set(_support ${CMAKE_CURRENT_LIST_DIR})
set(_mingw_lib /usr/${ZELVAR_MINGW_TRIPLE}/lib)
foreach(import IN ITEMS msvcrt kernel32)
  if(NOT EXISTS ${_mingw_lib}/lib${import}.a)
    message(FATAL_ERROR "${_mingw_lib}/lib${import}.a is missing: install mingw-w64")
  endif()
endforeach()

find_program(ZELVAR_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
  set(_machine i386)
  # -k: the 32-bit names carry their argument size (@8), the DLL's do not.
  set(_kill_at -k)
else()
  set(_machine i386:x86-64)
  set(_kill_at)
endif()

# vcruntime140.lib, and on 32-bit msvcrt_cxx.lib for the global operators
# new and delete, which MinGW-w64's 32-bit libmsvcrt.a does not import.
set(_import_libraries ${CMAKE_BINARY_DIR}/lib/vcruntime140.lib)
string(REGEX MATCH "^[^-]+" _arch ${ZELVAR_WINDOWS_TRIPLE})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/vcruntime140.lib
  COMMAND ${ZELVAR_DLLTOOL} -m ${_machine} ${_kill_at} -d ${_support}/vcruntime140-${_arch}.def
          -l ${CMAKE_BINARY_DIR}/lib/vcruntime140.lib
  DEPENDS ${_support}/vcruntime140-${_arch}.def
  VERBATIM)
if(_arch STREQUAL "i686")
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/msvcrt_cxx.lib
    COMMAND ${ZELVAR_DLLTOOL} -m ${_machine} -d ${_support}/msvcrt-cxx-i686.def
            -l ${CMAKE_BINARY_DIR}/lib/msvcrt_cxx.lib
    DEPENDS ${_support}/msvcrt-cxx-i686.def
    VERBATIM)
  list(APPEND _import_libraries ${CMAKE_BINARY_DIR}/lib/msvcrt_cxx.lib)
endif()
add_custom_target(zelvar_windows_import_libraries DEPENDS ${_import_libraries})

add_library(zelvar_static_runtime STATIC ${_support}/static_runtime.c)
zelvar_warnings(zelvar_static_runtime)

add_library(zelvar_windows_runtime INTERFACE)
add_dependencies(zelvar_windows_runtime zelvar_windows_import_libraries)
target_compile_options(zelvar_windows_runtime INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fms-extensions -fexceptions -fcxx-exceptions>)
target_include_directories(zelvar_windows_runtime SYSTEM INTERFACE ${_support}/include)
target_link_libraries(zelvar_windows_runtime INTERFACE
  zelvar_static_runtime ${_import_libraries} ${_mingw_lib}/libmsvcrt.a ${_mingw_lib}/libkernel32.a)
target_link_options(zelvar_windows_runtime INTERFACE LINKER:/nodefaultlib)
# MinGW-w64's import objects carry no mark of safe exception handlers, so a
# 32-bit image that links them cannot have a table of them; Windows then
# accepts any handler inside the image, as it does for older DLLs.
if(_arch STREQUAL "i686")
  target_link_options(zelvar_windows_runtime INTERFACE LINKER:/safeseh:no)
endif()
