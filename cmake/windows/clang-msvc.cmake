# Shared by the Windows toolchain files, which set ZELVAR_WINDOWS_TRIPLE and
# ZELVAR_MINGW_TRIPLE first. Builds DLLs in the MSVC C++ ABI with clang and
# lld-link, without any Microsoft SDK: the DLLs import only what every
# Windows (and Wine) provides, through import libraries made from MinGW-w64's
# and from the .def files beside this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZELVAR_WINDOWS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZELVAR_WINDOWS_TRIPLE})
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
# There is no C runtime to link a test program against, so the compiler
# checks stop at an object.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The import libraries are named explicitly by the project.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
