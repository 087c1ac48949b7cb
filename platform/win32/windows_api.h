// The few Win32 and C runtime (msvcrt.dll) functions that the Windows
// editions of the platform libraries use. The build has no SDK headers, so
// they are declared here as the system DLLs export them.
#ifndef ZELVAR_PLATFORM_WIN32_WINDOWS_API_H_
#define ZELVAR_PLATFORM_WIN32_WINDOWS_API_H_

#include <stddef.h>

extern "C" {

__declspec(dllimport) void* __stdcall LoadLibraryA(const char* path);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) unsigned long __stdcall GetFileAttributesA(const char* path);

constexpr unsigned long kInvalidFileAttributes = 0xFFFFFFFFul;
constexpr unsigned long kFileAttributeDirectory = 0x10ul;

void* __cdecl malloc(size_t size);
void __cdecl free(void* block);
char* __cdecl _strdup(const char* text);
int __cdecl _stricmp(const char* a, const char* b);
int __cdecl _strnicmp(const char* a, const char* b, size_t count);
int __cdecl strcmp(const char* a, const char* b);
int __cdecl strncmp(const char* a, const char* b, size_t count);
size_t __cdecl strlen(const char* text);
void* __cdecl memcpy(void* destination, const void* source, size_t count);

}  // extern "C"

#endif  // ZELVAR_PLATFORM_WIN32_WINDOWS_API_H_
