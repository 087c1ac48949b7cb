// A value read through the hosting layer, each in the same run:
//  - through the C interface (zelvar_user_get of libzelvar-hosting.so.0);
//  - through the C++ hosting API (zelvar_host::User::Get), the same read
//    less the C layer: the difference is what the C layer costs;
//  - the plug-in's own GetValue through its operation table;
//  - the floor of docs/performance.md: a direct call of the same function
//    plus strdup, strlen and free.
// Each read is of Fast, live: under EachOccurrence (each read calls the
// function, and the plug-in copies its text and frees the last), and under
// Once (the held value handed out again: the layers' own cost, with no
// allocation whose placement could differ between the two libraries).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "zelvar/hosting.h"
#include "zelvar/hosting/session.h"
#include "zelvar/hosting/user.h"
#include "zelvar/udf.h"

namespace {

// A parameter file of one parameter, Fast, in a folder of its own for the
// life of the process.
class BenchFile {
 public:
  BenchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvar-hosting-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::exit(1);
    folder_ = pattern;
    std::ofstream(path()) << "[Fast]\nFunctionName = Fast\nNTLibraryName = " ZELVAR_BENCH_UDF
                             "\nGenerateNewVal = EachOccurrence\n"
                             "[Held]\nFunctionName = Fast\nNTLibraryName = " ZELVAR_BENCH_UDF
                             "\nGenerateNewVal = Once\n";
  }
  ~BenchFile() { std::filesystem::remove_all(folder_); }
  std::filesystem::path path() const { return folder_ / "params.ini"; }

 private:
  std::filesystem::path folder_;
};

const BenchFile& File() {
  static const BenchFile file;
  return file;
}

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", what, zelvar_last_error());
    std::exit(1);
  }
}

void BM_HostingFloor(benchmark::State& state) {
  void* library = dlopen(ZELVAR_BENCH_UDF, RTLD_NOW | RTLD_LOCAL);
  Require(library != nullptr, "dlopen");
  auto function = reinterpret_cast<UserValueFunction>(dlsym(library, "Fast"));
  benchmark::DoNotOptimize(function);
  for (auto _ : state) {
    char* copy = strdup(function(0, 0));
    size_t length = std::strlen(copy);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(copy);
    std::free(copy);
  }
  dlclose(library);
}
BENCHMARK(BM_HostingFloor);

void BM_HostingPluginGetValue(benchmark::State& state) {
  const auto session = std::make_shared<const zelvar_host::Session>(File().path(), ZELVAR_PLUGIN_PATH);
  zelvar_host::HostContext context(ZELVAR_ENGINE_MODE_LIVE, nullptr);
  zelvar_host::HostedObject object(session->plugin(), session->parameters().front(), context);
  for (auto _ : state) {
    const zelvar_host::HostedObject::Value value = object.GetValue();
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_HostingPluginGetValue);

void CxxGet(benchmark::State& state, const char* name) {
  const auto session = std::make_shared<const zelvar_host::Session>(File().path(), ZELVAR_PLUGIN_PATH);
  zelvar_host::User user(session, ZELVAR_ENGINE_MODE_LIVE);
  const size_t index = *user.Index(name);
  for (auto _ : state) {
    const zelvar_host::HostedObject::Value value = user.Get(index);
    benchmark::DoNotOptimize(value);
  }
}

void BM_HostingCxxGet(benchmark::State& state) { CxxGet(state, "Fast"); }
BENCHMARK(BM_HostingCxxGet);
void BM_HostingCxxGetHeld(benchmark::State& state) { CxxGet(state, "Held"); }
BENCHMARK(BM_HostingCxxGetHeld);

void CGet(benchmark::State& state, const char* name) {
  zelvar_file* file = zelvar_file_open(File().path().c_str(), ZELVAR_PLUGIN_PATH);
  Require(file != nullptr, "zelvar_file_open");
  zelvar_user* user = zelvar_user_new(file, 1);
  Require(user != nullptr, "zelvar_user_new");
  const int index = zelvar_user_index(user, name);
  for (auto _ : state) {
    const char* text;
    size_t length;
    const int status = zelvar_user_get(user, index, &text, &length);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(length);
  }
  zelvar_user_close(user);
  zelvar_file_close(file);
}

void BM_HostingCGet(benchmark::State& state) { CGet(state, "Fast"); }
BENCHMARK(BM_HostingCGet);
void BM_HostingCGetHeld(benchmark::State& state) { CGet(state, "Held"); }
BENCHMARK(BM_HostingCGetHeld);

}  // namespace

BENCHMARK_MAIN();
