// Failures caused by what the user gave: the command line, the files it
// names, the plug-in. A host tells them apart from its own failures by this
// type: zelvar-host ends with exit status 2 and one line on stderr for them,
// and with status 1 for every other failure.
//
// It depends on nothing, so that the engine's lowest layer, which parses
// options below the hosting layer, throws the same type: it sees this one
// header and no other of the hosting API.
#ifndef ZELVAR_HOSTING_INPUT_ERROR_H_
#define ZELVAR_HOSTING_INPUT_ERROR_H_

#include <stdexcept>

namespace zelvar_host {

// what(): one line saying what is wrong, naming the file (and line) or the
// option where there is one.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelvar_host

#endif  // ZELVAR_HOSTING_INPUT_ERROR_H_
