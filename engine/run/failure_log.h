// The host's report_error for runs. The plug-in passes no user data, so the
// virtual user, its iteration and its statistics come from the scope that
// the calling thread made current; the parameter is found by its id.
//
// Every failure is counted exactly, but a parameter that fails on every
// call must not flood the terminal: its first failure is printed in full,
// with its cause in words, and later ones at most once a second per
// parameter, as a count of those not yet shown.
#ifndef ZELVAR_RUN_FAILURE_LOG_H_
#define ZELVAR_RUN_FAILURE_LOG_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/console.h"
#include "hosting/parameter_file.h"
#include "report/parameter_stats.h"
#include "zelvar/host.h"

namespace zelvar_host {

// What has been printed of each parameter's failures, shared by the users.
class FailureLog {
 public:
  FailureLog(const std::vector<Parameter>& parameters, Console& console);

  // Prints the failure if it is the parameter's first, else a count of the
  // unshown ones when a second has passed since the last line.
  void Report(size_t parameter, int user, uint32_t iteration, int32_t message_id, int32_t error_code,
              const char* function_name, const char* library_path);
  // Failures reported so far, of every parameter: a snapshot while the
  // users run.
  uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

 private:
  struct alignas(64) Entry {
    std::atomic<bool> shown{false};
    std::atomic<uint64_t> unshown{0};
    std::atomic<int64_t> last_line{0};  // steady clock, nanoseconds
  };

  const std::vector<Parameter>& parameters_;
  Console& console_;
  std::unique_ptr<Entry[]> entries_;
  std::atomic<uint64_t> total_{0};  // shared, but failures are rare next to values
};

struct ReportScope {
  int user;
  uint32_t iteration;  // 0 while the user's objects are created
  const std::vector<Parameter>* parameters;
  std::vector<ParameterStats>* stats;  // indexed like `parameters`
  FailureLog* log;
};

// Makes a scope current on the calling thread for its lifetime.
class ActiveReportScope {
 public:
  explicit ActiveReportScope(ReportScope& scope);
  ~ActiveReportScope();
  ActiveReportScope(const ActiveReportScope&) = delete;
  ActiveReportScope& operator=(const ActiveReportScope&) = delete;

 private:
  ReportScope* previous_;
};

// Counts the failure for the current scope's user and hands it to the log.
// The run goes on.
int ZELVAR_CDECL ReportRunFailure(int32_t message_id, int32_t error_code, int32_t param_id,
                                  const char* function_name, const char* library_path);

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_FAILURE_LOG_H_
