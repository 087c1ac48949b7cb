# 32-bit Windows DLLs in the MSVC C++ ABI (clang, lld-link): member functions
# __thiscall, callbacks __cdecl. Checked statically only.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(ZELVAR_WINDOWS_TRIPLE i686-pc-windows-msvc)
set(ZELVAR_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/../windows/clang-msvc.cmake)
