# 64-bit Windows DLLs in the MSVC C++ ABI (clang, lld-link); tested under Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZELVAR_WINDOWS_TRIPLE x86_64-pc-windows-msvc)
set(ZELVAR_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/../windows/clang-msvc.cmake)
