#include "check/stress/stress_run.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <re2/re2.h>

#include "hosting/forked_copy.h"
#include "check/stress/heap_usage.h"
#include "base/latency_histogram.h"
#include "settar.h"
#include "check/stress/stress_options.h"
#include "base/user_text.h"
#include "check/stress/value_shape.h"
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
constexpr uint64_t kMemoryWarmUp = 1000;
constexpr uint64_t kMemoryCalls = 100000;
// Heap growth counts only above both: a one-off buffer or a lazily grown
// table the function sets up once stays below 64 KiB, and any block leaked
// per call costs at least 16 bytes of heap, far above one byte a call.
constexpr uint64_t kHeapNoiseBytes = 64 * 1024;
constexpr uint64_t kHeapNoiseBytesPerCall = 1;
// N threads that make fewer than half of N times one thread's calls (and
// at least fewer than kScalingFloor times) do not scale; the margin of two
// absorbs some of the noise in one thread's rate. Not scaling alone says
// nothing on a machine with fewer cores than threads, or a busy one.
constexpr double kScalingFloor = 1.5;
// What does is the time the threads spend blocked, asleep rather than
// running or waiting for a processor, a call beyond what one thread's calls
// spend (a function that sleeps in every call sleeps as long on N
// threads), counted in one thread's calls. Behind a lock a call waits for
// up to N - 1 others; on a busy machine the threads spend much of that
// waiting for a processor instead, and a lock of a microsecond or more on
// 4 threads still blocks them half a call or more a call (correct
// functions: none, a few hundredths at most). A quarter of a call is
// found; and at least a tenth of N - 1 calls, so that hundreds of threads,
// which on few cores queue for any lock the allocator takes whenever its
// holder is preempted, blame nothing that a few would not.
constexpr double kBlockedCalls = 0.25;
constexpr double kBlockedPerOtherThread = 0.1;
// Only the part of it the threads spend asleep counts: waiting for a lock
// (or a timer), where a thread waiting inside the kernel (for the memory
// map a growing heap takes, for a disk) is the kernel's doing, as with a
// function that leaks. Which it is, is seen by looking at up to this many
// threads' states every millisecond while they run.
constexpr size_t kLookedAtThreads = 8;
constexpr auto kLookInterval = std::chrono::milliseconds(1);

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
    LeaveIfForkedCopy();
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

// Where the calling thread's time went from its construction to Stop(), on
// the same thread, by the kernel's scheduler statistics; none where the
// kernel keeps none. The time on a processor is the thread's CPU clock,
// which the kernel brings up to date when read: the statistics' own figure
// lags by up to a scheduler tick.
class ThreadClock {
 public:
  struct Split {
    uint64_t queued;   // nanoseconds ready to run, waiting for a processor
    uint64_t blocked;  // nanoseconds asleep: waiting for a lock, a timer, a reply
  };

  ThreadClock() : start_(Read()) {}

  // The time neither on a processor nor queued for one was blocked, if the
  // thread went to sleep at all: wall time a thread that never slept seems
  // to have lost is the hypervisor's (a virtual processor taken away).
  std::optional<Split> Stop() const {
    const std::optional<Reading> end = Read();
    if (!start_ || !end) return std::nullopt;
    const uint64_t elapsed = Nanoseconds(end->at - start_->at);
    const uint64_t queued = std::min(elapsed, end->queued - start_->queued);
    const uint64_t accounted = queued + (end->running - start_->running);
    const bool slept = end->sleeps != start_->sleeps;
    return Split{queued, slept && accounted < elapsed ? elapsed - accounted : 0};
  }

 private:
  struct Reading {
    Clock::time_point at;
    uint64_t running;
    uint64_t queued;
    uint64_t sleeps;  // voluntary context switches
  };

  static std::optional<Reading> Read() {
    std::ifstream file("/proc/thread-self/schedstat");
    uint64_t running = 0;
    uint64_t queued = 0;
    timespec cpu{};
    rusage usage{};
    if (!(file >> running >> queued) || clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) != 0 ||
        getrusage(RUSAGE_THREAD, &usage) != 0) {
      return std::nullopt;
    }
    return Reading{Clock::now(), static_cast<uint64_t>(cpu.tv_sec) * 1000000000u + static_cast<uint64_t>(cpu.tv_nsec),
                   queued, static_cast<uint64_t>(usage.ru_nvcsw)};
  }

  std::optional<Reading> start_;
};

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
  double rate = 0;  // calls a second on a processor of its own
  std::optional<ThreadClock::Split> time;
};

// One thread's calls for a fifth of the duration: long enough for a steady
// rate to compare the threads with. The rate leaves out the time the thread
// waited for a processor, so that a busy moment during the short baseline
// does not make the threads seem to scale. The first kBaselineValues values
// are kept, to tell whether they repeat.
Baseline RunBaseline(LiveObject& object, std::chrono::nanoseconds duration) {
  Baseline baseline;
  const ThreadClock clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + duration / 5;
  do {
    const Call call = object.Next();
    baseline.tally.Count(call);
    if (call.kind != Call::Kind::kValue) continue;
    baseline.shape.Learn(call.text);
    baseline.sample.Keep(call.text);
  } while (Clock::now() < end);
  const uint64_t elapsed = Nanoseconds(Clock::now() - start);
  baseline.time = clock.Stop();
  // Time spent waiting for a processor is left out of one thread's rate,
  // but never more than half of it: a reading that says the thread hardly
  // ran at all (an emulator's, or one taken from another thread) would
  // make the rate absurd and every function look as if it did not scale.
  const uint64_t queued = baseline.time ? std::min(baseline.time->queued, elapsed / 2) : 0;
  baseline.rate = static_cast<double>(baseline.tally.calls) * 1e9 / static_cast<double>(elapsed - queued);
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
  std::optional<ThreadClock::Split> time;
  std::atomic<pid_t> id{0};  // the kernel's, for its state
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
  worker.id.store(gettid());
  {
    LiveObject object(race.plugin, race.parameter);
    worker.created = object.created();
    worker.ready.store(true);
    while (!race.go.load()) std::this_thread::yield();
    const ThreadClock clock;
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
    worker.time = clock.Stop();
  }
  worker.done.store(true);
}

// How often the threads were seen blocked, by the kind of wait.
struct Sleepers {
  uint64_t asleep = 0;     // state S: a lock, a timer, a reply
  uint64_t in_kernel = 0;  // state D: the kernel's own locks, a disk
};

// Looks at the threads' states until `end`, kLookedAtThreads of them each
// time in turn.
Sleepers LookAtThreads(const std::vector<std::unique_ptr<Worker>>& workers, Clock::time_point end) {
  Sleepers sleepers;
  size_t next = 0;
  while (Clock::now() < end) {
    for (size_t looked = 0; looked < std::min(kLookedAtThreads, workers.size()); ++looked) {
      std::ifstream file("/proc/self/task/" + std::to_string(workers[next++ % workers.size()]->id.load()) + "/stat");
      std::string stat;
      std::getline(file, stat);
      const size_t name_end = stat.rfind(')');  // the name may hold spaces and parentheses
      const char state = name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
      sleepers.asleep += state == 'S';
      sleepers.in_kernel += state == 'D';
    }
    std::this_thread::sleep_until(std::min(end, Clock::now() + kLookInterval));
  }
  return sleepers;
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
  for (const std::string& example : examples) {
    text += (text.empty() ? "" : ", ") + QuoteValue(example, kExampleBytes - 1);
  }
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
  const std::unique_ptr<re2::RE2> expression = CompileValuePattern(pattern);  // checked with the options
  uint64_t failing = 0;
  std::vector<std::string> examples;
  const auto check = [&](std::string_view value) {
    if (re2::RE2::FullMatch(re2::StringPiece(value.data(), value.size()), *expression)) return;
    ++failing;
    AddExample(examples, value);
  };
  for (const std::string& value : baseline.sample.values()) check(value);
  for (const std::string_view value : sample) check(value);
  const std::string checked = Count(baseline.sample.values().size() + sample.size());
  const std::string against = "/" + pattern + "/";
  if (failing == 0) return report.Say("pattern", "all " + checked + " values match " + against);
  report.Find("pattern",
              Count(failing) + " of " + checked + " values do not match " + against + ", e.g. " + Examples(examples));
}

// A function whose threads gain little from each other and block in their
// calls, as one thread does not, serialises on something: a global lock
// around the work.
void DescribeThroughput(Report& report, const Baseline& baseline, const Tally& tally, double seconds,
                        const std::vector<std::unique_ptr<Worker>>& workers, const Sleepers& sleepers) {
  const double rate = static_cast<double>(tally.calls) / seconds;
  const double ratio = rate / baseline.rate;
  const double threads = static_cast<double>(workers.size());
  std::string text = Rate(rate) + " on " + std::to_string(workers.size()) + " threads, " + Times(ratio) +
                     " one thread's " + Rate(baseline.rate);
  uint64_t blocked = 0;
  for (const auto& worker : workers) {
    if (!worker->time || !baseline.time) {
      return report.Say("throughput", text + "; not judged: the kernel keeps no scheduler statistics");
    }
    blocked += worker->time->blocked;
  }
  const double per_call = static_cast<double>(blocked) / static_cast<double>(std::max<uint64_t>(1, tally.calls));
  const double one_per_call =
      static_cast<double>(baseline.time->blocked) / static_cast<double>(baseline.tally.calls);
  text += "; blocked " + FormatNanoseconds(static_cast<uint64_t>(per_call)) + " a call (one thread: " +
          FormatNanoseconds(static_cast<uint64_t>(one_per_call)) + ")";
  const uint64_t seen = sleepers.asleep + sleepers.in_kernel;
  const double asleep = seen == 0 ? 1 : static_cast<double>(sleepers.asleep) / static_cast<double>(seen);
  if (asleep < 1) text += ", " + std::to_string(std::lround((1 - asleep) * 100)) + "% of it inside the kernel";
  const double calls_blocked = (per_call * asleep - one_per_call) * baseline.rate / 1e9;
  const bool scales = ratio >= std::max(kScalingFloor, threads / 2);
  if (!scales && calls_blocked >= std::max(kBlockedCalls, kBlockedPerOtherThread * (threads - 1))) {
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
  const Sleepers sleepers = LookAtThreads(workers, start + plan.duration);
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
  DescribeThroughput(report, baseline, tally, seconds, workers, sleepers);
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
