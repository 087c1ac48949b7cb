#include "base/duration.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/input_error.h"

namespace zelvar_host {

namespace {

struct Unit {
  std::string_view name;
  std::chrono::milliseconds size;
};

constexpr std::array<Unit, 4> kUnits = {{{"ms", std::chrono::milliseconds(1)},
                                         {"s", std::chrono::seconds(1)},
                                         {"m", std::chrono::minutes(1)},
                                         {"h", std::chrono::hours(1)}}};
constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 30);

}  // namespace

std::chrono::milliseconds ParseDuration(const std::string& text, const std::string& option) {
  const size_t digits = text.find_first_not_of("0123456789");
  const std::string_view unit =
      digits == std::string::npos ? std::string_view() : std::string_view(text).substr(digits);
  for (const Unit& known : kUnits) {
    // At most ten digits: enough for 30 days in milliseconds, and no overflow.
    if (unit != known.name || digits == 0 || digits > 10) continue;
    const auto amount = std::stoull(text.substr(0, digits));
    if (amount == 0 || amount > static_cast<unsigned long long>(kLongest / known.size)) break;
    return known.size * static_cast<long long>(amount);
  }
  throw InputError(option + ": '" + text + "' is not a time such as 500ms, 30s, 2m or 1h (a whole number above 0 "
                   "and a unit, at most 30 days)");
}

std::string FormatDuration(std::chrono::milliseconds duration) {
  for (auto unit = kUnits.rbegin(); unit != kUnits.rend(); ++unit) {
    if (duration % unit->size == std::chrono::milliseconds::zero()) {
      return std::to_string(duration / unit->size) + std::string(unit->name);
    }
  }
  return std::to_string(duration.count()) + "ms";
}

void TimeLimit::Start(std::chrono::steady_clock::time_point start) {
  if (!limit_) return;
  end_ = start + *limit_;
  timer_ = std::jthread([this](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, *end_, [] { return false; });
    if (!stop.stop_requested()) up_.store(true, std::memory_order_relaxed);
  });
}

std::optional<std::chrono::steady_clock::duration> TimeLimit::Left() const {
  if (!end_) return std::nullopt;
  return std::max(std::chrono::steady_clock::duration::zero(), *end_ - std::chrono::steady_clock::now());
}

}  // namespace zelvar_host
