// What check --stress is asked to do: how hard and how long to drive each
// parameter, and what the user says its values must be where the
// heuristics cannot know it.
#ifndef ZELVAR_CHECK_STRESS_STRESS_OPTIONS_H_
#define ZELVAR_CHECK_STRESS_STRESS_OPTIONS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace zelvar_host {

struct StressOptions {
  bool enabled = false;
  uint32_t threads = 2;
  std::chrono::nanoseconds duration = std::chrono::seconds(5);
  uint64_t min_calls = 0;                       // each phase goes on until it has made this many calls
  std::set<std::string> unique;                 // parameter names whose values must never repeat
  std::map<std::string, std::string> patterns;  // parameter name to the regular expression every value matches
};

// What check --stress does with one parameter: the options as they apply
// to it.
struct StressPlan {
  uint32_t threads;
  std::chrono::nanoseconds duration;
  // Each phase goes on past its share of the duration until it has made
  // this many calls (the threads together in theirs), so that a slow or
  // busy machine still gives the judgements enough to go on.
  uint64_t min_calls;
  bool unique;                         // the values must never repeat
  std::optional<std::string> pattern;  // every value must match it, whole
};

// The phases of one parameter's stress run and the time each may take for
// a duration: the run keeps to them, and StressBudget adds them up.
struct StressPhases {
  explicit StressPhases(std::chrono::nanoseconds duration);

  std::chrono::nanoseconds baseline;  // one thread's calls
  // For the threads to create their objects, and as long again for them to
  // come back from their last call once the run ends.
  std::chrono::nanoseconds grace;
  std::chrono::nanoseconds race;     // the threads' calls
  std::chrono::nanoseconds warm_up;  // one thread's calls before the heap is read
  std::chrono::nanoseconds memory;   // at most, the calls whose heap is counted
};

// The most threads --threads takes: a thousand virtual users' worth.
inline constexpr uint32_t kMaxStressThreads = 1000;
// The most calls --min-calls asks of a phase: a hundred million.
inline constexpr uint64_t kMaxStressMinCalls = 100000000;

// The thread count when none is given: the machine's cores, at least two,
// since one thread cannot show what concurrency does.
uint32_t DefaultStressThreads();

// The time one parameter's stress may take at most, by the limits each
// phase keeps: the child's timeout must leave this much.
std::chrono::nanoseconds StressBudget(std::chrono::nanoseconds duration);

// A --pattern's expression as every value is held to it: by RE2, whose
// automaton matches in time linear in the value's length whatever the
// expression, so that no pattern can hang the check by backtracking; as
// Latin-1, so that each byte of a value is one character (a value is any
// bytes, not always UTF-8) and `.` matches any one byte, a newline too.
// Not ok() where RE2 cannot take the expression (a backreference, a
// lookaround), with its reason in error().
std::unique_ptr<re2::RE2> CompileValuePattern(const std::string& expression);

// Takes the --pattern texts (NAME=REGEX) into `options`, checking each
// one's form and its expression's syntax; InputError naming the first that
// is wrong. The names are checked once the file is read: CheckStressNames.
void AddStressPatterns(StressOptions& options, const std::vector<std::string>& texts);

// InputError naming the first --unique or --pattern parameter that the file
// does not have.
void CheckStressNames(const StressOptions& options, const std::vector<std::string>& parameter_names);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_OPTIONS_H_
