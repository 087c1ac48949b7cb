/* The two pieces of Microsoft's static C++ runtime that a DLL in the MSVC
 * ABI needs and that no system DLL provides; every DLL of the Windows build
 * links this file instead of that runtime. */

/* type_info's table of virtual functions. Every type descriptor that the
 * compiler emits for throwing and catching points at it. Its one entry is
 * type_info's deleting destructor, which runs only when a program destroys
 * a type_info object; the descriptors here are static data, never destroyed,
 * so the entry stays empty. */
const void* const type_info_vftable[1] __asm__("??_7type_info@@6B@") = {0};

__declspec(dllimport) int __stdcall DisableThreadLibraryCalls(void* module);

/* The DLL's entry routine. Nothing here needs to hear of threads starting
 * or ending, so the loader is told not to call it for them. There is no
 * static initialisation to run: the DLLs of this build have none. */
int __stdcall _DllMainCRTStartup(void* module, unsigned long reason, void* reserved) {
  (void)reserved;
  enum { kProcessAttach = 1 };
  if (reason == kProcessAttach) DisableThreadLibraryCalls(module);
  return 1;
}
