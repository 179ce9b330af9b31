// The achievements page and the profile pages of the real launcher on a
// display of its own, from a store with known contents, driven by keyboard,
// mouse and a virtual controller: what each press changes shows on screen,
// and what the page writes is in the store when it is read back.
// Screenshots of each page in English and German are saved in the build
// tree.
#include "page_test_support.h"

#include "app_test_support.h"
#include "profile_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

struct Point {
  float x, y;
};

constexpr uint32_t kAccent = 0xff6a1a;  // the accent as RGB

struct PagesSession {
  TempProgramFolder folder;
  std::unique_ptr<LauncherSession> session;
  int width = 0;
  int height = 0;
  float s = 1.0f;

  bool Start(int language) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(folder.path / "data");
    session = std::make_unique<LauncherSession>(folder.path);
    std::ofstream(folder.path / "tamba_options.toml", std::ios::app)
        << "launcher_language = " << language << "\r\n";
    if (!session->Start({"--game_data_root=" + (folder.path / "data").string()})) return false;
    if (!session->WaitShown(60s)) return false;
    XWindowAttributes attributes;
    XGetWindowAttributes(session->display, session->LauncherWindow(), &attributes);
    width = attributes.width;
    height = attributes.height;
    s = ScaleOf(width, height);
    return WaitFor([&] { return LogCount(*session, "page: Play") > 0; }, 30s);
  }
  void Stop() {
    CloseWindow(session->display, session->LauncherWindow());
    EXPECT_EQ(session->WaitExit(), 0) << session->Log();
  }
  launcher::RgbaImage Shot() const { return session->Screenshot(); }
  // A screenshot once the window shows the same picture twice in a row: what
  // the last input changed is drawn.
  launcher::RgbaImage SettledShot() const {
    launcher::RgbaImage last = Shot();
    WaitFor(
        [&] {
          launcher::RgbaImage next = Shot();
          const bool same = !RegionDiffers(last, next, 0, 0, width, height);
          last = std::move(next);
          return same;
        },
        30s);
    return last;
  }
  void Save(const char* name) const {
    EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / name, Shot()));
  }
  void Click(float x, float y) const { ClickAt(*session, int(x), int(y)); }
  // The pointer where it hovers nothing of the page.
  void PointerAway() const {
    XWindowAttributes attributes;
    XGetWindowAttributes(session->display, session->LauncherWindow(), &attributes);
    session->input.MovePointer(session->display, attributes.x + width / 2,
                               attributes.y + int(height - 10 * s));
  }
};

// Where the achievements page puts its cards and its detail panel: the grid
// from 40 to 424 points left of the right edge, 82 points under the page's
// top, cards 4 points in and 162 apart, four to a row.
struct AchievementsGeometry {
  float s, width, height;
  float PageTop() const { return std::round(72 * s); }
  float BodyTop() const { return PageTop() + 82 * s; }
  float BodyBottom() const { return height - std::round(52 * s) - 20 * s; }
  float CardWidth(bool scrollbar) const {
    const float grid = width - 424 * s - 40 * s;
    return std::floor((grid - 8 * s - (scrollbar ? 12 * s : 0) - 36 * s) / 4);
  }
  Point CardCentre(int j) const {
    const float w = CardWidth(false);
    return {40 * s + 4 * s + (j % 4) * (w + 12 * s) + w / 2,
            BodyTop() + 4 * s + (j / 4) * 162 * s + 75 * s};
  }
  // Regions as pixel rectangles: x0, y0, x1, y1.
  std::array<int, 4> Card(int j) const {
    const Point c = CardCentre(j);
    const float w = CardWidth(false);
    return {int(c.x - w / 2), int(c.y - 75 * s), int(c.x + w / 2), int(c.y + 75 * s)};
  }
  std::array<int, 4> Detail() const {
    return {int(width - 400 * s), int(BodyTop()), int(width - 40 * s), int(BodyBottom())};
  }
  std::array<int, 4> Chips() const {
    return {int(width / 2), int(PageTop() + 24 * s), int(width - 40 * s), int(PageTop() + 64 * s)};
  }
};

// Pixels of a region that differ between two screenshots.
size_t DifferingPixels(const launcher::RgbaImage& a, const launcher::RgbaImage& b,
                       const std::array<int, 4>& r) {
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t count = 0;
  for (int y = std::max(0, r[1]); y < std::min<int>(r[3], int(a.height)); ++y) {
    for (int x = std::max(0, r[0]); x < std::min<int>(r[2], int(a.width)); ++x) {
      const size_t at = (size_t(y) * a.width + x) * 4;
      for (int k = 0; k < 3; ++k) {
        if (std::abs(a.pixels[at + k] - b.pixels[at + k]) > 24) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}
// Whether the region shows something else: more than the few pixels that a
// glyph drawn again from a rebuilt font atlas may shade differently.
bool Differs(const launcher::RgbaImage& a, const launcher::RgbaImage& b,
             const std::array<int, 4>& r) {
  return DifferingPixels(a, b, r) > 300;
}

TEST(LauncherProfilePages, AchievementsPageByKeyboardAndMouse) {
  for (const int language : {1, 3}) {
    PagesSession t;
    ProfileFixture store(t.folder.path);
    const launcher::PlayerProfile ada = store.AddProfile("Ada", "owl", 2, 0, 1735700000);
    store.ThisGame(ada, ThisGamesList());
    const std::string profile_before = ReadAll(ada.folder / "profile.toml");
    ASSERT_TRUE(t.Start(language)) << t.session->Problem() << "\n" << t.session->Log();
    LauncherSession& session = *t.session;
    for (const char* page : {"page: DLC", "page: Achievements"})
      ASSERT_TRUE(PressUntilLogged(session, XK_e, page)) << page << "\n" << session.Log();
    const AchievementsGeometry g{t.s, float(t.width), float(t.height)};
    t.PointerAway();
    // The list is read in the background: the grid fills once it is in.
    launcher::RgbaImage all;
    ASSERT_TRUE(WaitFor(
        [&] {
          all = t.Shot();
          return CountColourIn(all, g.Card(7)[0], g.Card(7)[1], g.Card(7)[2], g.Card(7)[3],
                               0x151212, 4) > 1000;
        },
        30s))
        << "the eighth card is not drawn";
    t.Save(language == 1 ? "profile_achievements_en.png" : "profile_achievements_de.png");

    // Unlocked first: 1, 4, 6 then 2, 3, 5, 7, 8.  Card 4 is the secret
    // number 3: a click selects it (its accent outline), and the detail
    // panel follows.
    ASSERT_TRUE(Until([&] { t.Click(g.CardCentre(4).x, g.CardCentre(4).y); },
                      [&] {
                        const auto c = g.Card(4);
                        return CountColourIn(t.Shot(), c[0] - 4, c[1] - 4, c[0] + 2, c[3], kAccent,
                                             30) > 40;
                      }))
        << "a click did not select the card";
    t.PointerAway();
    const launcher::RgbaImage hidden = t.SettledShot();
    EXPECT_TRUE(Differs(all, hidden, g.Detail())) << "the detail panel did not follow";

    // R (the Y prompt) reveals the secret: the card and the panel change;
    // again hides it, and both are as they were.
    ASSERT_TRUE(Tap(session, XK_r, [&] { return Differs(hidden, t.Shot(), g.Card(4)); }))
        << "R did not reveal the secret";
    const launcher::RgbaImage revealed = t.SettledShot();
    EXPECT_TRUE(Differs(hidden, revealed, g.Detail()));
    ASSERT_TRUE(Tap(session, XK_r, [&] { return !Differs(hidden, t.Shot(), g.Card(4)); }))
        << "R did not hide the secret again";
    EXPECT_FALSE(Differs(hidden, t.SettledShot(), g.Detail()));

    // F (the X prompt) steps the filter: Unlocked shows three cards.
    ASSERT_TRUE(Tap(session, XK_f, [&] {
      const auto c = g.Card(4);
      return CountColourIn(t.Shot(), c[0], c[1], c[2], c[3], 0x151212, 4) < 100;
    })) << "F did not filter the unlocked";
    const launcher::RgbaImage unlocked_only = t.Shot();
    EXPECT_TRUE(Differs(all, unlocked_only, g.Chips()));
    // Locked, then All again.
    ASSERT_TRUE(Tap(session, XK_f, [&] { return Differs(unlocked_only, t.Shot(), g.Card(0)); }));
    ASSERT_TRUE(Tap(session, XK_f, [&] {
      const auto c = g.Card(7);
      return CountColourIn(t.Shot(), c[0], c[1], c[2], c[3], 0x151212, 4) > 1000;
    }));

    // The chips by mouse: a click on the chip row's last chip (Locked).
    {
      const launcher::RgbaImage before = t.SettledShot();
      ASSERT_TRUE(Until([&] { t.Click(g.width - 40 * g.s - 20 * g.s, g.PageTop() + 44 * g.s); },
                        [&] { return Differs(before, t.Shot(), g.Card(7)); }))
          << "a click on the Locked chip did nothing";
    }

    // The keyboard moves the selection with the focus: from a card clicked,
    // Right to the next one.
    ASSERT_TRUE(Until([&] { t.Click(g.CardCentre(1).x, g.CardCentre(1).y); },
                      [&] {
                        const auto c = g.Card(1);
                        return CountColourIn(t.Shot(), c[0] - 4, c[1] - 4, c[0] + 2, c[3], kAccent,
                                             30) > 40;
                      }));
    t.PointerAway();
    {
      const launcher::RgbaImage before = t.SettledShot();
      EXPECT_TRUE(Tap(session, XK_Right, [&] { return Differs(before, t.Shot(), g.Detail()); }))
          << "Right did not move the selection";
    }
    // Nothing of the page is stored.
    EXPECT_EQ(ReadAll(ada.folder / "profile.toml"), profile_before);
    t.Stop();
  }
}

}  // namespace
