/* zelvar/hosting.h alone, as strict C99: compiled against a folder that
 * holds that header and no other of the project's. */
#include <zelvar/hosting.h>

int HeaderCompilesAsC99(const zelvar_user* user) { return user == NULL ? 0 : (int)zelvar_user_count(user); }
