// The current profile's games read of a store with 32 profiles and 50 games
// (each with 30 achievements and their icons, an icon of its own, every
// profile's unlocks and days played): the read alone, and the UI thread's
// frame time while reads run one after another and are replaced half-way,
// against the same frames without a read.  A frame of 60 Hz has 16.7 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <imgui.h>

#include "../../tests/launcher_app/profile_fixture.h"
#include "../launcher_scene.h"
#include "launcher/app/app.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/presenter.h"
#include "launcher/shell/ui_text.h"

namespace launcher {
namespace {

using launcher_test::FixtureAchievement;

using launcher_bench::kHeight;
using launcher_bench::kWidth;
using World = launcher_bench::Scene;
constexpr int kProfiles = 32;
constexpr uint32_t kGames = 50;

// 32 profiles; 50 games with 30 achievements and an icon each; every
// profile has unlocked a third of each list and played each game once.
void BigStore(World& world) {
  launcher_test::ProfileFixture store(world.folder);
  std::vector<PlayerProfile> profiles;
  for (int p = 0; p < kProfiles; ++p)
    profiles.push_back(
        store.AddProfile("Player " + std::to_string(p), "owl", p % 6, p, 1735700000));
  std::vector<FixtureAchievement> list;
  for (uint32_t i = 1; i <= 30; ++i) {
    FixtureAchievement a;
    a.id = i;
    a.gamerscore = 5 + i % 20;
    a.flags = 8;
    a.unlocked = i % 3 == 0 ? launcher_test::fixture::FileTime(1735700000 + i * 600) : 0;
    a.label = "Achievement number " + std::to_string(i);
    a.description = "Finish the setlist on expert without missing a note.";
    a.icon = true;
    list.push_back(a);
  }
  for (uint32_t g = 0; g < kGames; ++g) {
    GameInfo info;
    info.title_id = g == 0 ? kGameTitleId : 0x50000000u + g;
    info.name = "Game number " + std::to_string(g);
    info.seen = 1735700000 + g * 100;
    store.AddGame(info, &list);
    launcher_test::fixture::WritePng(
        store.store.root / "games" / TitleIdText(info.title_id) / "icon.png", 64, 64, 40, 90,
        static_cast<uint8_t>(g * 5));
    for (const PlayerProfile& profile : profiles) {
      store.Unlocks(profile, info.title_id, list);
      store.Played(profile, info.title_id, 1735700000 + g * 86400, 1735700000 + g * 86400 + 600);
    }
  }
  store.MakeCurrent(profiles.back().id);
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void OneFrame(App& app) {
  BakeRequestedFonts();
  ImGui::NewFrame();
  app.Frame(kWidth, kHeight);
  ImGui::Render();
}

void BM_ProfileGamesRead32x50(benchmark::State& state) {
  World world("profiles_read_bench", launcher_bench::Drawing::kHeadless);
  BigStore(world);
  const ProfileStore store = LoadProfileStore();
  size_t games = 0;
  for (auto _ : state) {
    ProfileGamesRead read = ReadProfileGames(store, kLanguageEnglish);
    games = read.games.size();
    benchmark::DoNotOptimize(read);
  }
  state.counters["games"] = static_cast<double>(games);
  state.counters["profiles"] = static_cast<double>(store.profiles.size());
}
BENCHMARK(BM_ProfileGamesRead32x50)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Frames of the profile games page paced at 60 Hz as the launcher draws
// them; with `reading`, a read always runs, and every 20th frame (a third
// of a second) starts another in place of the one running.  The time is
// the frame's own, from the read's start (when there is one) to the end of
// the draw lists.
void Frames(benchmark::State& state, bool reading) {
  World world("profiles_read_bench", launcher_bench::Drawing::kHeadless);
  BigStore(world);
  App app(world.Options(), kLanguageEnglish, world.Arguments());
  app.GoToPage(kPageProfileGames, false);
  for (int i = 0; i < 2000 && (app.profile_games_pending() || i < 20); ++i)
    OneFrame(app);
  constexpr auto kFrame = std::chrono::microseconds(16667);
  double longest = 0.0, longest_take = 0.0, longest_start = 0.0;
  int64_t frames = 0, starts = 0, late = 0, taken_reads = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    next += kFrame;
    const bool pending = app.profile_games_pending();
    const auto start = std::chrono::steady_clock::now();
    const bool starting = reading && (!pending || frames % 20 == 0);
    if (starting) {
      app.LoadProfileGames();
      ++starts;
    }
    OneFrame(app);
    const double ms = Milliseconds(std::chrono::steady_clock::now() - start);
    const bool took = pending && !app.profile_games_pending();
    if (took) {
      ++taken_reads;
      longest_take = std::max(longest_take, ms);
    } else if (starting) {
      longest_start = std::max(longest_start, ms);
    } else {
      longest = std::max(longest, ms);
    }
    if (ms > 16.667) ++late;
    state.SetIterationTime(ms / 1000.0);
    ++frames;
  }
  // The frames that took a finished read (textures made and released, the
  // statistics computed), that started one, and the others.
  state.counters["longest_take_frame_ms"] = longest_take;
  state.counters["longest_start_frame_ms"] = longest_start;
  state.counters["longest_other_frame_ms"] = longest;
  state.counters["frames_over_16.7ms"] = static_cast<double>(late);
  state.counters["reads_started"] = static_cast<double>(starts);
  state.counters["reads_taken"] = static_cast<double>(taken_reads);
  state.counters["games"] = static_cast<double>(app.profile_games().size());
  state.SetLabel(world.textures ? "with textures" : "no OpenGL");
  app.WaitForTasksOnClose();
  app.ReleaseTextures();
}

void BM_FrameWhileReading32x50(benchmark::State& state) {
  Frames(state, true);
}
void BM_FrameWithoutRead(benchmark::State& state) {
  Frames(state, false);
}
// Six seconds of frames each.
BENCHMARK(BM_FrameWhileReading32x50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(360);
BENCHMARK(BM_FrameWithoutRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(360);

}  // namespace
}  // namespace launcher
