// Spans of time the user gives: how long a run lasts (run --duration), how
// often it reports (--progress-interval), how long check --stress drives a
// function (check --duration) and how long a check may take (--timeout).
#ifndef ZELVAR_BASE_DURATION_H_
#define ZELVAR_BASE_DURATION_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelvar_host {

// "500ms", "30s", "2m", "1h": a whole decimal number and a unit, above 0
// and at most 30 days. InputError naming `option` for anything else.
std::chrono::milliseconds ParseDuration(const std::string& text, const std::string& option = "--duration");

// The same form back, in the largest unit that holds it whole: "90s", "2m".
std::string FormatDuration(std::chrono::milliseconds duration);

// Seconds as a decimal number ("2", "2.5"), or a decimal number and a unit
// ("1500ms", "2s", "1m"); none for anything else.
std::optional<double> ParseSeconds(std::string_view text);

}  // namespace zelvar_host

#endif  // ZELVAR_BASE_DURATION_H_
