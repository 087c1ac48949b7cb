// The plug-in, by the name check --stress still includes it under; the
// declarations are the installed hosting API's (zelvar/hosting/plugin.h).
#ifndef ZELVAR_HOSTING_ENGINE_PLUGIN_H_
#define ZELVAR_HOSTING_ENGINE_PLUGIN_H_

#include "zelvar/hosting/plugin.h"

#endif  // ZELVAR_HOSTING_ENGINE_PLUGIN_H_
