// The lines check --stress says, from the measurements and the judgements
// on them: one line per figure or rule, in the order the phases run, each
// either a figure or a finding.
#ifndef ZELVAR_CHECK_STRESS_STRESS_WORDING_H_
#define ZELVAR_CHECK_STRESS_STRESS_WORDING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/stress/stress_judgement.h"
#include "check/stress/stress_options.h"
#include "check/stress/stress_record.h"

namespace zelvar_host {

struct StressLine {
  std::string_view label;  // a literal's
  std::string text;
  bool finding;  // a fault found in the function, rather than a figure
};

// The finding when the plug-in creates no object for the stress run at all.
StressLine NoObjectLine();

// One thread's figures; and where it got no value, a line that says the
// run goes no further.
std::vector<StressLine> BaselineLines(const BaselineMeasurement& baseline, const BaselineJudgement& judged);

// Why the threads' run has no figures: `race.broken` must be set.
StressLine RaceBreakLine(const RaceMeasurement& race);

// The threads' figures and findings. `race` must not be broken.
std::vector<StressLine> RaceLines(const BaselineMeasurement& baseline, const BaselineJudgement& judged,
                                  const RaceMeasurement& race, const RaceJudgement& verdicts, const StressPlan& plan);

StressLine HeapLine(const std::optional<HeapMeasurement>& heap, const HeapJudgement& judged);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_STRESS_STRESS_WORDING_H_
