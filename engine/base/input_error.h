// InputError, by the name the engine's layers include it under. The type
// is the installed hosting API's (zelvar/hosting/input_error.h), where a
// host other than zelvar-host catches it too; base throws it from option
// parsing and reaches that one header through an include root of its own.
#ifndef ZELVAR_BASE_INPUT_ERROR_H_
#define ZELVAR_BASE_INPUT_ERROR_H_

#include "zelvar/hosting/input_error.h"

#endif  // ZELVAR_BASE_INPUT_ERROR_H_
