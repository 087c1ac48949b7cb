#include "check/stress/stress_measurement.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

#include "check/stress/heap_usage.h"
#include "check/stress/stress_judgement.h"
#include "hosting/forked_copy.h"

namespace zelvar_host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBaselineValues = 10000;
constexpr size_t kBaselineBytes = size_t{8} << 20;
// Values kept from all threads together, for duplicates and the pattern:
// enough for a racy counter to show, bounded for a fast function.
constexpr size_t kSampledValues = size_t{1} << 18;
constexpr size_t kSampledBytes = size_t{32} << 20;
// Which part of the threads' blocked time is spent asleep is seen by
// looking at up to this many threads' states every millisecond while they
// run.
constexpr size_t kLookedAtThreads = 8;
constexpr auto kLookInterval = std::chrono::milliseconds(1);

uint64_t Nanoseconds(Clock::duration duration) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
}

// Where the calling thread's time went from its construction to Stop(), on
// the same thread, by the kernel's scheduler statistics; none where the
// kernel keeps none. The time on a processor is the thread's CPU clock,
// which the kernel brings up to date when read: the statistics' own figure
// lags by up to a scheduler tick.
class ThreadClock {
 public:
  ThreadClock() : start_(Read()) {}

  // The time neither on a processor nor queued for one was blocked, if the
  // thread went to sleep at all: wall time a thread that never slept seems
  // to have lost is the hypervisor's (a virtual processor taken away).
  std::optional<ThreadTime> Stop() const {
    const std::optional<Reading> end = Read();
    if (!start_ || !end) return std::nullopt;
    const uint64_t elapsed = Nanoseconds(end->at - start_->at);
    const uint64_t queued = std::min(elapsed, end->queued - start_->queued);
    const uint64_t accounted = queued + (end->running - start_->running);
    const bool slept = end->sleeps != start_->sleeps;
    return ThreadTime{queued, slept && accounted < elapsed ? elapsed - accounted : 0};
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
  std::vector<std::string>& values() { return values_; }

 private:
  size_t count_;
  size_t bytes_;
  std::vector<std::string> values_;
};

// One thread of the race and what it saw.
struct Worker {
  Worker(size_t sample_values, size_t sample_bytes) : sample(sample_values, sample_bytes) {}

  Tally tally;
  std::atomic<uint64_t> calls{0};  // tally.calls, for the run to read while the thread goes on
  uint64_t misfits = 0;
  std::vector<std::string> misfit_examples;
  Sample sample;
  std::optional<ThreadTime> time;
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
  std::vector<std::unique_ptr<Worker>> workers{};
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
      worker.calls.store(worker.tally.calls, std::memory_order_relaxed);
      if (call.kind != Call::Kind::kText) continue;
      if (OutsideShape(race.shape, call.text, race.baseline_calls, worker.tally.calls, race.threads)) {
        ++worker.misfits;
        AddExample(worker.misfit_examples, call.text);
      }
      worker.sample.Keep(call.text);
    }
    worker.time = clock.Stop();
  }
  worker.done.store(true);
}

uint64_t CallsSoFar(const std::vector<std::unique_ptr<Worker>>& workers) {
  uint64_t calls = 0;
  for (const auto& worker : workers) calls += worker->calls.load(std::memory_order_relaxed);
  return calls;
}

// Looks at the threads' states, kLookedAtThreads of them each time in turn,
// until `end` and until they have made `min_calls` calls together; but no
// longer than a `grace` in which they made none, so that threads stuck in
// the function are still found stuck.
Sleepers LookAtThreads(const std::vector<std::unique_ptr<Worker>>& workers, Clock::time_point end, uint64_t min_calls,
                       Clock::duration grace) {
  Sleepers sleepers;
  size_t next = 0;
  uint64_t calls = 0;
  Clock::time_point progress = Clock::now();
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (const uint64_t made = CallsSoFar(workers); made != calls) {
      calls = made;
      progress = now;
    }
    if (now >= end && (calls >= min_calls || now - progress >= grace)) return sleepers;
    for (size_t looked = 0; looked < std::min(kLookedAtThreads, workers.size()); ++looked) {
      std::ifstream file("/proc/self/task/" + std::to_string(workers[next++ % workers.size()]->id.load()) + "/stat");
      std::string stat;
      std::getline(file, stat);
      const size_t name_end = stat.rfind(')');  // the name may hold spaces and parentheses
      const char state = name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
      sleepers.asleep += state == 'S';
      sleepers.in_kernel += state == 'D';
    }
    std::this_thread::sleep_until(now >= end ? now + kLookInterval : std::min(end, now + kLookInterval));
  }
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

// Starts a thread for each worker, all waiting for `go`; the break when the
// system cannot start them all, after the ones it started have ended.
std::optional<RaceBreak> StartWorkers(const std::shared_ptr<Race>& race, const StressPhases& phases) {
  std::vector<std::unique_ptr<Worker>>& workers = race->workers;
  try {
    for (size_t index = 0; index < race->threads; ++index) {
      Worker& worker = *workers.emplace_back(std::make_unique<Worker>(race->sample_values, race->sample_bytes));
      // Detached: a thread stuck in the function must not keep the check
      // from reporting it; the child's end takes it down.
      std::thread([race, &worker] { RunWorker(*race, worker); }).detach();
    }
  } catch (const std::system_error& error) {
    workers.pop_back();  // its thread did not start
    race->stop.store(true);
    race->go.store(true);
    WaitFor(workers, &Worker::done, Clock::now() + phases.grace);
    return RaceBreak{RaceBreak::Kind::kNotStarted, workers.size(), error.what(), phases.grace};
  }
  if (const size_t stuck = WaitFor(workers, &Worker::ready, Clock::now() + phases.grace); stuck != 0) {
    return RaceBreak{RaceBreak::Kind::kStuckCreating, stuck, {}, phases.grace};
  }
  if (std::any_of(workers.begin(), workers.end(), [](const auto& worker) { return !worker->created; })) {
    return RaceBreak{RaceBreak::Kind::kNoObject, workers.size(), {}, phases.grace};
  }
  return std::nullopt;
}

// The workers' figures together, once all have come back.
void Gather(std::vector<std::unique_ptr<Worker>>& workers, RaceMeasurement& race) {
  race.blocked = 0;
  for (const auto& worker : workers) {
    race.tally.Merge(worker->tally);
    race.misfits += worker->misfits;
    for (const std::string& example : worker->misfit_examples) AddExample(race.misfit_examples, example);
    std::vector<std::string>& values = worker->sample.values();
    race.sample.insert(race.sample.end(), std::make_move_iterator(values.begin()),
                       std::make_move_iterator(values.end()));
    if (!worker->time) race.blocked.reset();
    if (race.blocked) *race.blocked += worker->time->blocked;
  }
}

}  // namespace

BaselineMeasurement MeasureBaseline(LiveObject& object, const StressPlan& plan, const StressPhases& phases) {
  BaselineMeasurement baseline;
  Sample sample(kBaselineValues, kBaselineBytes);
  const ThreadClock clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + phases.baseline;
  do {
    const Call call = object.Next();
    baseline.tally.Count(call);
    if (call.kind != Call::Kind::kText) continue;
    baseline.shape.Learn(call.text);
    sample.Keep(call.text);
  } while (Clock::now() < end || baseline.tally.calls < plan.min_calls);
  baseline.elapsed = Nanoseconds(Clock::now() - start);
  baseline.time = clock.Stop();
  baseline.sample = std::move(sample.values());
  return baseline;
}

RaceMeasurement MeasureRace(const Plugin& plugin, const Parameter& parameter, const StressPlan& plan,
                            const StressPhases& phases, const BaselineMeasurement& baseline) {
  // Built in braces: Race is an aggregate, which not every compiler yet
  // builds from make_shared's parentheses.
  const std::shared_ptr<Race> race(new Race{plugin, parameter, baseline.shape, baseline.tally.calls, plan.threads,
                                            kSampledValues / plan.threads, kSampledBytes / plan.threads});
  RaceMeasurement measured;
  measured.threads = plan.threads;
  measured.duration = phases.race;
  if ((measured.broken = StartWorkers(race, phases))) return measured;
  const Clock::time_point start = Clock::now();
  race->go.store(true);
  measured.sleepers = LookAtThreads(race->workers, start + phases.race, plan.min_calls, phases.grace);
  race->stop.store(true);
  measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (const size_t stuck = WaitFor(race->workers, &Worker::done, Clock::now() + phases.grace); stuck != 0) {
    measured.broken = RaceBreak{RaceBreak::Kind::kStuckInCall, stuck, {}, phases.grace};
    return measured;
  }
  Gather(race->workers, measured);
  return measured;
}

// The plug-in frees every copy it makes, so growth is the function's.
std::optional<HeapMeasurement> MeasureHeap(LiveObject& object, const StressPlan& plan, const StressPhases& phases) {
  if (!HeapBytesInUse()) return std::nullopt;
  const Clock::time_point warm = Clock::now() + phases.warm_up;
  for (uint64_t call = 0; call < kMemoryWarmUp && Clock::now() < warm; ++call) object.Next();
  HeapMeasurement heap{0, *HeapBytesInUse(), 0};
  const Clock::time_point end = Clock::now() + phases.memory;
  while (heap.calls < kMemoryCalls && (Clock::now() < end || heap.calls < plan.min_calls)) {
    object.Next();
    ++heap.calls;
  }
  heap.after = *HeapBytesInUse();
  return heap;
}

}  // namespace zelvar_host
