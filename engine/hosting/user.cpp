/*
 * A User holds one hosted object per parameter it covers, made through the session's shared
 * plug-in, either for every parameter of the file or only for those named, in the order named. For
 * a named user, position_ maps a file index to the user's place plus one (0 for none) and by_name_
 * maps a name to its place; Index and the Collector translate through them. Unless a sink is
 * given, the Collector gathers reported failures into pending. NextIteration updates every object
 * and counts failures; Close drops the objects.
 */
#include "zelvar/hosting/user.h"

#include <new>
#include <stdexcept>
#include <unordered_set>

#include "base/user_text.h"

namespace zelvar_host {

namespace {

// Every parameter of the file, in file order, as addresses into the session's own vector.
std::vector<const Parameter*> Everyone(const Session& session) {
  std::vector<const Parameter*> parameters;
  parameters.reserve(session.parameters().size());
  for (const Parameter& parameter : session.parameters()) parameters.push_back(&parameter);
  return parameters;
}

// The message lists every parameter of the file, comma-separated, after the unknown name.
UnknownParameter Unknown(std::string_view name, const Session& session) {
  std::string known;
  for (const Parameter& parameter : session.parameters()) known += (known.empty() ? "" : ", ") + parameter.name;
  return UnknownParameter(std::string(name), "unknown parameter " + Quoted(name) + "; known: " + known);
}

// The parameters named, in the order named. Each name is found by its
// hash, so that a user of many parameters is made in linear time.
std::vector<const Parameter*> Named(const Session& session, std::span<const std::string_view> names) {
  std::vector<const Parameter*> parameters;
  parameters.reserve(names.size());
  std::unordered_set<size_t> taken;
  for (std::string_view name : names) {
    const std::optional<size_t> found = session.Find(name);
    if (!found) throw Unknown(name, session);
    // taken holds file indices, so a name given twice throws InputError at its second appearance,
    // before any object is made.
    if (!taken.insert(*found).second) throw InputError("parameter " + Shown(name) + " is named twice");
    parameters.push_back(&session.parameters()[*found]);
  }
  return parameters;
}

}  // namespace

User::User(std::shared_ptr<const Session> session, int32_t engine_mode, FailureSink* sink, Creating creating)
    : User(session, Everyone(*session), /*named=*/false, engine_mode, sink, creating) {}

User::User(std::shared_ptr<const Session> session, std::span<const std::string_view> names, int32_t engine_mode,
           FailureSink* sink, Creating creating)
    : User(session, Named(*session, names), /*named=*/true, engine_mode, sink, creating) {}

User::User(std::shared_ptr<const Session> session, std::vector<const Parameter*> parameters, bool named,
           int32_t engine_mode, FailureSink* sink, const Creating& creating)
    : session_(std::move(session)),
      parameters_(std::move(parameters)),
      named_(named),
      collecting_(sink == nullptr),
      context_(engine_mode, collecting_ ? &collector_ : sink) {
  collector_.user = this;
  // Before any object exists: failures while creating are placed by these.
  if (named_) {
    // One slot per parameter of the file; 0 means not this user's.
    position_.assign(session_->parameters().size(), 0);
    by_name_.reserve(parameters_.size());
    for (size_t index = 0; index < parameters_.size(); ++index) {
      // Ids count from 1, and the slot stores the place plus one so 0 stays free: naming B, A from
      // a file of A, B gives position_ {2, 1}.
      position_[static_cast<size_t>(parameters_[index]->id) - 1] = index + 1;
      by_name_.emplace(parameters_[index]->name, index);
    }
  }
  objects_.reserve(parameters_.size());
  // In live mode the plug-in calls the functions now.
  for (const Parameter* parameter : parameters_) {
    if (creating) creating(*parameter);
    auto object = std::make_unique<HostedObject>(session_->plugin(), *parameter, context_);
    // Throwing here destroys the objects already made along with the unfinished User.
    if (!object->created()) throw std::runtime_error("the plug-in created no object for parameter " + parameter->name);
    objects_.push_back(std::move(object));
  }
}

User::~User() = default;

std::optional<size_t> User::Index(std::string_view name) const {
  // An unnamed user holds every parameter in file order, so the session's index is its own.
  if (!named_) return session_->Find(name);
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return std::nullopt;
  return found->second;
}

size_t User::NextIteration() {
  size_t failed = 0;
  for (const std::unique_ptr<HostedObject>& object : objects_) {
    // Every object is updated even after one fails; the count is of results other than UDF_OK.
    if (object->UpdateValue(0) != UDF_OK) ++failed;
  }
  return failed;
}

void User::Close() {
  objects_.clear();
  closed_ = true;
}

// Message id 0 marks a read with no value whose report never arrived; out of memory, even this
// record is dropped.
void User::NoteLost(size_t index, int32_t result) {
  try {
    collector_.pending.push_back({index, 0, result, "no value (the report was lost)"});
  } catch (const std::bad_alloc&) {
  }
}

void User::Collector::Failed(const Generation&, const ReportedFailure& failure) {
  // An id below 1 or past the file's end is ignored, as is, for a named user, a parameter not
  // among its own.
  const auto file_index = static_cast<size_t>(failure.param_id) - 1;
  if (failure.param_id < 1 || file_index >= user->session_->parameters().size()) return;
  size_t index = file_index;
  if (user->named_) {
    if (user->position_[file_index] == 0) return;
    index = user->position_[file_index] - 1;
  }
  // Out of memory, the failure goes untold here; the read that failed
  // still has its record (NoteLost).
  try {
    pending.push_back(
        {index, failure.message_id, failure.error_code, FailureText(failure, user->session_->Cause(file_index))});
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace zelvar_host
