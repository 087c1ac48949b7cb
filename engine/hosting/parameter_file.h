// The parameter file, by the name check --stress still includes it under;
// the declarations are the installed hosting API's
// (zelvar/hosting/parameter_file.h).
#ifndef ZELVAR_HOSTING_ENGINE_PARAMETER_FILE_H_
#define ZELVAR_HOSTING_ENGINE_PARAMETER_FILE_H_

#include "zelvar/hosting/parameter_file.h"

#endif  // ZELVAR_HOSTING_ENGINE_PARAMETER_FILE_H_
