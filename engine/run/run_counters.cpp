/*
 * Sums every user's counters on each call; relaxed loads make the totals a snapshot that may mix
 * moments while users still run.
 */
#include "run/run_counters.h"

namespace zelvar_host {

uint64_t RunCounters::Iterations() const {
  uint64_t sum = 0;
  for (const UserCounters& user : users_) sum += user.iterations.load(std::memory_order_relaxed);
  return sum;
}

uint64_t RunCounters::Values() const {
  uint64_t sum = 0;
  for (const UserCounters& user : users_) sum += user.values.load(std::memory_order_relaxed);
  return sum;
}

}  // namespace zelvar_host
