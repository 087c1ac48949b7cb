#include "zelvar/hosting/session.h"

#include <map>
#include <system_error>
#include <utility>

namespace zelvar_host {

namespace {

// A plug-in loaded and initialised, for the life of the process.
struct PluginInUse {
  explicit PluginInUse(const std::filesystem::path& path) : plugin(path), session(plugin) {}
  Plugin plugin;
  PluginSession session;
};

}  // namespace

const Plugin& SharedPlugin(const std::filesystem::path& path) {
  // Leaked on purpose, entries and all: see the header.
  static auto& mutex = *new std::mutex;
  static auto& loaded = *new std::map<std::filesystem::path, std::unique_ptr<PluginInUse>>;
  const std::lock_guard lock(mutex);
  // A path that cannot be made absolute (an empty one) is refused by the
  // load, in the plug-in's own words.
  std::error_code unusable;
  std::unique_ptr<PluginInUse>& entry = loaded[std::filesystem::absolute(path, unusable).lexically_normal()];
  // Loaded by the path as given, so that a refusal names it as the user did.
  if (entry == nullptr) entry = std::make_unique<PluginInUse>(path);
  return entry->plugin;
}

Session::Session(const std::filesystem::path& file, const std::filesystem::path& plugin)
    : Session(ParameterFile(file), plugin) {}

Session::Session(ParameterFile file, const std::filesystem::path& plugin)
    : file_(std::move(file)),
      plugin_(SharedPlugin(plugin)),
      plugin_path_(std::filesystem::absolute(plugin).lexically_normal()),
      libraries_(file_.parameters()),
      causes_(file_.parameters().size()) {
  const std::vector<Parameter>& parameters = file_.parameters();
  by_name_.reserve(parameters.size());
  for (size_t index = 0; index < parameters.size(); ++index) by_name_.emplace(parameters[index].name, index);
}

std::optional<size_t> Session::Find(std::string_view name) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return std::nullopt;
  return found->second;
}

std::string Session::Cause(size_t index) const {
  const std::lock_guard lock(causes_mutex_);
  std::optional<std::string>& cause = causes_[index];
  if (!cause) cause = FailureCause(file_.parameters()[index]);
  return *cause;
}

}  // namespace zelvar_host
