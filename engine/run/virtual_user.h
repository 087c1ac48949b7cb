// One virtual user: a hosted object per parameter, each on its own copy of
// the parameter's section, and one context for them all, whose failures
// count into the user's statistics. Built and run on a thread of its own.
#ifndef ZELVAR_RUN_VIRTUAL_USER_H_
#define ZELVAR_RUN_VIRTUAL_USER_H_

#include <cstdint>
#include <deque>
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
#include "zelvar/hosting/hosted_object.h"
#include "zelvar/hosting/parameter_file.h"
#include "zelvar/hosting/plugin.h"

namespace zelvar_host {

class VirtualUser {
 public:
  // Creates the objects; with `engine_mode` 2 the plug-in produces their
  // first values now. std::runtime_error when the plug-in creates none.
  VirtualUser(const Plugin& plugin, const std::vector<Parameter>& parameters, int number, int32_t engine_mode,
              FailureLog& log);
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
  struct Slot {
    Slot(const Plugin& plugin, const Parameter& parameter, HostContext& context, uint64_t seed)
        : object(plugin, parameter, context), sampler(seed) {}
    HostedObject object;
    LatencySampler sampler;
  };

  // Appends one iteration's text; returns the values it took.
  uint64_t Render(const TextTemplate& text, std::string& rendered);

  const int number_;
  std::vector<ParameterStats> stats_;
  RunFailures failures_;  // counts into stats_
  HostContext context_;
  std::deque<Slot> slots_;  // a deque: objects keep their address; declared last, so gone first
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_VIRTUAL_USER_H_
