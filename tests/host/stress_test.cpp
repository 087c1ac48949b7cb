// zelvar-host check --stress, end to end: each fixture function has one
// fault that shows only under load, and check finds it and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_runner.h"

namespace zelvar_test {
namespace {

using ::testing::HasSubstr;

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer malloc is replaced, so the Leak case, which depends on heap figures, is
// skipped. GCC defines __SANITIZE_ADDRESS__, and Clang is asked through __has_feature.
constexpr bool kHeapReplaced = true;
#elif defined(__has_feature)
constexpr bool kHeapReplaced = __has_feature(address_sanitizer);
#else
// Without either macro, a normal heap is assumed.
constexpr bool kHeapReplaced = false;
#endif

// Every section uses the stress fixture library; only the function name changes between cases.
std::string Section(const std::string& name, const std::string& function) {
  return "[" + name + "]\nFunctionName = " + function + "\nNTLibraryName = " + ZELVAR_FIXTURE_STRESS + "\n";
}

// Short runs: the faults show within a fraction of a second on 4 threads.
const std::vector<std::string> kShortStress = {"--stress", "--duration", "200ms", "--threads", "4"};

// Writes the parameters, then appends the short stress options and any extra arguments after
// "check params.ini".
HostResult Stress(const Scratch& scratch, const std::string& parameters, std::vector<std::string> more = {}) {
  scratch.Write("params.ini", parameters);
  std::vector<std::string> args = {"check", "params.ini"};
  args.insert(args.end(), kShortStress.begin(), kShortStress.end());
  args.insert(args.end(), more.begin(), more.end());
  return RunHost(args, scratch.path());
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search restarts one byte past each match, so overlapping occurrences are counted too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct FaultCase {
  const char* function;
  // The start of the line that reports the fault; empty for none. A fault
  // that ends the process is reported by the parent, without "finding: ".
  std::string finding;
  // Only Leak sets this, which is what makes the heap skip above apply to it.
  bool needs_heap_figures = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.function; }

class StressFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StressFaultTest, FindsTheFaultAndOnlyIt) {
  const FaultCase& c = GetParam();
  if (c.needs_heap_figures && kHeapReplaced) GTEST_SKIP() << "AddressSanitizer replaces malloc: no heap figures";
  const Scratch scratch;
  const HostResult result = Stress(scratch, Section("P", c.function));
  // An empty finding marks a function with no fault; such a run must exit 0 and report zero
  // findings.
  const bool clean = c.finding.empty();
  EXPECT_EQ(result.exit_code, clean ? 0 : 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("  value     \"")) << "the usual check comes first";
  EXPECT_THAT(result.out, HasSubstr(clean ? "; 0 with findings under stress\n" : "; 1 with findings under stress\n"));
  if (!clean) EXPECT_THAT(result.out, HasSubstr("\n  " + c.finding)) << result.out;
  // Findings the child reports carry "finding: ". A crash or exit is reported by the parent
  // without it, so for those cases "finding: " must not appear at all.
  const bool said_by_child = c.finding.find("finding: ") != std::string::npos;
  EXPECT_EQ(Occurrences(result.out, "finding: "), said_by_child ? 1u : 0u) << result.out;
  // The "stress" summary line is checked only when the child lived to print it.
  if (clean || said_by_child) {
    EXPECT_THAT(result.out, HasSubstr(clean ? "  stress    no finding\n" : "  stress    1 finding\n")) << result.out;
  }
}

// Good is the control case: a correct function under the same load must produce no finding.
INSTANTIATE_TEST_SUITE_P(
    Check, StressFaultTest,
    ::testing::Values(
        FaultCase{"Good", ""},
        FaultCase{"SharedBuffer", "shape     finding: "},
        FaultCase{"RacyCounter", "duplicates finding: "},
        FaultCase{"Leak", "memory    finding: ", true},
        FaultCase{"Locked", "throughput finding: "},
        FaultCase{"HangsUnderLoad", "stress    finding: "},
        FaultCase{"CrashesUnderLoad", "stress    the value function crashed with signal 11 (Segmentation fault)\n"},
        FaultCase{"ExitsUnderLoad", "stress    the process exited with status 3 while under stress\n"},
        FaultCase{"NullUnderLoad", "no value  finding: "}),
    [](const auto& info) { return std::string(info.param.function); });

}  // namespace
}  // namespace zelvar_test
