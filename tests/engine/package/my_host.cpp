// A host other than zelvar-host, built against the installed package: it
// loads the plug-in it is given, reads a parameter file, makes one hosted
// object per parameter in live mode, then prints three values of each, one
// per line as "name: value".
//   my_host PLUGIN PARAMETER_FILE
#include <cstdio>
#include <deque>
#include <exception>
#include <string>

#include <zelvar/hosting/hosted_object.h>
#include <zelvar/hosting/input_error.h>
#include <zelvar/hosting/parameter_file.h>
#include <zelvar/hosting/plugin.h>

namespace {

std::string Shown(const zelvar_host::HostedObject::Value& value) {
  switch (value.kind) {
    case zelvar_host::HostedObject::Value::Kind::kText:
      return std::string(value.text);
    case zelvar_host::HostedObject::Value::Kind::kNull:
      return "(null)";
    case zelvar_host::HostedObject::Value::Kind::kFailed:
      break;
  }
  return "(failed)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: my_host PLUGIN PARAMETER_FILE\n");
    return 2;
  }
  try {
    const zelvar_host::Plugin plugin(argv[1]);
    const zelvar_host::PluginSession session(plugin);
    const zelvar_host::ParameterFile file(argv[2]);
    zelvar_host::HostContext context(ZELVAR_ENGINE_MODE_LIVE, nullptr);
    std::deque<zelvar_host::HostedObject> objects;
    for (const zelvar_host::Parameter& parameter : file.parameters()) {
      if (!objects.emplace_back(plugin, parameter, context).created()) {
        std::fprintf(stderr, "my_host: no object for %s\n", parameter.name.c_str());
        return 1;
      }
    }
    for (size_t index = 0; index < objects.size(); ++index) {
      for (int call = 0; call < 3; ++call) {
        const std::string value = Shown(objects[index].GetValue());
        std::printf("%s: %s\n", file.parameters()[index].name.c_str(), value.c_str());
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
