// What the launcher does with the store at start and while a game runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "profile_store/profile_store.h"

namespace {

namespace fs = std::filesystem;

// Times loading a whole store, adding a minute of play to a file that already holds many days, and
// writing a string as TOML. The two benchmarks that use the disk start with BenchRoot, which
// empties a folder named after the process and points the environment at it, so it has to run
// before the store is loaded. Both remove that folder after the timed loop.
fs::path BenchRoot(const char* name) {
  const fs::path root = fs::temp_directory_path() /
                        ("corvane-bench-" + std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  ::setenv("BRAKMOOR_FORGE_DIR", root.c_str(), 1);
  return root;
}

// A store of `profiles` profiles, loaded whole.
void BM_LoadProfileStore(benchmark::State& state) {
  const fs::path root = BenchRoot("load");
  launcher::ProfileStore store = launcher::LoadProfileStore();
  for (int i = 0; i < state.range(0); ++i) {
    launcher::CreateProfile(store, "Player " + std::to_string(i), "fox", i % 6, "3.17.0");
  }
  for (auto _ : state) {
    launcher::ProfileStore loaded = launcher::LoadProfileStore();
    benchmark::DoNotOptimize(loaded.profiles.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(root);
}
BENCHMARK(BM_LoadProfileStore)->Arg(4)->Arg(32);

// One minute of play counted into a file of a year of days.
void BM_AddTimePlayed(benchmark::State& state) {
  const fs::path root = BenchRoot("played");
  const fs::path profile = root / "profiles" / "0123456789ABCDEF";
  int64_t t = 1700000000;
  for (int day = 0; day < 365; ++day)
    launcher::AddTimePlayed(profile, 0x3C710D2E, t + day * 86400, t + day * 86400 + 60, true);
  // Steps past the 365 filled days, so timed minutes extend the play instead of repeating it; 1440
  // iterations advance t by one day.
  t += 365 * 86400;
  for (auto _ : state) {
    launcher::AddTimePlayed(profile, 0x3C710D2E, t, t + 60, false);
    t += 60;
  }
  fs::remove_all(root);
}
BENCHMARK(BM_AddTimePlayed);

void BM_AppendTomlString(benchmark::State& state) {
  // The quotes and backslash need escaping in a TOML basic string, and the multi-byte characters
  // make size() count bytes, not characters.
  const std::string name = "Jörg \"the\" fox\\\t🦊 and a motto of some forty characters";
  for (auto _ : state)
    benchmark::DoNotOptimize(launcher::AppendTomlString(name));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(name.size()));
}
BENCHMARK(BM_AppendTomlString);

}  // namespace
