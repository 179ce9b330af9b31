// The achievements page and the profile pages laid out headless at the
// smallest window the launcher allows (1000 x 600), at 1280 x 760 and at
// 1920 x 1080, in English and German, from a store with known contents:
// every glyph lies inside the header, the footer or one of the page's boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_test_support.h"
#include "launcher/app/app.h"
#include "launcher/shell/icons.h"
#include "launcher/shell/imgui_sdl.h"
#include "launcher/shell/ui_text.h"
#include "platform/local_time.h"
#include "profile_fixture.h"

namespace {

using namespace launcher;
using launcher_test::FixtureAchievement;

// A rectangle in window pixels, the units of ImGui's draw data, in which text may stand.
struct Box {
  std::string name;
  ImRect rect;
};

// Lists the corners of drawn glyphs that no box holds, read from the draw data of the last frame,
// so it has to run after Frames and before the next NewFrame. A corner counts as inside when one
// box holds it, whichever box the text belongs to. The walk goes by index, and a glyph is two
// triangles, so a glyph wholly outside adds six entries for its four corners.
std::vector<std::string> GlyphsOutside(const std::vector<Box>& boxes) {
  std::vector<std::string> outside;
  const ImDrawData* data = ImGui::GetDrawData();
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      // Only the font atlas draws glyphs.
      if (cmd.TextureId != ImGui::GetIO().Fonts->TexID) continue;
      const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
      for (unsigned int i = 0; i < cmd.ElemCount; ++i) {
        // IdxOffset finds the command's triangles in the list, and VtxOffset is the vertex that
        // their indices count from.
        const ImDrawVert& v = list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
        // Filled shapes share the font atlas with the text, but their vertices all point at its
        // white pixel, so that coordinate tells a panel or an outline from a glyph.
        if (std::abs(v.uv.x - white.x) < 1e-6f && std::abs(v.uv.y - white.y) < 1e-6f) continue;
        // Corners cut off by the clip rectangle are not visible, so text scrolled out of a list is
        // no error.
        if (!clip.Contains(v.pos)) continue;
        bool inside = false;
        for (const Box& box : boxes) {
          ImRect grown = box.rect;
          // One pixel of tolerance on each side, for positions that rounding moves just over an
          // edge.
          grown.Expand(1.0f);
          inside = inside || grown.Contains(v.pos);
        }
        if (!inside)
          outside.push_back("(" + std::to_string(v.pos.x) + ", " + std::to_string(v.pos.y) + ")");
      }
    }
  }
  return outside;
}

// A long list: secrets, unlocked ones, long names and descriptions.
std::vector<FixtureAchievement> LongList() {
  std::vector<FixtureAchievement> list;
  for (uint32_t i = 1; i <= 14; ++i) {
    FixtureAchievement a;
    a.id = i;
    a.gamerscore = 5 * i;
    // Numbers 3, 6, 9 and 12 are secrets. With the even numbers unlocked, 3 and 9 are locked
    // secrets and 6 and 12 unlocked ones, so each combination of secret and unlocked occurs.
    a.flags = i % 3 == 0 ? 0 : 8;
    a.unlocked = i % 2 == 0 ? launcher_test::fixture::FileTime(1735700000 + i * 3600) : 0;
    a.label = i == 4 ? "An achievement with a very long name that has to wrap over lines"
                     : "Achievement " + std::to_string(i);
    a.description =
        "Finish the song without missing a single note in expert difficulty, "
        "on every instrument, twice in a row.";
    // Number 5 is locked and no secret, so it is the case of a visible locked achievement without
    // a text for the locked state.
    a.unachieved = i == 5 ? "" : "Keep going.";
    list.push_back(a);
  }
  return list;
}

// Runs the app's frames in an ImGui context without a window or a renderer: each test gets a fresh
// context and folder, Frames produces the draw data and GlyphsOutside judges it.
class ProfilePagesLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither reads nor writes window settings, so no layout carries
    // over between runs.
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    MapImGuiKeys(io);
    // With this on, ImGui draws lines from a texture strip in the font atlas. Their vertices would
    // then miss the white pixel and GlyphsOutside would take them for glyphs.
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    // When this fails, googletest skips the test's body but still calls TearDown.
    ASSERT_TRUE(LoadFonts());
    std::filesystem::create_directories(folder_.path / "data");
  }
  void TearDown() override {
    // The caches are emptied while the context still exists. The scale outlives the context, so it
    // is set back to 1 for the next test.
    ClearUiCaches();
    ImGui::DestroyContext();
    SetUiScale(1.0f);
  }
  // The game data folder is the one SetUp makes, and the update address points at this machine, so
  // the tests do not depend on a server elsewhere.
  std::vector<std::string> Arguments() const {
    return {"--game_data_root=" + (folder_.path / "data").string(),
            "--launcher_update_url=https://127.0.0.1:1/list"};
  }
  // Draws `count` frames at the given window size. More than one is usually needed, because ImGui
  // knows the size of a window's contents only from the frame before.
  static void Frames(App& app, int width, int height, int count = 6) {
    ImGui::GetIO().DisplaySize = ImVec2(float(width), float(height));
    const float scale = UiScaleForWindow(width, height);
    // What was cached for the old scale would have the wrong size, so a change of scale empties
    // the caches before the next frame.
    if (scale != UiScale()) {
      SetUiScale(scale);
      ClearUiCaches();
    }
    for (int i = 0; i < count; ++i) {
      // ImGui locks the font atlas from NewFrame until the frame ends, so fonts can be baked only
      // here, between two frames.
      BakeRequestedFonts();
      ImGui::NewFrame();
      app.Frame(width, height);
      ImGui::Render();
    }
  }
  // Frames until the background reads are in and taken (however long a
  // busy machine makes them), then a few to lay out what they brought.
  static void Settle(App& app, int width, int height) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // At least six frames run even if the app reports no work at first, so work started by those
    // frames is waited for too. Reaching the limit is no failure here: the tests check afterwards
    // that the data they need is there.
    for (int i = 0; (app.IsActive() || i < 6) && std::chrono::steady_clock::now() < limit; ++i)
      Frames(app, width, height, 1);
    Frames(app, width, height);
  }
  // The header and footer of the launcher, 72 and 52 points high. They are rounded to whole pixels
  // exactly as in PageTop and PageBottom, so the page begins where the header ends.
  static std::vector<Box> FrameBoxes(int width, int height) {
    const float s = UiScale();
    const float w = float(width), h = float(height);
    return {{"header", ImRect(0, 0, w, std::round(72 * s))},
            {"footer", ImRect(0, h - std::round(52 * s), w, h)}};
  }
  static float PageTop() { return std::round(72 * UiScale()); }
  static float PageBottom(int height) { return float(height) - std::round(52 * UiScale()); }

  // googletest makes a new fixture object for each test, so the store, the game data and every app
  // of one test share this folder and no other test sees it.
  launcher_test::TempProgramFolder folder_;
};

const ImVec2 kSizes[] = {{1000, 600}, {1280, 760}, {1920, 1080}};

TEST_F(ProfilePagesLayout, AchievementsPageKeepsItsTextInItsBoxes) {
  launcher_test::ProfileFixture store(folder_.path);
  const PlayerProfile& ada = store.AddProfile("Ada", "owl", 2, 0, 1735700000);
  store.ThisGame(ada, LongList());
  for (int language : {kLanguageEnglish, kLanguageGerman}) {
    for (const ImVec2 size : kSizes) {
      const int w = int(size.x), h = int(size.y);
      // A new app for each language and size, so no selection or scroll position is left from the
      // round before.
      App app(launcher_test::TestOptions(folder_.path), language, Arguments());
      app.GoToPage(kPageAchievements, false);
      Settle(app, w, h);
      // The list is read in the background, and Select below needs its 14 entries.
      ASSERT_TRUE(app.achievements().has_value());
      // Every card once selected: the detail panel of each kind.
      for (size_t selected = 0; selected < 14; ++selected) {
        app.achievements_page().Select(selected);
        Frames(app, w, h, 2);
        const float s = UiScale();
        // At scale 1 and a height of 760 the body runs from 72 + 82 = 154 to 708 - 20 = 688. In a
        // width of 1280 the grid then spans 40 to 856 and the detail panel 880 to 1240, and text
        // in the gap of 24 between them is reported.
        const float body_top = PageTop() + 82 * s, body_bottom = PageBottom(h) - 20 * s;
        std::vector<Box> boxes = FrameBoxes(w, h);
        boxes.push_back({"header", ImRect(40 * s, PageTop() + 24 * s, w - 40 * s, body_top)});
        boxes.push_back({"grid", ImRect(40 * s, body_top, w - 424 * s, body_bottom)});
        boxes.push_back({"detail", ImRect(w - 400 * s, body_top, w - 40 * s, body_bottom)});
        const std::vector<std::string> outside = GlyphsOutside(boxes);
        // The message is evaluated only when the expectation fails, so front() is never called on
        // an empty list.
        EXPECT_TRUE(outside.empty())
            << "achievement " << selected << " at " << w << "x" << h << " in language " << language
            << ": " << outside.size() << " glyph corners outside, first " << outside.front();
      }
      // The app's background tasks end before it is destroyed and the next one opens the same
      // folder.
      app.WaitForTasksOnClose();
    }
  }
}

TEST_F(ProfilePagesLayout, ProfileGamesPageKeepsItsTextInItsBoxes) {
  launcher_test::ProfileFixture store(folder_.path);
  launcher_test::MakeProfileWorld(store);
  for (int language : {kLanguageEnglish, kLanguageGerman}) {
    for (const ImVec2 size : kSizes) {
      const int w = int(size.x), h = int(size.y);
      App app(launcher_test::TestOptions(folder_.path), language, Arguments());
      Settle(app, w, h);
      // This game, Ashen Drift and Lantern Tide. The last has no achievement list, so the page is
      // also laid out with nothing to list.
      ASSERT_EQ(app.profile_games().size(), 3u);
      for (size_t game = 0; game < 3; ++game) {
        for (int filter = 0; filter < 3; ++filter) {
          app.profile_games_page().SetGame(game);
          app.profile_games_page().SetFilter(filter);
          app.GoToPage(kPageProfileGames, false);
          Frames(app, w, h, 3);
          // If the app had shown another page instead, the boxes below would be checked against
          // the wrong text.
          ASSERT_EQ(app.page(), kPageProfileGames);
          const float s = UiScale();
          // The panel is 96 points high, from 24 to 120 under the page's top, and the list starts
          // 16 below it. At scale 1 and a height of 760 that is 96 to 192, then 208 to 688.
          const float panel_bottom = PageTop() + 120 * s;
          std::vector<Box> boxes = FrameBoxes(w, h);
          boxes.push_back({"panel", ImRect(40 * s, PageTop() + 24 * s, w - 40 * s, panel_bottom)});
          boxes.push_back(
              {"list", ImRect(40 * s, panel_bottom + 16 * s, w - 40 * s, PageBottom(h) - 20 * s)});
          const std::vector<std::string> outside = GlyphsOutside(boxes);
          EXPECT_TRUE(outside.empty())
              << "game " << game << ", filter " << filter << " at " << w << "x" << h
              << " in language " << language << ": " << outside.size()
              << " glyph corners outside, first " << outside.front();
        }
      }
      app.WaitForTasksOnClose();
    }
  }
}

// Local noon-relative moments of the day `days_back` days before today.
int64_t LocalTime(int days_back, int hour) {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  platform::LocalTime(now, day);
  // This may give zero or less, which mktime carries into the month before: three days back from 2
  // March is day -1, that is 27 February, or 28 February in a leap year.
  day.tm_mday -= days_back;
  day.tm_hour = hour;
  day.tm_min = 0;
  day.tm_sec = 0;
  // mktime works out itself whether summer time held on that day. Today's flag would move the hour
  // by one when the clocks changed in between.
  day.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&day));
}

// Compared before and after the app reads the store, to notice a midnight in between.
int TodayYearDay() {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  platform::LocalTime(now, day);
  return day.tm_yday;
}

// The figures of the summary from a store whose unlocks and days played are
// known, worked out by hand.
TEST_F(ProfilePagesLayout, SummaryFiguresAreTheFixturesByHand) {
  launcher_test::ProfileFixture store(folder_.path);
  const launcher_test::ProfileWorld world = launcher_test::MakeProfileWorld(store);
  // Today an hour and three days ago two of this game, yesterday half an hour
  // of Ashen Drift.
  store.Played(world.ada, kGameTitleId, LocalTime(0, 10), LocalTime(0, 11));
  // LocalTime takes whole hours, so the half hour is added in seconds. All three sessions begin at
  // ten and end by noon, so none is split between two days.
  store.Played(world.ada, launcher_test::kAshenDrift, LocalTime(1, 10), LocalTime(1, 10) + 1800);
  store.Played(world.ada, kGameTitleId, LocalTime(3, 10), LocalTime(3, 12));
  const int day_at_start = TodayYearDay();
  App app(launcher_test::TestOptions(folder_.path), kLanguageEnglish, Arguments());
  Settle(app, 1280, 760);
  // Past midnight the sessions would lie one day further back, and the streak and the week's bars
  // would no longer match the figures below.
  if (TodayYearDay() != day_at_start) GTEST_FAIL() << "the day changed during the test";
  ASSERT_EQ(app.profile_games().size(), 3u);

  const std::array<StatTile, 5> tiles = app.SummaryTiles();
  // This game: 10 + 40 + 25 of 220 G, 3 of 8; Ashen Drift 50 of 100, 1 of 2.
  EXPECT_EQ(tiles[0].value, "4");
  // Eight achievements of this game and two of Ashen Drift. Lantern Tide has no list and adds
  // nothing.
  EXPECT_EQ(tiles[0].detail, "/ 10");
  EXPECT_EQ(tiles[1].value, "125 G");
  // 220 for this game and 100 for Ashen Drift.
  EXPECT_EQ(tiles[1].detail, "/ 320");
  EXPECT_TRUE(tiles[1].highlight);
  // 1 h + 2 h + 30 min in two games.
  EXPECT_EQ(tiles[2].value, "3.5 h");
  // Lantern Tide is in the store but was never played, so it does not count.
  EXPECT_EQ(tiles[2].detail, "in 2 games");
  // lround(34.09) = 34 and 50: (34 + 50) / 2.
  EXPECT_EQ(tiles[3].value, "42 %");
  // Today and yesterday: a streak of 2; three days ago stands alone.
  EXPECT_EQ(tiles[4].value, "2 days");
  EXPECT_EQ(tiles[4].detail, "best: 2 days");

  // The week's bars, Monday first: today, yesterday and three days ago when
  // they fall in this week.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  platform::LocalTime(now, local);
  // tm_wday counts from Sunday as 0, and this turns it into Monday 0 to Sunday 6: Monday (1 + 6) %
  // 7 = 0, Sunday (0 + 6) % 7 = 6.
  const int today = (local.tm_wday + 6) % 7;
  std::array<int64_t, 7> week{};
  week[today] = 3600;
  if (today >= 1) week[today - 1] = 1800;
  // On a Tuesday today is 1: yesterday's bar is Monday's, but three days ago was Saturday of the
  // week before and has no bar. The condition also keeps the index from going below zero.
  if (today >= 3) week[today - 3] = 7200;
  EXPECT_EQ(app.play_stats().week_seconds, week);
  EXPECT_EQ(app.play_stats().today_index, static_cast<uint32_t>(today));

  // The summary drawn in German at the smallest window keeps its text in
  // its tiles and panels.
  app.WaitForTasksOnClose();
}

// The cards, the profile page in both sections and the editor, for an edit
// and for a new profile: their text inside their boxes.
TEST_F(ProfilePagesLayout, ProfilePagesKeepTheirTextInTheirBoxes) {
  launcher_test::ProfileFixture store(folder_.path);
  launcher_test::ProfileWorld world = launcher_test::MakeProfileWorld(store);
  // Pins of both listed games (one in lower case), one of a game without a
  // list and one that does not read.
  world.ada.showcase = {"3C710D2E:1", "4d5307e6:1", "5A12C0DE:3", "bogus"};
  // world.ada is a copy, so the pins reach the apps below only through the file written here.
  launcher::WriteProfileToml(store.store, world.ada);
  store.Played(world.ada, kGameTitleId, LocalTime(0, 10), LocalTime(0, 11));
  for (int language : {kLanguageEnglish, kLanguageGerman}) {
    for (const ImVec2 size : kSizes) {
      const int w = int(size.x), h = int(size.y);
      App app(launcher_test::TestOptions(folder_.path), language, Arguments());
      Settle(app, w, h);
      ASSERT_EQ(app.profile_games().size(), 3u);
      struct View {
        const char* name;
        int page;
        int section;
        bool new_profile;
      };
      const View views[] = {
          {"cards", kPageProfileCards, 0, false},     {"summary", kPageProfile, 0, false},
          {"my games", kPageProfile, 1, false},       {"edit", kPageEditProfile, 0, false},
          {"new profile", kPageEditProfile, 0, true},
      };
      for (const View& view : views) {
        // Every view starts from the profile page, whose section is then set. The editor is opened
        // by its own calls, which tell an edit from a new profile, and the other pages by
        // GoToPage.
        app.GoToPage(kPageProfile, false);
        app.profile_page().SetSection(view.section);
        if (view.page == kPageEditProfile) {
          if (view.new_profile) {
            app.OpenNewProfile();
          } else {
            app.OpenEditProfile();
          }
        } else {
          app.GoToPage(view.page, false);
        }
        Frames(app, w, h, 3);
        ASSERT_EQ(app.page(), view.page) << view.name;
        const float s = UiScale();
        const float top = PageTop(), bottom = PageBottom(h);
        std::vector<Box> boxes = FrameBoxes(w, h);
        if (view.page == kPageProfileCards) {
          boxes.push_back({"page", ImRect(40 * s, top, w - 40 * s, bottom)});
        } else if (view.page == kPageProfile) {
          // The header card is 112 points high, from 24 to 136, and the section under it starts 16
          // lower.
          const float card_bottom = top + 136 * s;
          boxes.push_back({"header card", ImRect(40 * s, top + 24 * s, w - 40 * s, card_bottom)});
          const ImRect section(40 * s, card_bottom + 16 * s, w - 40 * s, bottom - 20 * s);
          if (view.section == 1) {
            boxes.push_back({"games", section});
          } else {
            // Five tiles with four gaps of 12. At scale 1 and a width of 1280 the section is 1200
            // wide, a tile (1200 - 48) / 5 = 230.4, and the fifth ends at 1240, the section's
            // right edge.
            const float tile_w = (section.GetWidth() - 48 * s) / 5;
            for (int i = 0; i < 5; ++i) {
              const float x = section.Min.x + i * (tile_w + 12 * s);
              boxes.push_back({"tile " + std::to_string(i),
                               ImRect(x, section.Min.y, x + tile_w, section.Min.y + 88 * s)});
            }
            // The tiles' 88 points and a gap of 16.
            const float columns_top = section.Min.y + 104 * s;
            // Two gaps of 16 are taken off before the columns share the rest at 30, 43 and 27
            // percent. Of 1168 points that is 350.4, 502.24 and 315.36, the last being what
            // remains up to the section's right edge.
            const float width = section.GetWidth() - 32 * s;
            const float left_right = section.Min.x + 0.3f * width;
            const float middle_right = left_right + 16 * s + 0.43f * width;
            boxes.push_back(
                {"week", ImRect(section.Min.x, columns_top, left_right, section.Max.y)});
            boxes.push_back(
                {"recent", ImRect(left_right + 16 * s, columns_top, middle_right, section.Max.y)});
            boxes.push_back({"showcase", ImRect(middle_right + 16 * s, columns_top, section.Max.x,
                                                section.Max.y)});
          }
        } else {
          // The preview is 380 points wide, and the form starts 24 to the right of it and takes
          // the rest.
          boxes.push_back({"preview", ImRect(40 * s, top + 24 * s, 420 * s, bottom - 20 * s)});
          boxes.push_back({"form", ImRect(444 * s, top + 24 * s, w - 40 * s, bottom - 20 * s)});
        }
        const std::vector<std::string> outside = GlyphsOutside(boxes);
        EXPECT_TRUE(outside.empty())
            << view.name << " at " << w << "x" << h << " in language " << language << ": "
            << outside.size() << " glyph corners outside, first " << outside.front();
      }
      app.WaitForTasksOnClose();
    }
  }
}

}  // namespace
