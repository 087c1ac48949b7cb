#include "check/stress/stress_run.h"

#include <optional>
#include <vector>

#include "check/stress/stress_judgement.h"
#include "check/stress/stress_measurement.h"
#include "check/stress/stress_wording.h"

namespace zelvar_host {

namespace {

// Says each line and counts the findings among them.
class Report {
 public:
  explicit Report(ChildChannel& channel) : channel_(channel) {}
  void Say(const StressLine& line) {
    if (!line.finding) return channel_.Say(line.label, line.text);
    channel_.Finding(line.label, line.text);
    ++findings_;
  }
  void Say(const std::vector<StressLine>& lines) {
    for (const StressLine& line : lines) Say(line);
  }
  int findings() const { return findings_; }

 private:
  ChildChannel& channel_;
  int findings_ = 0;
};

}  // namespace

// Each phase is measured, judged and said before the next begins. The
// threads' run can leave threads inside the function, with which the heap
// cannot be measured.
int StressParameter(ChildChannel& channel, const Plugin& plugin, const Parameter& parameter, const StressPlan& plan) {
  Report report(channel);
  channel.Enter(CheckStep::kStress);
  const StressPhases phases(plan.duration);
  LiveObject object(plugin, parameter);
  if (!object.created()) {
    report.Say(NoObjectLine());
    return report.findings();
  }
  const BaselineMeasurement baseline = MeasureBaseline(object, plan, phases);
  const BaselineJudgement judged = JudgeBaseline(baseline);
  report.Say(BaselineLines(baseline, judged));
  if (!judged.got_values) return report.findings();
  const RaceMeasurement race = MeasureRace(plugin, parameter, plan, phases, baseline);
  if (race.broken) {
    report.Say(RaceBreakLine(race));
    return report.findings();
  }
  report.Say(RaceLines(baseline, judged, race, JudgeRace(baseline, judged, race, plan), plan));
  const std::optional<HeapMeasurement> heap = MeasureHeap(object, plan, phases);
  report.Say(HeapLine(heap, JudgeHeap(heap)));
  return report.findings();
}

}  // namespace zelvar_host
