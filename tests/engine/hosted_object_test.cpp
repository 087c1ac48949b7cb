// The hosted object every host uses: its failures reach the sink of the
// thread that made them, named with that thread's user, iteration and
// parameter; a forced EachOccurrence; what a call hands out; the run's
// sink counting a failing function; and calls that nest.
#include "zelvar/hosting/hosted_object.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/console.h"
#include "report/parameter_stats.h"
#include "run/failure_log.h"
#include "settar.h"
#include "zelvar/attributes.h"
#include "zelvar/hosting/user.h"

namespace zelvar_host {
namespace {

using Kind = HostedObject::Value::Kind;

std::string Section(const std::string& name, const std::string& function, const char* library,
                    const std::string& policy = "") {
  std::string text = "[" + name + "]\nFunctionName = " + function + "\nNTLibraryName = " + library + "\n";
  if (!policy.empty()) text += "GenerateNewVal = " + policy + "\n";
  return text;
}

// Each test's parameter file in a folder of its own; the thread's record
// left as it was found.
class HostedObjectTest : public testing::Test {
 protected:
  HostedObjectTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvar-hosted.XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  ~HostedObjectTest() override {
    CurrentGeneration() = {};
    std::filesystem::remove_all(folder_);
  }

  ParameterFile Load(const std::string& sections) const {
    std::ofstream(folder_ / "params.ini") << sections;
    return ParameterFile(folder_ / "params.ini");
  }

  std::filesystem::path folder_;
  Plugin plugin_{ZELVAR_PLUGIN};
};

// Who each report named, as the sink of the user whose thread made it saw it.
class Recorder : public FailureSink {
 public:
  using Report = std::tuple<int, uint32_t, std::string, int32_t>;  // user, iteration, parameter, id

  void Failed(const Generation& who, const ReportedFailure& failure) override {
    reports.emplace(who.user, who.iteration, who.parameter != nullptr ? who.parameter : "(none)", failure.param_id);
  }

  std::multiset<Report> reports;
};

TEST_F(HostedObjectTest, ReportsNameTheUserIterationAndParameterOfTheirThread) {
  // Always fails: at each GetValue, and, under Once, at creation too.
  const ParameterFile file =
      Load(Section("Each", "Throw", ZELVAR_FIXTURE_THROW) + Section("Kept", "Throw", ZELVAR_FIXTURE_THROW, "Once"));
  constexpr int kUsers = 3;
  constexpr uint32_t kIterations = 40;
  std::vector<Recorder> recorders(kUsers);
  std::latch created(kUsers);
  std::vector<std::jthread> users;
  for (int user = 1; user <= kUsers; ++user) {
    users.emplace_back([&, user] {
      CurrentGeneration() = {user, 0, nullptr, nullptr};
      HostContext context(ZELVAR_ENGINE_MODE_LIVE, &recorders[user - 1]);
      std::deque<HostedObject> objects;
      for (const Parameter& parameter : file.parameters()) objects.emplace_back(plugin_, parameter, context);
      // The users generate side by side, as a run's do.
      created.arrive_and_wait();
      for (uint32_t iteration = 1; iteration <= kIterations; ++iteration) {
        CurrentGeneration().iteration = iteration;
        for (HostedObject& object : objects) EXPECT_EQ(object.GetValue().kind, Kind::kFailed);
      }
    });
  }
  users.clear();
  for (int user = 1; user <= kUsers; ++user) {
    std::multiset<Recorder::Report> expected = {{user, 0, "Kept", 2}};
    for (uint32_t iteration = 1; iteration <= kIterations; ++iteration) {
      expected.emplace(user, iteration, "Each", 1);
      expected.emplace(user, iteration, "Kept", 2);
    }
    EXPECT_EQ(recorders[user - 1].reports, expected) << "user " << user;
  }
}

TEST_F(HostedObjectTest, EachOccurrenceForcedOnTheCopyOnly) {
  // Counter's values count its calls: "5" then "6" is a call each.
  const ParameterFile file = Load(Section("Counted", "Counter", ZELVAR_FIXTURE_BASIC, "Once"));
  const Parameter& parameter = file.parameters().front();
  struct Case {
    HostedObject::Policy policy;
    int step;  // between one value and the next
  };
  for (const Case& test : {Case{HostedObject::Policy::kAsWritten, 0}, Case{HostedObject::Policy::kEachOccurrence, 1}}) {
    HostContext context(ZELVAR_ENGINE_MODE_LIVE, nullptr);
    HostedObject object(plugin_, parameter, context, test.policy);
    const int first = std::stoi(std::string(object.GetValue().text));
    for (int call = 1; call <= 2; ++call) {
      EXPECT_EQ(std::stoi(std::string(object.GetValue().text)), first + call * test.step) << test.step;
    }
    EXPECT_STREQ(configsection_get_attrib_val(parameter.section, ZELVAR_KEY_GENERATE_NEW_VAL), "Once");
  }
}

TEST_F(HostedObjectTest, TimedCallsSayWhatTheFunctionGave) {
  const ParameterFile file =
      Load(Section("Text", "Abc", ZELVAR_FIXTURE_BASIC) + Section("Empty", "Empty", ZELVAR_FIXTURE_BASIC) +
           Section("Nothing", "Null", ZELVAR_FIXTURE_BASIC) + Section("Failing", "Throw", ZELVAR_FIXTURE_THROW));
  struct Case {
    Kind kind;
    std::string text;
    int32_t result;
  };
  const Case cases[] = {{Kind::kText, "abc", UDF_OK},
                        {Kind::kText, "", UDF_OK},
                        {Kind::kNull, "", UDF_OK},
                        {Kind::kFailed, "", UDF_ERR_GENERATE_FAILED}};
  HostContext context(/*engine_mode=*/0, nullptr);
  for (size_t index = 0; index < std::size(cases); ++index) {
    const Parameter& parameter = file.parameters()[index];
    HostedObject object(plugin_, parameter, context);
    ASSERT_TRUE(object.created()) << parameter.name;
    const HostedObject::Value value = object.GetTimedValue();
    EXPECT_EQ(value.kind, cases[index].kind) << parameter.name;
    EXPECT_EQ(value.text, cases[index].text) << parameter.name;
    EXPECT_EQ(value.result, cases[index].result) << parameter.name;
    EXPECT_GT(value.nanoseconds, 0u) << parameter.name;
    // The value held is the one handed out, and reading it makes none.
    const HostedObject::Value current = object.GetCurrentValue();
    EXPECT_EQ(current.kind, cases[index].kind == Kind::kText ? Kind::kText : Kind::kNull) << parameter.name;
    EXPECT_EQ(current.text, cases[index].text) << parameter.name;
  }
}

TEST_F(HostedObjectTest, RunSinkCountsEachFailureForItsParameter) {
  const ParameterFile file =
      Load(Section("Failing", "Throw", ZELVAR_FIXTURE_THROW) + Section("Fine", "Abc", ZELVAR_FIXTURE_BASIC));
  Console console;
  FailureLog log(file.parameters(), console);
  std::vector<ParameterStats> stats(file.parameters().size());
  RunFailures failures(file.parameters(), stats, log);
  HostContext context(/*engine_mode=*/0, &failures);
  CurrentGeneration() = {1, 1, nullptr, nullptr};
  HostedObject failing(plugin_, file.parameters()[0], context);
  HostedObject fine(plugin_, file.parameters()[1], context);
  for (int call = 0; call < 3; ++call) {
    failing.GetValue();
    fine.GetValue();
  }
  EXPECT_EQ(stats[0].failures, 3u);
  EXPECT_EQ(stats[1].failures, 0u);
  EXPECT_EQ(log.Total(), 3u);
}

// A value function that reads another user's value on the same thread,
// then fails (udf_nested's ReadThenFail): its failure is its own user's,
// not lost, and the other user keeps only what its own read made; the
// thread's record is as it was before the outer call.
TEST_F(HostedObjectTest, NestedReadsLeaveEachFailureWithItsOwnUser) {
  void* library = dlopen(ZELVAR_FIXTURE_NESTED, RTLD_NOW);
  ASSERT_NE(library, nullptr) << dlerror();
  using NestedRead = void (*)(void (*)(void*), void*);
  const auto nested_read = reinterpret_cast<NestedRead>(dlsym(library, "NestedRead"));
  ASSERT_NE(nested_read, nullptr);
  struct Case {
    const char* function;
    const char* library;
    HostedObject::Value::Kind inner;
  };
  for (const Case& test :
       {Case{"Abc", ZELVAR_FIXTURE_BASIC, Kind::kText}, Case{"Throw", ZELVAR_FIXTURE_THROW, Kind::kFailed}}) {
    std::ofstream(folder_ / "params.ini") << Section("Outer", "ReadThenFail", ZELVAR_FIXTURE_NESTED, "EachOccurrence")
                                          << Section("Inner", test.function, test.library, "EachOccurrence");
    const auto session = std::make_shared<const Session>(folder_ / "params.ini", ZELVAR_PLUGIN);
    User outer(session, /*engine_mode=*/0);
    User other(session, /*engine_mode=*/0);
    struct Read {
      User& user;
      std::vector<Kind> kinds;
    } read{other, {}};
    nested_read(
        [](void* context) {
          auto& read = *static_cast<Read*>(context);
          read.kinds.push_back(read.user.Get(1).kind);
        },
        &read);
    CurrentGeneration() = {1, 1, nullptr, nullptr};
    EXPECT_EQ(outer.Get(0).kind, Kind::kFailed) << test.function;
    nested_read(nullptr, nullptr);

    EXPECT_EQ(read.kinds, std::vector<Kind>{test.inner}) << test.function;
    const std::vector<User::Failure> outers = outer.TakeFailures();
    ASSERT_EQ(outers.size(), 1u) << test.function;
    EXPECT_EQ(outers[0].index, 0u);
    EXPECT_EQ(outers[0].message_code, UDF_MSG_GENERATE_FAILED);
    EXPECT_NE(outers[0].text.find("\"ReadThenFail\""), std::string::npos) << outers[0].text;
    const std::vector<User::Failure> others = other.TakeFailures();
    ASSERT_EQ(others.size(), test.inner == Kind::kFailed ? 1u : 0u) << test.function;
    for (const User::Failure& failure : others) {
      EXPECT_EQ(failure.index, 1u);
      EXPECT_EQ(failure.message_code, UDF_MSG_GENERATE_FAILED);
    }
    const Generation& after = CurrentGeneration();
    EXPECT_EQ(after.user, 1);
    EXPECT_EQ(after.iteration, 1u);
    EXPECT_EQ(after.parameter, nullptr);
    EXPECT_EQ(after.sink, nullptr);
  }
  dlclose(library);
}

}  // namespace
}  // namespace zelvar_host
