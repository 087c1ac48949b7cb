#include "stress_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "heap_usage.h"
#include "latency_histogram.h"
#include "settar.h"
#include "text_format.h"
#include "value_shape.h"
#include "zelvar/attributes.h"

namespace zelvar_host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBaselineValues = 10000;
constexpr size_t kBaselineBytes = size_t{8} << 20;
// Fewer values than this and one thread's lack of repeats says nothing.
constexpr size_t kUniqueSample = 100;
// Values kept from all threads together, for duplicates and the pattern:
// enough for a racy counter to show, bounded for a fast function.
constexpr size_t kSampledValues = size_t{1} << 18;
constexpr size_t kSampledBytes = size_t{32} << 20;
constexpr size_t kExamples = 3;
// Shown to 60 bytes; kept to one more, so that the cut shows.
constexpr size_t kExampleBytes = 61;
// std::regex matches by recursion, a level or more per byte: longer values
// could exhaust the stack.
constexpr size_t kPatternBytes = 4096;
constexpr uint64_t kMemoryWarmUp = 1000;
constexpr uint64_t kMemoryCalls = 100000;
// Heap growth counts only above both: a one-off buffer or a lazily grown
// table the function sets up once stays below 64 KiB, and any block leaked
// per call costs at least 16 bytes of heap, far above one byte a call.
constexpr uint64_t kHeapNoiseBytes = 64 * 1024;
constexpr uint64_t kHeapNoiseBytesPerCall = 1;
// N threads that make fewer than half of N times one thread's calls (and
// at least fewer than kScalingFloor times), and spend at least
// kWaitingShare of their time blocked, are queueing for each other. The
// blocked share keeps a function that is merely short of processors (more
// threads than cores, a busy machine) from being blamed; the margin of two
// absorbs some of the noise in one thread's rate.
constexpr double kScalingFloor = 1.5;
constexpr double kWaitingShare = 0.5;
// And the median or the slowest calls (p99) must take a quarter of N times
// longer (at least kSlowerCalls times): behind a lock calls wait for the
// N - 1 others (an unfair lock lets one thread through again and again, so
// the median may not move, but the calls left waiting do), while threads
// that block elsewhere (in the allocator, with hundreds of threads) or
// sleep in every call without a lock leave them about as they were.
constexpr double kSlowerCalls = 1.5;

uint64_t Nanoseconds(Clock::duration duration) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

std::string Count(uint64_t count) { return std::to_string(count); }

std::string Rate(double per_second) {
  char text[32];
  if (per_second >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f M ", per_second / 1e6);
  } else if (per_second >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f k ", per_second / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f ", per_second);
  }
  return std::string(text) + "calls/s";
}

std::string Times(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f×", ratio);
  return text;
}

// Failures are the plug-in's to report; GetValue's result counts them here.
int ZELVAR_CDECL IgnoreFailure(int32_t, int32_t, int32_t, const char*, const char*) { return 0; }

struct Call {
  enum class Kind { kValue, kNull, kFailed };
  Kind kind;
  std::string_view text;  // kValue: valid until the next call
  uint64_t nanoseconds;
};

// A parameter object in live mode whose every GetValue calls the function,
// whatever policy the file gives the parameter: the check is of the
// function, not of the policy.
class LiveObject {
 public:
  LiveObject(const Plugin& plugin, const Parameter& parameter) : section_(CopySection(parameter)) {
    configsection_set_attrib(section_.get(), ZELVAR_KEY_GENERATE_NEW_VAL, ZELVAR_POLICY_EACH_OCCURRENCE);
    context_.engine_mode = ZELVAR_ENGINE_MODE_LIVE;
    context_.report_error = &IgnoreFailure;
    record_.param_id = parameter.id;
    record_.section = section_.get();
    record_.context = &context_;
    object_ = ObjectPtr(plugin.Create(&record_, parameter.type.c_str()), ObjectDeleter(&plugin));
  }

  bool created() const { return object_ != nullptr; }

  Call Next() {
    const char* text = nullptr;
    int32_t length = 0;
    const Clock::time_point start = Clock::now();
    const int32_t result = object_->GetValue(&text, &length);
    const uint64_t took = Nanoseconds(Clock::now() - start);
    if (result != UDF_OK) return {Call::Kind::kFailed, {}, took};
    if (text == nullptr) return {Call::Kind::kNull, {}, took};
    return {Call::Kind::kValue, {text, static_cast<size_t>(length)}, took};
  }

 private:
  // Declared so that the object goes before the record and section it reads.
  SectionCopy section_;
  ParamHostContext context_{};
  ParamHostRecord record_{};
  ObjectPtr object_;
};

struct Tally {
  uint64_t calls = 0;
  uint64_t nulls = 0;
  uint64_t failures = 0;
  LatencyHistogram latency;

  void Count(const Call& call) {
    ++calls;
    if (call.kind == Call::Kind::kNull) ++nulls;
    if (call.kind == Call::Kind::kFailed) ++failures;
    latency.Record(call.nanoseconds);
  }
  void Merge(const Tally& other) {
    calls += other.calls;
    nulls += other.nulls;
    failures += other.failures;
    latency.Merge(other.latency);
  }
};

// The calling thread's time on a processor and waiting in a run queue, from
// the kernel's scheduler statistics; none where the kernel keeps none. The
// rest of its time it was blocked: asleep, or waiting for a lock.
std::optional<uint64_t> ThreadScheduledNanoseconds() {
  std::ifstream file("/proc/thread-self/schedstat");
  uint64_t running = 0;
  uint64_t queued = 0;
  if (!(file >> running >> queued)) return std::nullopt;
  return running + queued;
}

// Up to kExamples different values: three copies of one say less.
void AddExample(std::vector<std::string>& examples, std::string_view value) {
  value = value.substr(0, kExampleBytes);
  if (examples.size() < kExamples && std::find(examples.begin(), examples.end(), value) == examples.end()) {
    examples.emplace_back(value);
  }
}

// The first values, up to a count and a total size, so that a function of
// huge values cannot exhaust the memory.
class Sample {
 public:
  Sample(size_t count, size_t bytes) : count_(count), bytes_(bytes) {}
  void Keep(std::string_view value) {
    if (values_.size() >= count_ || value.size() > bytes_) return;
    bytes_ -= value.size();
    values_.emplace_back(value);
  }
  const std::vector<std::string>& values() const { return values_; }

 private:
  size_t count_;
  size_t bytes_;
  std::vector<std::string> values_;
};

struct Baseline {
  Tally tally;
  ValueShape shape;
  Sample sample{kBaselineValues, kBaselineBytes};
  bool unique = false;
  double rate = 0;  // calls a second
};

// One thread's calls for a fifth of the duration: long enough for a steady
// rate to compare the threads with. The first kBaselineValues values are
// kept, to tell whether they repeat.
Baseline RunBaseline(LiveObject& object, std::chrono::nanoseconds duration) {
  Baseline baseline;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + duration / 5;
  do {
    const Call call = object.Next();
    baseline.tally.Count(call);
    if (call.kind != Call::Kind::kValue) continue;
    baseline.shape.Learn(call.text);
    baseline.sample.Keep(call.text);
  } while (Clock::now() < end);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  baseline.rate = static_cast<double>(baseline.tally.calls) / seconds;
  std::vector<std::string_view> sorted(baseline.sample.values().begin(), baseline.sample.values().end());
  std::sort(sorted.begin(), sorted.end());
  baseline.unique =
      sorted.size() >= kUniqueSample && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  return baseline;
}

// One thread of the concurrent phase and what it saw.
struct Worker {
  Worker(size_t sample_values, size_t sample_bytes) : sample(sample_values, sample_bytes) {}

  Tally tally;
  uint64_t misfits = 0;
  std::vector<std::string> misfit_examples;
  Sample sample;
  std::optional<uint64_t> waited;  // nanoseconds blocked
  uint64_t active = 0;             // nanoseconds from the start to its last call's end
  bool created = false;
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
};

// What the threads share. Held by each thread as well as by the run, so
// that a thread stuck in the function, which the run gives up on, never
// comes back to state that is gone: the plug-in and the parameter live as
// long as the child, the rest lives here.
struct Race {
  const Plugin& plugin;
  const Parameter& parameter;
  ValueShape shape;
  uint64_t baseline_calls;
  size_t threads;
  size_t sample_values;  // per thread
  size_t sample_bytes;
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Worker>> workers;
};

void RunWorker(Race& race, Worker& worker) {
  {
    LiveObject object(race.plugin, race.parameter);
    worker.created = object.created();
    worker.ready.store(true);
    while (!race.go.load()) std::this_thread::yield();
    const std::optional<uint64_t> scheduled_before = ThreadScheduledNanoseconds();
    const Clock::time_point start = Clock::now();
    while (worker.created && !race.stop.load(std::memory_order_relaxed)) {
      const Call call = object.Next();
      worker.tally.Count(call);
      if (call.kind != Call::Kind::kValue) continue;
      if (!race.shape.Fits(call.text, race.baseline_calls + worker.tally.calls * race.threads)) {
        ++worker.misfits;
        AddExample(worker.misfit_examples, call.text);
      }
      worker.sample.Keep(call.text);
    }
    worker.active = Nanoseconds(Clock::now() - start);
    const std::optional<uint64_t> scheduled_after = ThreadScheduledNanoseconds();
    if (scheduled_before && scheduled_after) {
      const uint64_t scheduled = *scheduled_after - *scheduled_before;
      worker.waited = worker.active > scheduled ? worker.active - scheduled : 0;
    }
  }
  worker.done.store(true);
}

// Waits until every worker has set `flag`, or the deadline; how many have not.
size_t WaitFor(std::vector<std::unique_ptr<Worker>>& workers, std::atomic<bool> Worker::*flag,
               Clock::time_point deadline) {
  for (;;) {
    const auto behind = static_cast<size_t>(std::count_if(
        workers.begin(), workers.end(), [&](const std::unique_ptr<Worker>& worker) { return !((*worker).*flag); }));
    if (behind == 0 || Clock::now() >= deadline) return behind;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Examples(const std::vector<std::string>& examples) {
  std::string text;
  for (const std::string& example : examples) text += (text.empty() ? "" : ", ") + QuoteValue(example, kExampleBytes - 1);
  return text;
}

// Says each line and counts the findings among them.
class Report {
 public:
  explicit Report(ChildChannel& channel) : channel_(channel) {}
  void Say(std::string_view label, const std::string& text) { channel_.Say(label, text); }
  void Find(std::string_view label, const std::string& text) {
    channel_.Finding(label, text);
    ++findings_;
  }
  int findings() const { return findings_; }

 private:
  ChildChannel& channel_;
  int findings_ = 0;
};

void DescribeBaseline(Report& report, const Baseline& baseline) {
  const Tally& tally = baseline.tally;
  std::string text = Count(tally.calls) + " calls on one thread, " + Rate(baseline.rate) + "; values " +
                     baseline.shape.Describe() + "; " +
                     (baseline.unique                          ? "all different"
                      : baseline.sample.values().size() < kUniqueSample ? "too few to tell whether they repeat"
                                                               : "some repeat");
  if (tally.failures != 0) text += "; " + Count(tally.failures) + " failed";
  if (tally.nulls != 0) text += "; " + Count(tally.nulls) + " without a value";
  report.Say("baseline", text);
}

// A count that one thread did not have: a fault of concurrency.
void DescribeMisses(Report& report, std::string_view label, const char* what, uint64_t count, uint64_t calls,
                    uint64_t baseline_count, uint64_t baseline_calls) {
  const std::string text =
      Count(count) + " of " + Count(calls) + " calls " + what + " (one thread: " + Count(baseline_count) + " of " +
      Count(baseline_calls) + ")";
  if (count != 0 && baseline_count == 0) {
    report.Find(label, text + ": the function " + what + " only when called concurrently");
  } else {
    report.Say(label, text);
  }
}

// Extra occurrences of a value among `values`, and one of them.
std::pair<uint64_t, std::string_view> Duplicates(std::vector<std::string_view> values) {
  std::sort(values.begin(), values.end());
  uint64_t count = 0;
  std::string_view example;
  for (size_t index = 1; index < values.size(); ++index) {
    if (values[index] != values[index - 1]) continue;
    if (count++ == 0) example = values[index];
  }
  return {count, example};
}

void DescribeDuplicates(Report& report, const Baseline& baseline, const std::vector<std::string_view>& sample,
                        bool unique, size_t threads) {
  if (!unique && !baseline.unique) {
    return report.Say("duplicates", "not judged: one thread's values repeat, or were too few (--unique NAME says "
                                    "they must not)");
  }
  std::vector<std::string_view> values = sample;
  if (unique) values.insert(values.end(), baseline.sample.values().begin(), baseline.sample.values().end());
  const auto [count, example] = Duplicates(values);
  const std::string among = " among " + Count(values.size()) + " values";
  if (count == 0) return report.Say("duplicates", "none" + among);
  const std::string text = Count(count) + " duplicates" + among + " from " + (unique ? "one thread and then " : "") +
                           std::to_string(threads) + " threads (e.g. " + QuoteValue(example, kExampleBytes - 1) + ")";
  if (unique && !baseline.unique) return report.Find("duplicates", text + ", though they must be unique (--unique)");
  report.Find("duplicates", text + ", though one thread gave unique values: a counter shared without "
                                   "synchronisation?");
}

void DescribePattern(Report& report, const std::string& pattern, const Baseline& baseline,
                     const std::vector<std::string_view>& sample) {
  const std::regex expression(pattern);
  uint64_t checked = 0;
  uint64_t failing = 0;
  uint64_t too_long = 0;
  std::vector<std::string> examples;
  const auto check = [&](std::string_view value) {
    if (value.size() > kPatternBytes) return static_cast<void>(++too_long);
    ++checked;
    if (std::regex_match(value.begin(), value.end(), expression)) return;
    ++failing;
    AddExample(examples, value);
  };
  for (const std::string& value : baseline.sample.values()) check(value);
  for (const std::string_view value : sample) check(value);
  const std::string against = "/" + pattern + "/";
  const std::string unchecked =
      too_long == 0 ? "" : " (" + Count(too_long) + " longer than " + Count(kPatternBytes) + " bytes not checked)";
  if (failing == 0) return report.Say("pattern", "all " + Count(checked) + " values match " + against + unchecked);
  report.Find("pattern", Count(failing) + " of " + Count(checked) + " values do not match " + against + ", e.g. " +
                             Examples(examples) + unchecked);
}

// A function whose threads spend their time blocked and gain little from
// each other serialises on something: a global lock around the work.
void DescribeThroughput(Report& report, const Baseline& baseline, const Tally& tally, double seconds,
                        const std::vector<std::unique_ptr<Worker>>& workers) {
  const double rate = static_cast<double>(tally.calls) / seconds;
  const double ratio = rate / baseline.rate;
  std::string text = Rate(rate) + " on " + std::to_string(workers.size()) + " threads, " + Times(ratio) +
                     " one thread's " + Rate(baseline.rate);
  uint64_t waited = 0;
  uint64_t active = 0;
  for (const auto& worker : workers) {
    if (!worker->waited) return report.Say("throughput", text);  // no scheduler figures to judge by
    waited += *worker->waited;
    active += worker->active;
  }
  const double waiting = active == 0 ? 0 : static_cast<double>(waited) / static_cast<double>(active);
  char share[16];
  std::snprintf(share, sizeof share, "%.0f%%", waiting * 100);
  text += "; the threads were blocked " + std::string(share) + " of the time";
  // One thread's rate is also taken from its median call, which a busy
  // moment during the baseline hardly moves: both must say the threads do
  // not scale.
  const double median = static_cast<double>(std::max<uint64_t>(1, baseline.tally.latency.Quantile(0.5)));
  const double median_rate = 1e9 / median;
  const double floor = std::max(kScalingFloor, static_cast<double>(workers.size()) / 2);
  const double slowdown = std::max(kSlowerCalls, static_cast<double>(workers.size()) / 4);
  const auto slower_at = [&](double q) {
    return static_cast<double>(tally.latency.Quantile(q)) >=
           slowdown * static_cast<double>(baseline.tally.latency.Quantile(q));
  };
  const bool slower = slower_at(0.5) || slower_at(0.99);
  if (ratio < floor && rate / median_rate < floor && waiting >= kWaitingShare && slower) {
    return report.Find("throughput", text + ": the calls wait for each other: a lock held across the work?");
  }
  report.Say("throughput", text);
}

void DescribeLatency(Report& report, const Tally& tally, const Tally& baseline) {
  const auto figures = [](const LatencyHistogram& latency) {
    return "p50 " + FormatNanoseconds(latency.Quantile(0.5)) + ", p99 " + FormatNanoseconds(latency.Quantile(0.99)) +
           ", max " + FormatNanoseconds(latency.max());
  };
  report.Say("latency", figures(tally.latency) + " (one thread: " + figures(baseline.latency) + ")");
}

// Returns false when threads never came back: the process cannot go on to
// measure anything else with them inside the function.
bool RunConcurrently(Report& report, const Plugin& plugin, const Parameter& parameter, const StressPlan& plan,
                     const Baseline& baseline) {
  // Built in braces: Race is an aggregate, which not every compiler yet
  // builds from make_shared's parentheses.
  const std::shared_ptr<Race> race(new Race{plugin, parameter, baseline.shape, baseline.tally.calls, plan.threads,
                                            kSampledValues / plan.threads, kSampledBytes / plan.threads,
                                            {false}, {false}, {}});
  std::vector<std::unique_ptr<Worker>>& workers = race->workers;
  const auto grace = std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), plan.duration / 2);
  const std::string threads = std::to_string(plan.threads) + " threads";
  try {
    for (uint32_t index = 0; index < plan.threads; ++index) {
      Worker& worker = *workers.emplace_back(std::make_unique<Worker>(race->sample_values, race->sample_bytes));
      // Detached: a thread stuck in the function must not keep the check
      // from reporting it; the child's end takes it down.
      std::thread([race, &worker] { RunWorker(*race, worker); }).detach();
    }
  } catch (const std::system_error& error) {
    workers.pop_back();  // its thread did not start
    race->stop.store(true);
    race->go.store(true);
    WaitFor(workers, &Worker::done, Clock::now() + grace);
    report.Find("stress", "not run: only " + Count(workers.size()) + " of " + threads + " could be started (" +
                              error.what() + "); give fewer --threads");
    return false;
  }
  if (const size_t stuck = WaitFor(workers, &Worker::ready, Clock::now() + grace); stuck != 0) {
    report.Find("stress", Count(stuck) + " of " + threads + " did not come back from creating their object within " +
                              FormatNanoseconds(Nanoseconds(grace)) + ": the function hangs under load?");
    return false;
  }
  if (std::any_of(workers.begin(), workers.end(), [](const auto& worker) { return !worker->created; })) {
    report.Find("stress", "the plug-in created no object on some of " + threads);
    return false;
  }
  const Clock::time_point start = Clock::now();
  race->go.store(true);
  std::this_thread::sleep_for(plan.duration);
  race->stop.store(true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (const size_t stuck = WaitFor(workers, &Worker::done, Clock::now() + grace); stuck != 0) {
    report.Find("stress", Count(stuck) + " of " + threads + " were still inside the function " +
                              FormatNanoseconds(Nanoseconds(grace)) +
                              " after the run ended: it hangs or deadlocks under load?");
    return false;
  }

  Tally tally;
  uint64_t misfits = 0;
  std::vector<std::string> examples;
  std::vector<std::string_view> sample;
  for (const auto& worker : workers) {
    tally.Merge(worker->tally);
    misfits += worker->misfits;
    for (const std::string& example : worker->misfit_examples) AddExample(examples, example);
    sample.insert(sample.end(), worker->sample.values().begin(), worker->sample.values().end());
  }
  const uint64_t values = tally.calls - tally.failures - tally.nulls;
  report.Say("threads", threads + ", each with its own object, for " + FormatNanoseconds(Nanoseconds(plan.duration)) +
                            ": " + Count(tally.calls) + " calls");
  if (misfits != 0) {
    report.Find("shape", Count(misfits) + " of " + Count(values) + " values do not fit one thread's shape (" +
                             baseline.shape.Describe() + "), e.g. " + Examples(examples) +
                             ": a buffer shared between threads?");
  } else {
    report.Say("shape", "all " + Count(values) + " values fit one thread's shape");
  }
  DescribeDuplicates(report, baseline, sample, plan.unique, plan.threads);
  if (plan.pattern) DescribePattern(report, *plan.pattern, baseline, sample);
  DescribeThroughput(report, baseline, tally, seconds, workers);
  DescribeLatency(report, tally, baseline.tally);
  DescribeMisses(report, "failures", "failed", tally.failures, tally.calls, baseline.tally.failures,
                 baseline.tally.calls);
  DescribeMisses(report, "no value", "gave no value", tally.nulls, tally.calls, baseline.tally.nulls,
                 baseline.tally.calls);
  return true;
}

// The heap the function keeps, on one thread after a warm-up. The plug-in
// frees every copy it makes, so growth is the function's.
void MeasureMemory(Report& report, LiveObject& object, std::chrono::nanoseconds duration) {
  if (!HeapBytesInUse()) {
    return report.Say("memory", "not measured: this build's heap keeps no count of the bytes in use (a sanitizer "
                                "replaces malloc)");
  }
  const Clock::time_point warm = Clock::now() + duration / 10;
  for (uint64_t call = 0; call < kMemoryWarmUp && Clock::now() < warm; ++call) object.Next();
  const uint64_t before = *HeapBytesInUse();
  const Clock::time_point end = Clock::now() + duration;
  uint64_t calls = 0;
  while (calls < kMemoryCalls && Clock::now() < end) {
    object.Next();
    ++calls;
  }
  const uint64_t after = *HeapBytesInUse();
  const uint64_t growth = after > before ? after - before : 0;
  const std::string over = " over " + Count(calls) + " calls";
  if (growth >= kHeapNoiseBytes && growth >= kHeapNoiseBytesPerCall * calls) {
    return report.Find("memory", Count(growth / calls) + " bytes per call still in use" + over + " (" +
                                     Count(growth) + " bytes): a leak in the function?");
  }
  std::string text = "no growth above the noise floor" + over + " (" + Count(growth) + " bytes)";
  if (calls < kMemoryCalls) text += "; fewer than " + Count(kMemoryCalls) + " calls fit in the duration";
  report.Say("memory", text);
}

}  // namespace

int StressParameter(ChildChannel& channel, const Plugin& plugin, const Parameter& parameter, const StressPlan& plan) {
  Report report(channel);
  channel.Enter(CheckStep::kStress);
  LiveObject object(plugin, parameter);
  if (!object.created()) {
    report.Find("stress", "not run: the plug-in created no object in live mode");
    return report.findings();
  }
  const Baseline baseline = RunBaseline(object, plan.duration);
  DescribeBaseline(report, baseline);
  if (baseline.tally.calls == baseline.tally.failures + baseline.tally.nulls) {
    report.Say("stress", "not run further: one thread got no value to compare with");
    return report.findings();
  }
  if (RunConcurrently(report, plugin, parameter, plan, baseline)) MeasureMemory(report, object, plan.duration);
  return report.findings();
}

}  // namespace zelvar_host
