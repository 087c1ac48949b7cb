// What zelvar-host check is given on its command line, as given: the
// command line fills it, and Check reads and checks all of it in one place
// before any work (as RunOptions is for run).
#ifndef ZELVAR_CHECK_CHECK_OPTIONS_H_
#define ZELVAR_CHECK_CHECK_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/stress/stress_options.h"

namespace zelvar_host {

struct CheckOptions {
  std::string parameters;
  std::optional<std::string> plugin;
  std::optional<std::string> timeout;  // "2.5" or "1500ms"; none: the default
  bool json = false;
  // --stress and the options that mean something only with it.
  bool stress = false;
  uint32_t threads = DefaultStressThreads();
  std::optional<std::string> duration;  // "5s"
  uint64_t min_calls = 0;
  std::set<std::string> unique;
  std::vector<std::string> patterns;  // NAME=REGEX
};

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_CHECK_OPTIONS_H_
