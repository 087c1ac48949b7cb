// zelvar_user: a user of the hosting library, with what the C interface
// keeps beside it (the failures of its latest creation or update, in words).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/user_text.h"
#include "file.h"
#include "last_error.h"
#include "zelvar/hosting.h"
#include "zelvar/hosting/user.h"

using zelvar_host::HostedObject;
using zelvar_host::User;
using zelvar_hosting_c::Guarded;
using zelvar_hosting_c::SetError;
using zelvar_hosting_c::SetNullError;

struct zelvar_user {
  // A failure as the C interface tells it.
  struct Told {
    int index;
    int32_t message_code;
    int32_t error_code;
    std::string text;  // "parameter P (id N): " and the user's text
  };

  template <typename... Arguments>
  explicit zelvar_user(Arguments&&... arguments) : user(std::forward<Arguments>(arguments)...) {}

  User user;
  std::vector<Told> failures;  // of the latest creation or update
  // zelvar_user_get_many's check for an index given twice: marks[i] ==
  // mark when i was given in the current call. Made at the first such call.
  std::vector<uint32_t> marks;
  uint32_t mark = 0;
};

namespace {

using Told = zelvar_user::Told;

// The failure in zelvar-host's words, less whose user and iteration.
Told Telling(const User& user, const User::Failure& failure) {
  const zelvar_host::Parameter& parameter = user.parameter(failure.index);
  return {static_cast<int>(failure.index), failure.message_code, failure.error_code,
          "parameter " + parameter.name + " (id " + std::to_string(parameter.id) + "): " + failure.text};
}

// Keeps the failures the user collected as those of its latest creation or
// update. With `tell`, the first becomes the thread's last error: an update
// that failed says so by its result, whereas a creation that failed to
// make a value still made the user, and a call that succeeds leaves the
// last error as it was. How many there were.
size_t KeepFailures(zelvar_user& user, bool tell) {
  std::vector<Told> told;
  for (const User::Failure& failure : user.user.TakeFailures()) told.push_back(Telling(user.user, failure));
  user.failures = std::move(told);
  if (tell && !user.failures.empty()) {
    const Told& first = user.failures.front();
    zelvar_hosting_c::SetFailure(first.text, first.message_code, first.error_code);
  }
  return user.failures.size();
}

// A read's failure becomes the thread's last error.
void TellReadFailure(zelvar_user& user) noexcept {
  Guarded("zelvar_user_get", 0, [&] {
    const std::vector<User::Failure> failures = user.user.TakeFailures();
    if (failures.empty()) throw std::bad_alloc();  // the user had no memory to keep it
    const Told told = Telling(user.user, failures.front());
    zelvar_hosting_c::SetFailure(told.text, told.message_code, told.error_code);
    return 0;
  });
}

bool BadIndex(const char* function, const zelvar_user& user, int index) noexcept {
  if (index >= 0 && static_cast<size_t>(index) < user.user.size()) return false;
  Guarded(function, 0, [&] {
    SetError(std::string(function) + ": index " + std::to_string(index) + " is out of range (the user has " +
             std::to_string(user.user.size()) + " parameters)");
    return 0;
  });
  return true;
}

// What a read hands out: 1, 0 or -1, as the header says.
int Handed(zelvar_user& user, const HostedObject::Value& value, const char** text, size_t* length) noexcept {
  switch (value.kind) {
    case HostedObject::Value::Kind::kText:
      *text = value.text.data();
      *length = value.text.size();
      return 1;
    case HostedObject::Value::Kind::kNull:
      break;
    case HostedObject::Value::Kind::kFailed:
      TellReadFailure(user);
      *text = nullptr;
      *length = 0;
      return -1;
  }
  *text = nullptr;
  *length = 0;
  return 0;
}

enum class Read { kGet, kCurrent };

template <Read kRead>
int ReadOne(const char* function, zelvar_user* user, int index, const char** text, size_t* length) noexcept {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (user == nullptr || text == nullptr || length == nullptr) {
    SetNullError(function, user == nullptr ? "user" : text == nullptr ? "text" : "length");
    return -1;
  }
  if (BadIndex(function, *user, index)) return -1;
  const auto at = static_cast<size_t>(index);
  return Handed(*user, kRead == Read::kGet ? user->user.Get(at) : user->user.Current(at), text, length);
}

// A user has at most INT_MAX objects, so that every index is an int.
void RefuseCount(size_t count) {
  if (count > static_cast<size_t>(INT_MAX)) {
    throw std::length_error("a user takes at most " + std::to_string(INT_MAX) + " parameters, not " +
                            std::to_string(count));
  }
}

zelvar_user* Made(std::unique_ptr<zelvar_user> user) {
  KeepFailures(*user, /*tell=*/false);
  return user.release();
}

}  // namespace

extern "C" {

zelvar_user* zelvar_user_new(zelvar_file* file, int live) {
  if (file == nullptr) {
    SetNullError("zelvar_user_new", "file");
    return nullptr;
  }
  return Guarded("zelvar_user_new", static_cast<zelvar_user*>(nullptr), [&] {
    RefuseCount(file->session->parameters().size());
    return Made(std::make_unique<zelvar_user>(file->session, live != 0 ? ZELVAR_ENGINE_MODE_LIVE : 0));
  });
}

zelvar_user* zelvar_user_new_names(zelvar_file* file, const char* const* names, size_t count, int live) {
  constexpr char kFunction[] = "zelvar_user_new_names";
  if (file == nullptr || (names == nullptr && count != 0)) {
    SetNullError(kFunction, file == nullptr ? "file" : "names");
    return nullptr;
  }
  return Guarded(kFunction, static_cast<zelvar_user*>(nullptr), [&]() -> zelvar_user* {
    RefuseCount(count);
    std::vector<std::string_view> views;
    views.reserve(count);
    for (size_t index = 0; index < count; ++index) {
      if (names[index] == nullptr) {
        SetError(std::string(kFunction) + ": names[" + std::to_string(index) + "] is NULL");
        return nullptr;
      }
      views.emplace_back(names[index]);
    }
    const std::span<const std::string_view> chosen(views);
    return Made(std::make_unique<zelvar_user>(file->session, chosen, live != 0 ? ZELVAR_ENGINE_MODE_LIVE : 0));
  });
}

void zelvar_user_close(zelvar_user* user) { delete user; }

size_t zelvar_user_count(const zelvar_user* user) { return user != nullptr ? user->user.size() : 0; }

const char* zelvar_user_name(const zelvar_user* user, int index) {
  if (user == nullptr || index < 0 || static_cast<size_t>(index) >= user->user.size()) return nullptr;
  return user->user.parameter(static_cast<size_t>(index)).name.c_str();
}

int zelvar_user_index(const zelvar_user* user, const char* name) {
  if (user == nullptr || name == nullptr) {
    SetNullError("zelvar_user_index", user == nullptr ? "user" : "name");
    return -1;
  }
  const std::optional<size_t> index = user->user.Index(name);
  if (index) return static_cast<int>(*index);
  return Guarded("zelvar_user_index", -1, [&] {
    SetError("zelvar_user_index: the user has no parameter " + zelvar_host::Quoted(name));
    return -1;
  });
}

int zelvar_user_get(zelvar_user* user, int index, const char** text, size_t* length) {
  return ReadOne<Read::kGet>("zelvar_user_get", user, index, text, length);
}

int zelvar_user_current(zelvar_user* user, int index, const char** text, size_t* length) {
  return ReadOne<Read::kCurrent>("zelvar_user_current", user, index, text, length);
}

int zelvar_user_get_many(zelvar_user* user, const int* indexes, size_t count, zelvar_value* values) {
  constexpr char kFunction[] = "zelvar_user_get_many";
  if (user == nullptr || ((indexes == nullptr || values == nullptr) && count != 0)) {
    SetNullError(kFunction, user == nullptr ? "user" : indexes == nullptr ? "indexes" : "values");
    return -1;
  }
  // Every index is checked before any is read.
  const bool marked = Guarded(kFunction, false, [&] {
    if (user->marks.size() != user->user.size()) user->marks.assign(user->user.size(), 0);
    if (++user->mark == 0) {  // the marks wrapped: start afresh
      std::fill(user->marks.begin(), user->marks.end(), 0);
      user->mark = 1;
    }
    return true;
  });
  if (!marked) return -1;
  for (size_t position = 0; position < count; ++position) {
    const int index = indexes[position];
    if (BadIndex(kFunction, *user, index)) return -1;
    uint32_t& mark = user->marks[static_cast<size_t>(index)];
    if (mark == user->mark) {
      Guarded(kFunction, 0, [&] {
        SetError(std::string(kFunction) + ": index " + std::to_string(index) + " is given twice");
        return 0;
      });
      return -1;
    }
    mark = user->mark;
  }
  int failed = 0;
  for (size_t position = 0; position < count; ++position) {
    zelvar_value& value = values[position];
    const HostedObject::Value read = user->user.Get(static_cast<size_t>(indexes[position]));
    if (read.kind == HostedObject::Value::Kind::kFailed && failed++ != 0) {
      // The first failure is the one told; the others' records go.
      user->user.TakeFailures();
      value = {nullptr, 0, -1};
      continue;
    }
    value.status = Handed(*user, read, &value.text, &value.length);
  }
  return failed;
}

int zelvar_user_next_iteration(zelvar_user* user) {
  if (user == nullptr) {
    SetNullError("zelvar_user_next_iteration", "user");
    return -1;
  }
  const size_t failed = user->user.NextIteration();
  const bool kept = Guarded("zelvar_user_next_iteration", false, [&] {
    KeepFailures(*user, /*tell=*/true);
    return true;
  });
  if (!kept) user->failures.clear();
  return static_cast<int>(failed);
}

size_t zelvar_user_failure_count(const zelvar_user* user) { return user != nullptr ? user->failures.size() : 0; }

const char* zelvar_user_failure(const zelvar_user* user, size_t number, int* index, int* message_code,
                                int* error_code) {
  if (user == nullptr || number >= user->failures.size()) return nullptr;
  const Told& told = user->failures[number];
  if (index != nullptr) *index = told.index;
  if (message_code != nullptr) *message_code = told.message_code;
  if (error_code != nullptr) *error_code = told.error_code;
  return told.text.c_str();
}

}  // extern "C"
