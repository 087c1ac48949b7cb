// How check tells what it finds: in words as it goes, or as one JSON
// document at the end. Both write to standard output, from the parent
// process, one parameter after another.
#ifndef ZELVAR_CHECK_CHECK_WRITERS_H_
#define ZELVAR_CHECK_CHECK_WRITERS_H_

#include <cstddef>
#include <memory>
#include <optional>

#include "check/child_process.h"
#include "zelvar/hosting/parameter_file.h"

namespace zelvar_host {

// Say (from CheckReport) a line of the current parameter, between its
// Begin and End; Finish once, after the last.
class CheckWriter : public CheckReport {
 public:
  virtual void Begin(const Parameter& parameter) = 0;
  virtual void End(bool yields, size_t findings) = 0;
  // `with_findings` only under stress.
  virtual void Finish(size_t yielding, size_t count, size_t refused_policies, std::optional<size_t> with_findings) = 0;
};

// The words writer, or with `json` the JSON one (schema
// "zelvar-host-check/1", whose steps are the lines in words, in order).
std::unique_ptr<CheckWriter> MakeCheckWriter(bool json);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_CHECK_WRITERS_H_
