// The words a run prints for a parameter whose function could not be bound,
// and none when it can be.
#include "hosting/binding_diagnosis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "settar.h"
#include "settar_ledger.h"

namespace zelvar_host {
namespace {

// Lets unique_ptr hand the section back to configsection_destroy when Explain returns, also if
// ExplainBindingFailure throws.
struct SectionDeleter {
  void operator()(void* section) const { configsection_destroy(section); }
};

// A null library or function leaves that key unset, so the "no NTLibraryName" and "no
// FunctionName" answers can be reached. net_dir is set in every case.
std::optional<std::string> Explain(const char* library, const char* function, const char* net_dir) {
  const std::unique_ptr<void, SectionDeleter> section(configsection_create());
  if (library != nullptr) configsection_set_attrib(section.get(), "NTLibraryName", library);
  if (function != nullptr) configsection_set_attrib(section.get(), "FunctionName", function);
  configsection_set_attrib(section.get(), "net_dir", net_dir);
  // Returns nullopt when the function can be bound; otherwise a sentence naming the first step
  // that fails.
  return ExplainBindingFailure(section.get());
}

TEST(ExplainBindingFailureTest, NamesTheStepThatFails) {
  const std::string here = std::filesystem::current_path().string();
  const std::string folder = std::filesystem::path(ZELVAR_FIXTURE_BASIC).parent_path().string();
  EXPECT_EQ(Explain(nullptr, "Abc", "/x"), "no library is named (no NTLibraryName)");
  EXPECT_EQ(Explain("libnowhere.so", "Abc", "/x"),
            "library \"libnowhere.so\" not found (looked in the working directory " + here + " and in net_dir /x)");
  // After the colon comes the loader's own reason for refusing the file.
  EXPECT_EQ(Explain(ZELVAR_FIXTURE_NOT_A_LIBRARY, "Abc", "/x"),
            std::string("library \"") + ZELVAR_FIXTURE_NOT_A_LIBRARY +
                "\" does not load: " + ZELVAR_FIXTURE_NOT_A_LIBRARY + ": file too short");
  EXPECT_EQ(Explain(ZELVAR_FIXTURE_BASIC, nullptr, "/x"), "no function is named (no FunctionName)");
  EXPECT_EQ(Explain(ZELVAR_FIXTURE_BASIC, "Nope", "/x"),
            std::string("function \"Nope\" is not exported by ") + ZELVAR_FIXTURE_BASIC);
  // The fixture exports "Greeting" as a data symbol, so the lookup finds it but the diagnosis
  // refuses it.
  EXPECT_EQ(Explain(ZELVAR_FIXTURE_DATA, "Greeting", "/x"),
            std::string("\"Greeting\" names a data object in ") + ZELVAR_FIXTURE_DATA + ", not a function");
  // The same fixture also has a callable "Abc", so there is nothing to explain.
  EXPECT_EQ(Explain(ZELVAR_FIXTURE_DATA, "Abc", "/x"), std::nullopt);
  // Through net_dir, the path named is the one built there.
  const std::string name = std::filesystem::path(ZELVAR_FIXTURE_BASIC).filename().string();
  EXPECT_EQ(Explain(name.c_str(), "Nope", folder.c_str()),
            "function \"Nope\" is not exported by " + folder + "/" + name);
  // Found through net_dir and exported, so nothing fails.
  EXPECT_EQ(Explain(name.c_str(), "Abc", folder.c_str()), std::nullopt);
}

}  // namespace
}  // namespace zelvar_host
