// A host other than zelvar-host, built against the installed package: it
// reads a parameter file with the plug-in it is given, makes one user of
// it in live mode, then prints three values of each parameter, one per
// line as "name: value".
//   my_host PLUGIN PARAMETER_FILE
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <zelvar/hosting/input_error.h>
#include <zelvar/hosting/session.h>
#include <zelvar/hosting/user.h>

namespace {

// The value, or what the user collected for its failure.
std::string Shown(zelvar_host::User& user, const zelvar_host::HostedObject::Value& value) {
  switch (value.kind) {
    case zelvar_host::HostedObject::Value::Kind::kText:
      return std::string(value.text);
    case zelvar_host::HostedObject::Value::Kind::kNull:
      return "(null)";
    case zelvar_host::HostedObject::Value::Kind::kFailed:
      break;
  }
  return "(failed: " + user.TakeFailures().front().text + ")";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: my_host PLUGIN PARAMETER_FILE\n");
    return 2;
  }
  try {
    const auto session = std::make_shared<const zelvar_host::Session>(argv[2], argv[1]);
    zelvar_host::User user(session, ZELVAR_ENGINE_MODE_LIVE);
    for (size_t index = 0; index < user.size(); ++index) {
      for (int call = 0; call < 3; ++call) {
        const std::string value = Shown(user, user.Get(index));
        std::printf("%s: %s\n", user.parameter(index).name.c_str(), value.c_str());
      }
    }
  } catch (const zelvar_host::InputError& error) {
    std::fprintf(stderr, "my_host: %s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "my_host: %s\n", error.what());
    return 1;
  }
  return 0;
}
