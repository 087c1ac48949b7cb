// A recording stand-in for the platform libraries. An executable that
// compiles recorded_platform.cpp in defines every function the plug-in
// imports; the plug-in, loaded later, binds to these, and each forwards to
// the real library after writing down the call. Recording is off until a
// test starts it, so the test's own set-up is left out.
#ifndef ZELVAR_TESTS_SUPPORT_RECORDED_PLATFORM_H_
#define ZELVAR_TESTS_SUPPORT_RECORDED_PLATFORM_H_

#include <optional>
#include <string>
#include <vector>

namespace zelvar_test {

// Calls are written as `name(arguments)`, texts as they were passed, "null"
// for a null text. A library handle is written as the path it was loaded
// from; one that no os_load_library of the recording handed out (and that
// has not been unloaded) as "a library that did not load". String
// comparisons are not recorded: no rule orders them.
void StartRecording();
std::vector<std::string> StopRecording();

// While set, the net-path builder does not build: it fills the received
// pointer with kForcedNetPath and answers `status`.
inline constexpr char kForcedNetPath[] = "/forced/net/path";
void ForceNetPathStatus(std::optional<int> status);

}  // namespace zelvar_test

#endif  // ZELVAR_TESTS_SUPPORT_RECORDED_PLATFORM_H_
