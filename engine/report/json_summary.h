// --summary-json: the run's summary for a pipeline to read, in the format
// named by its "schema" field. A change to a key's meaning or a removed key
// takes a new schema name; new keys may be added under the same one.
#ifndef ZELVAR_REPORT_JSON_SUMMARY_H_
#define ZELVAR_REPORT_JSON_SUMMARY_H_

#include <chrono>
#include <string>
#include <vector>

#include "report/run_result.h"
#include "report/verdict.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

inline constexpr const char* kSummarySchema = "zelvar-host-summary/1";

struct RunRecord {
  const std::vector<std::string>& command_line;
  std::chrono::system_clock::time_point started;
  const RunResult& result;
  const Judgement& judgement;
  const std::vector<std::string>& reasons;  // why the run failed, if it did
  int exit_status;
};

// The JSON text, indented, with a final newline.
std::string SummaryJson(const RunRecord& run);

}  // namespace zelvar_host

#endif  // ZELVAR_REPORT_JSON_SUMMARY_H_
