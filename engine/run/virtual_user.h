// One virtual user: its own copy of every parameter's section, a record and
// an object per parameter, and one context for them all. Built and run on
// a thread of its own.
#ifndef ZELVAR_RUN_VIRTUAL_USER_H_
#define ZELVAR_RUN_VIRTUAL_USER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "run/latency_sampler.h"
#include "base/duration.h"
#include "run/output.h"
#include "hosting/parameter_file.h"
#include "report/parameter_stats.h"
#include "hosting/plugin.h"
#include "run/progress.h"
#include "hosting/process_guard.h"
#include "run/failure_log.h"
#include "run/text_template.h"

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
  // Declared so that the object goes before the record and section it uses.
  struct Slot {
    explicit Slot(uint64_t seed) : sampler(seed) {}
    SectionCopy section;
    ParamHostRecord record{};
    ObjectPtr object;
    LatencySampler sampler;
  };

  // Appends one iteration's text; returns the values it took.
  uint64_t Render(const TextTemplate& text, std::string& rendered, Generation& generation);

  const std::vector<Parameter>& parameters_;
  ParamHostContext context_{};
  std::vector<ParameterStats> stats_;
  ReportScope scope_;
  std::deque<Slot> slots_;  // a deque: records keep their address
};

}  // namespace zelvar_host

#endif  // ZELVAR_RUN_VIRTUAL_USER_H_
