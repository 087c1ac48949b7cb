// What a zelvar_file is: a hold on a session, which its users hold too.
#ifndef ZELVAR_HOSTING_C_FILE_H_
#define ZELVAR_HOSTING_C_FILE_H_

#include <memory>

#include "zelvar/hosting/session.h"

struct zelvar_file {
  std::shared_ptr<const zelvar_host::Session> session;
};

#endif  // ZELVAR_HOSTING_C_FILE_H_
