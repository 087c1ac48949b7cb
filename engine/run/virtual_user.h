// One virtual user of a run: the hosting library's user (an object per
// parameter), whose failures count into the user's statistics, and a
// latency sampler per parameter. Built and run on a thread of its own.
#ifndef ZELVAR_RUN_VIRTUAL_USER_H_
#define ZELVAR_RUN_VIRTUAL_USER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/parameter_stats.h"
#include "run/failure_log.h"
#include "run/latency_sampler.h"
#include "run/output.h"
#include "run/progress.h"
#include "run/run_counters.h"
#include "run/text_template.h"
#include "run/time_limit.h"
#include "zelvar/hosting/session.h"
#include "zelvar/hosting/user.h"

namespace zelvar_host {

class VirtualUser {
 public:
  // Creates the objects, naming each as set-up's step; with `engine_mode`
  // 2 the plug-in produces their first values now. std::runtime_error
  // when the plug-in creates none.
  VirtualUser(const std::shared_ptr<const Session>& session, int number, int32_t engine_mode, FailureLog& log);
  VirtualUser(const VirtualUser&) = delete;
  VirtualUser& operator=(const VirtualUser&) = delete;

  // Renders the template once per iteration into `output`, advancing every
  // object with UpdateValue(0) before each iteration after the first. Stops
  // early, after a whole iteration, when the run is asked to stop, its time
  // is up or the output fails. Offers the time it reads to `time` and to
  // `progress` (when not null).
  void Run(const TextTemplate& text, uint32_t iterations, TimeLimit& time, Progress* progress, Output& output,
           UserCounters& counters);

  const std::vector<ParameterStats>& stats() const { return stats_; }

 private:
  // Appends one iteration's text; returns the values it took.
  uint64_t Render(const TextTemplate& text, std::string& rendered);

  const int number_;
  std::vector<ParameterStats> stats_;
  RunFailures failures_;                  // counts into stats_
  std::vector<LatencySampler> samplers_;  // by parameter
  User user_;                             // declared last, so gone first
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_VIRTUAL_USER_H_
