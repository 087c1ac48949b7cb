// zelvar-host check: explains each parameter of a file, one child process
// each, and with --stress drives its function hard.
#ifndef ZELVAR_CHECK_CHECK_COMMAND_H_
#define ZELVAR_CHECK_CHECK_COMMAND_H_

#include "check/check_options.h"

namespace zelvar_host {

// Explains each parameter, each in a child process given the timeout, in
// words or, with `json`, as one JSON document; with `stress` it drives the
// function hard in that process too (check_timeout.h says how long each
// may take). 0 only when every parameter yields a value, names a known
// policy and shows no finding under stress. InputError, before any
// parameter is checked, for an option that is not well formed, a name in
// --unique or --pattern that is not a parameter's, or a timeout that leaves
// the stress run too little time.
int Check(const CheckOptions& options);

}  // namespace zelvar_host

#endif  // ZELVAR_CHECK_CHECK_COMMAND_H_
