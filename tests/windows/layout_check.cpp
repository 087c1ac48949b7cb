// What a Windows host compiled with Microsoft's compiler relies on, checked
// while this file compiles for the target. On 32-bit it is compiled with
// __stdcall as the default convention, as a host built with /Gz would be:
// every convention the host needs must then be spelled out by the headers.
#include <stddef.h>

#include "zelvar/entry.h"
#include "zelvar/paramext.h"
#include "zelvar/udf.h"

namespace {

template <typename A, typename B>
constexpr bool kSame = false;
template <typename A>
constexpr bool kSame<A, A> = true;

}  // namespace

#if defined(_M_IX86)
// Every field of the record and the context is 4 bytes wide.
static_assert(sizeof(void*) == 4);
static_assert(offsetof(ParamHostRecord, param_id) == 0);
static_assert(offsetof(ParamHostRecord, reserved2) == 4);
static_assert(offsetof(ParamHostRecord, section) == 8);
static_assert(offsetof(ParamHostRecord, reserved4) == 12);
static_assert(offsetof(ParamHostRecord, reserved7) == 24);
static_assert(offsetof(ParamHostRecord, context) == 28);
static_assert(sizeof(ParamHostRecord) == 32);
#  define ZELVAR_CHECK_THISCALL __thiscall
#elif defined(_M_X64)
static_assert(sizeof(void*) == 8);
static_assert(offsetof(ParamHostRecord, param_id) == 0);
static_assert(offsetof(ParamHostRecord, section) == 8);
static_assert(offsetof(ParamHostRecord, context) == 32);
#  define ZELVAR_CHECK_THISCALL
#else
#  error "a Windows target of x86 or x86-64 is expected"
#endif
static_assert(offsetof(ParamHostContext, engine_mode) == 12);
static_assert(offsetof(ParamHostContext, report_error) == 16);

// The host calls back, and the plug-in calls value functions, with the
// caller removing the arguments.
static_assert(kSame<ReportErrorFn, int(__cdecl*)(int32_t, int32_t, int32_t, const char*, const char*)>);
static_assert(kSame<UserValueFunction, const char*(__cdecl*)(intptr_t, intptr_t)>);

// The entry points, as a host declares them from the header and as it binds
// them by name.
static_assert(kSame<decltype(&NewUserDefinedFunction), NewUserDefinedFunctionFn>);
static_assert(kSame<NewUserDefinedFunctionFn, CParamExt*(__cdecl*)(ParamHostRecord*, const char*)>);
static_assert(kSame<decltype(&DeleteUserDefinedFunction), void(__cdecl*)(CParamExt*)>);
static_assert(kSame<decltype(&UserDefinedFunctionPPInit), int32_t(__cdecl*)(void)>);
static_assert(kSame<decltype(&UserDefinedFunctionPPTerminate), void(__cdecl*)(void)>);
static_assert(kSame<decltype(&GetUserDefinedFunctionAttribKeyList), const char*(__cdecl*)(void)>);

// The operations take the object in ECX on 32-bit (__thiscall).
static_assert(kSame<decltype(&CParamExt::GetParamId), int32_t (ZELVAR_CHECK_THISCALL CParamExt::*)()>);
static_assert(kSame<decltype(&CParamExt::SetAttrib),
                    int32_t (ZELVAR_CHECK_THISCALL CParamExt::*)(const char*, const char*, intptr_t)>);
static_assert(
    kSame<decltype(&CParamExt::GetAttrib), const char* (ZELVAR_CHECK_THISCALL CParamExt::*)(const char*, int32_t*)>);
static_assert(
    kSame<decltype(&CParamExt::GetValue), int32_t (ZELVAR_CHECK_THISCALL CParamExt::*)(const char**, int32_t*)>);
static_assert(kSame<decltype(&CParamExt::UpdateValue), int32_t (ZELVAR_CHECK_THISCALL CParamExt::*)(int32_t)>);
