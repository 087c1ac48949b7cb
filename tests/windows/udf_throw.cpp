// A value function that throws, built in the MSVC C++ ABI like the plug-in,
// so that the exception unwinds from this DLL into the plug-in's handler.
// The build has no C++ library, so the exception is a class of its own.
#include "zelvar/udf.h"

namespace {

struct NoValueToday {
  const char* reason;
};

}  // namespace

ZELVAR_UDF const char* ZELVAR_CDECL Throw(intptr_t, intptr_t) { throw NoValueToday{"no value today"}; }
