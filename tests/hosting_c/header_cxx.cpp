// zelvar/hosting.h alone, as C++: the same declarations, with C linkage.
#include <zelvar/hosting.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(&zelvar_user_get), int (*)(zelvar_user*, int, const char**, size_t*)>);

int HeaderCompilesAsCxx(const zelvar_user* user) {
  return user == nullptr ? 0 : static_cast<int>(zelvar_user_count(user));
}
