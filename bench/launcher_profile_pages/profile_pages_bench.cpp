// The CPU cost of one frame of the achievements page with 500 achievements
// and their icons, and of the profile pages with 50 games: the App's frame
// and ImGui's draw lists, without the GPU.  Icons are real textures when an
// OpenGL context can be made (a display is there), else their placeholders.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <imgui.h>

#include "../../tests/launcher_app/profile_fixture.h"
#include "../launcher_scene.h"
#include "launcher/app/app.h"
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

void OneFrame(App& app) {
  BakeRequestedFonts();
  ImGui::NewFrame();
  app.Frame(kWidth, kHeight);
  ImGui::Render();
}

std::vector<FixtureAchievement> ManyAchievements(uint32_t count) {
  std::vector<FixtureAchievement> list;
  for (uint32_t i = 1; i <= count; ++i) {
    FixtureAchievement a;
    a.id = i;
    a.gamerscore = 5 + i % 20;
    a.flags = i % 7 == 0 ? 0 : 8;
    a.unlocked = i % 3 == 0 ? launcher_test::fixture::FileTime(1735700000 + i * 600) : 0;
    a.label = "Achievement number " + std::to_string(i) + " of the long tour";
    a.description = "Finish the setlist on expert without missing a note.";
    a.unachieved = "Keep playing.";
    a.icon = true;
    list.push_back(a);
  }
  return list;
}

void BM_AchievementsPage500(benchmark::State& state) {
  World world("profile_pages_bench", launcher_bench::Drawing::kHeadless);
  launcher_test::ProfileFixture store(world.folder);
  const PlayerProfile& ada = store.AddProfile("Ada", "owl", 2, 0, 1735700000);
  store.ThisGame(ada, ManyAchievements(500));
  App app(world.Options(), kLanguageEnglish, world.Arguments());
  app.GoToPage(kPageAchievements, false);
  launcher_bench::Settle(app, OneFrame);
  // Scrolled half-way, the grid shows cards of the middle of the list.
  app.achievements_page().Select(250);
  for (auto _ : state)
    OneFrame(app);
  state.SetLabel(world.textures ? "with icon textures" : "no OpenGL: icon placeholders");
  state.counters["achievements"] =
      static_cast<double>(app.achievements() ? app.achievements()->achievements.size() : 0);
  app.WaitForTasksOnClose();
  app.ReleaseTextures();
}
BENCHMARK(BM_AchievementsPage500)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 50 games, each with a list of 30 achievements half unlocked, and play on
// several days.
void FiftyGames(launcher_test::ProfileFixture& store, const PlayerProfile& profile) {
  for (uint32_t g = 0; g < 50; ++g) {
    GameInfo info;
    info.title_id = g == 0 ? kGameTitleId : 0x50000000u + g;
    info.name = "Game number " + std::to_string(g) + " of the shelf";
    info.accent = g % 3 == 0 ? 0 : 0x4fc1b5 + g * 1000;
    info.seen = 1735700000 + g * 100;
    std::vector<FixtureAchievement> list = ManyAchievements(30);
    for (FixtureAchievement& a : list)
      a.icon = false;
    store.AddGame(info, &list);
    store.Unlocks(profile, info.title_id, list);
    store.Played(profile, info.title_id, 1735700000 + g * 86400, 1735700000 + g * 86400 + 3600);
  }
}

void BM_ProfileGamesPage50(benchmark::State& state) {
  World world("profile_pages_bench", launcher_bench::Drawing::kHeadless);
  launcher_test::ProfileFixture store(world.folder);
  const PlayerProfile& ada = store.AddProfile("Ada", "owl", 2, 0, 1735700000);
  FiftyGames(store, ada);
  App app(world.Options(), kLanguageEnglish, world.Arguments());
  launcher_bench::Settle(app, OneFrame);
  app.profile_games_page().SetGame(0);
  app.profile_games_page().SetFilter(2);
  app.GoToPage(kPageProfileGames, false);
  launcher_bench::Settle(app, OneFrame);
  for (auto _ : state)
    OneFrame(app);
  state.counters["games"] = static_cast<double>(app.profile_games().size());
  app.WaitForTasksOnClose();
  app.ReleaseTextures();
}
BENCHMARK(BM_ProfileGamesPage50)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The profile page of that profile, its Summary (tiles, the week, the recent
// unlocks over all 1,500 achievements, the showcase) and its My games grid.
void BM_ProfilePage50(benchmark::State& state) {
  World world("profile_pages_bench", launcher_bench::Drawing::kHeadless);
  launcher_test::ProfileFixture store(world.folder);
  PlayerProfile& ada = store.AddProfile("Ada", "owl", 2, 0, 1735700000);
  ada.showcase = {"3C710D2E:3", "50000001:6", "50000002:9"};
  WriteProfileToml(store.store, ada);
  FiftyGames(store, ada);
  App app(world.Options(), kLanguageEnglish, world.Arguments());
  launcher_bench::Settle(app, OneFrame);
  app.profile_page().SetSection(static_cast<int>(state.range(0)));
  app.GoToPage(kPageProfile, false);
  launcher_bench::Settle(app, OneFrame);
  for (auto _ : state)
    OneFrame(app);
  state.SetLabel(state.range(0) == kProfileSectionSummary ? "Summary" : "My games");
  state.counters["games"] = static_cast<double>(app.profile_games().size());
  app.WaitForTasksOnClose();
  app.ReleaseTextures();
}
BENCHMARK(BM_ProfilePage50)
    ->Arg(kProfileSectionSummary)
    ->Arg(kProfileSectionMyGames)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace launcher
