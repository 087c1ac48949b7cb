// Loading a parameter file of many sections: settar's INI loader alone, and
// the engine's ParameterFile on top of it (its key rules and the defaults it
// fills in). The time per section should stay the same from 10,000 sections
// to 100,000; a loader that grows with the sections already read shows here
// as a time per section that grows with the file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settar_file.h"
#include "zelvar/hosting/parameter_file.h"

namespace {

// A parameter file of `sections` sections of three keys each, in a folder of
// its own that is removed with it.
class ManySections {
 public:
  explicit ManySections(int64_t sections) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvar-bench.XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    std::ofstream file(path(), std::ios::binary);
    for (int64_t index = 0; index < sections; ++index) {
      file << "[P" << index << "]\nFunctionName = Next\nNTLibraryName = libvalues.so\nGenerateNewVal = Once\n";
    }
  }
  ~ManySections() { std::filesystem::remove_all(folder_); }
  ManySections(const ManySections&) = delete;
  ManySections& operator=(const ManySections&) = delete;

  std::filesystem::path path() const { return folder_ / "params.ini"; }

 private:
  std::filesystem::path folder_;
};

void BM_SettarLoad(benchmark::State& state) {
  const ManySections file(state.range(0));
  for (auto _ : state) {
    configfile* loaded = configfile_load(file.path().c_str(), nullptr);
    if (loaded == nullptr) state.SkipWithError("the file did not load");
    benchmark::DoNotOptimize(loaded);
    configfile_destroy(loaded);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SettarLoad)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParameterFileLoad(benchmark::State& state) {
  const ManySections file(state.range(0));
  for (auto _ : state) {
    const zelvar_host::ParameterFile loaded(file.path());
    benchmark::DoNotOptimize(loaded.parameters().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParameterFileLoad)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
