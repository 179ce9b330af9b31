// The achievements page and the profile pages of the real launcher on a
// display of its own, from a store with known contents, driven by keyboard,
// mouse and a virtual controller: what each press changes shows on screen,
// and what the page writes is in the store when it is read back.
// Screenshots of each page in English and German are saved in the build
// tree.
#include "page_test_support.h"

#include <cairo.h>

#include <cstring>
#include <sstream>

#include "app_test_support.h"
#include "launcher/profiles/profile_pages.h"
#include "portal_bus.h"
#include "profile_fixture.h"
#include "virtual_pad_remote.h"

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
  std::unique_ptr<RemotePads> pads;
  int width = 0;
  int height = 0;
  float s = 1.0f;

  // With `with_pads` the launcher that takes virtual controllers runs.
  bool Start(int language, bool with_pads = false) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(folder.path / "data");
    // A deleted profile goes to a trash of the test's own.
    setenv("XDG_DATA_HOME", (folder.path / "xdg").c_str(), 1);
    // The store is the test's own fixture.
    session = std::make_unique<LauncherSession>(
        folder.path, /*with_profile=*/false,
        with_pads ? "tests/corvane-launcher-pads" : "corvane-launcher");
    if (with_pads) pads = std::make_unique<RemotePads>(folder.path);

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

    // F (the X prompt) steps the filter: Unlocked shows three cards, and the
    // chips show it.  (The selected card 4 has an accent fill rather than
    // the cards' own, so its place is empty only when it differs from
    // before as well.)
    launcher::RgbaImage unlocked_only;
    ASSERT_TRUE(Tap(session, XK_f, [&] {
      unlocked_only = t.Shot();
      const auto c = g.Card(4);
      return Differs(all, unlocked_only, g.Chips()) && Differs(hidden, unlocked_only, c) &&
             CountColourIn(unlocked_only, c[0], c[1], c[2], c[3], 0x151212, 4) < 100;
    })) << "F did not filter the unlocked";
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

// Where the profile cards page puts its cards at scale 1 (1280 x 760):
// three cards (two profiles and the create card) of 220, 20 apart, centred.
struct CardsGeometry {
  float s, width, height;
  float PageTop() const { return std::round(72 * s); }
  float RowTop() const {
    // Heading 36 under the page's top, the subheading 54 under it, the row
    // 36 under the subheading's line (16 points at 1.424).
    return PageTop() + 36 * s + 54 * s + 16 * 1.424f * s + 36 * s;
  }
  float CardWidth(int cards) const {
    return std::min((width - 80 * s - 20 * s * (cards - 1)) / cards, 220 * s);
  }
  Point CardCentre(int i, int cards) const {
    const float w = CardWidth(cards);
    const float row = cards * w + (cards - 1) * 20 * s;
    const float left = std::floor(width / 2 - row / 2);
    return {left + i * (w + 20 * s) + w / 2, RowTop() + 145 * s};
  }
};

// The edit-profile page at scale s: the form panel 24 points right of the
// 380-point preview, its content 32 in.
struct EditGeometry {
  float s, width, height;
  float Top() const { return std::round(72 * s) + 24 * s; }
  float Bottom() const { return height - std::round(52 * s) - 20 * s; }
  float Left() const { return 40 * s + 380 * s + 24 * s + 32 * s; }
  float Right() const { return width - 40 * s - 32 * s; }
  float FieldsTop() const { return Top() + 28 * s + 44 * 1.482f * s + 20 * s; }
  Point NameField() const {
    // Right of any text, so that a click puts the cursor at its end.
    return {Left() + 300 * s, FieldsTop() + 14 * 1.424f * s + 8 * s + 24 * s};
  }
  Point MottoField() const {
    const float field = (Right() - Left() - 20 * s) / 2;
    return {Left() + field + 20 * s + 300 * s, NameField().y};
  }
  // The left edge of a field's box (the name's or the motto's), where the
  // field being typed in draws its accent outline: x0, y0, x1, y1.
  std::array<int, 4> FieldEdge(bool motto) const {
    const float field = (Right() - Left() - 20 * s) / 2;
    const float left = motto ? Left() + field + 20 * s : Left();
    return {int(left - 2 * s), int(NameField().y - 20 * s), int(left + 2 * s),
            int(NameField().y + 20 * s)};
  }
  float TilesTop() const { return NameField().y + 24 * s + 24 * s + 14 * 1.424f * s + 10 * s; }
  Point Tile(int i) const { return {Left() + i * 100 * s + 44 * s, TilesTop() + 44 * s}; }
  Point Swatch(int i) const {
    return {Left() + i * 56 * s + 24 * s,
            TilesTop() + 88 * s + 24 * s + 14 * 1.424f * s + 10 * s + 24 * s};
  }
  float RowMiddle() const { return Bottom() - 28 * s - 28 * s; }
  Point Save() const { return {Left() + 24 * s, RowMiddle()}; }
  Point Delete() const { return {Right() - 24 * s, RowMiddle()}; }
};

launcher::ProfileStore StoreOnDisk() {
  return launcher::LoadProfileStore();
}

const launcher::PlayerProfile* Named(const launcher::ProfileStore& store, const std::string& id) {
  return launcher::FindProfile(store, id);
}

// Holds once the log has the line once more than when this was called.
std::function<bool()> LoggedOnceMore(const LauncherSession& session, const std::string& line) {
  const size_t before = LogCount(session, line);
  return [&session, line, before] { return LogCount(session, line) > before; };
}

launcher::PlayerProfile OnDisk(const std::string& id) {
  const launcher::ProfileStore disk = StoreOnDisk();
  const launcher::PlayerProfile* profile = Named(disk, id);
  return profile != nullptr ? *profile : launcher::PlayerProfile{};
}

TEST(LauncherProfilePages, CardsProfileGamesAndEditorByKeyboardAndMouse) {
  PagesSession t;
  ProfileFixture store(t.folder.path);
  const ProfileWorld world = MakeProfileWorld(store);
  ASSERT_TRUE(t.Start(1)) << t.session->Problem() << "\n" << t.session->Log();
  LauncherSession& session = *t.session;
  const CardsGeometry cards{t.s, float(t.width), float(t.height)};

  // P (the View prompt) opens the cards: Bea, Ada (current), create.
  ASSERT_TRUE(PressUntilLogged(session, XK_p, "page: Profiles")) << session.Log();
  t.PointerAway();
  t.SettledShot();
  t.Save("profile_cards_en.png");

  // A click on Bea's card puts her in use: the store says so.
  ASSERT_TRUE(Until([&] { t.Click(cards.CardCentre(0, 3).x, cards.CardCentre(0, 3).y); },
                    [&] { return StoreOnDisk().current == world.bea.id; }))
      << session.Log();
  EXPECT_GT(Named(StoreOnDisk(), world.bea.id)->last_used, world.bea.last_used);
  // The keyboard: the focus to Ada's card selects it, Enter puts her in use.
  t.PointerAway();
  const auto focus_ring_on = [&](int card) {
    const Point c = cards.CardCentre(card, 3);
    const float left = c.x - cards.CardWidth(3) / 2;
    return CountColourIn(t.Shot(), int(left - 9 * t.s), int(c.y - 100 * t.s), int(left - 5 * t.s),
                         int(c.y + 100 * t.s), 0xffffff, 4) > 40;
  };
  ASSERT_TRUE(Until(
      [&] {
        if (session.WaitReady(10s))
          session.input.PressKey(session.display, focus_ring_on(2) ? XK_Left : XK_Right);
      },
      [&] { return focus_ring_on(1); }, 12))
      << "the keyboard did not reach Ada's card";
  ASSERT_TRUE(Tap(session, XK_Return, [&] { return StoreOnDisk().current == world.ada.id; }))
      << session.Log();
  // Enter on the current profile's card opens its page, on the Summary.
  ASSERT_TRUE(PressUntilLogged(session, XK_Return, "page: Profile")) << session.Log();
  t.PointerAway();
  t.SettledShot();
  t.Save("profile_summary_en.png");

  // R (the Y prompt) opens the editor.
  ASSERT_TRUE(PressUntilLogged(session, XK_r, "page: Profile: edit")) << session.Log();
  const EditGeometry edit{t.s, float(t.width), float(t.height)};
  t.PointerAway();
  t.SettledShot();
  t.Save("profile_edit_en.png");
  // A name of 16 characters keeps 15; a motto of 41 keeps 40; the owl, the
  // fourth colour; Save writes them.
  // Each key in a field is pressed until the launcher logs what it did.
  const auto logged = [&](const std::string& line) {
    const size_t before = LogCount(session, line);
    return [&session, line, before] { return LogCount(session, line) > before; };
  };
  const auto type = [&](const char* field, std::string text, const std::string& typed,
                        size_t limit) {
    for (const char c : typed) {
      if (launcher::Utf8Length(text) < limit) text += c;
      const std::string line = std::string("edit: ") + field + " \"" + text + "\" " +
                               std::to_string(launcher::Utf8Length(text)) + "/" +
                               std::to_string(limit);
      const std::string name(1, c);
      if (!session.PressKey(XStringToKeysym(name.c_str()), logged(line), 30s)) return false;
    }
    return true;
  };
  const auto erase = [&](const char* field, std::string text, size_t limit) {
    while (!text.empty()) {
      text.pop_back();
      const std::string line = std::string("edit: ") + field + " \"" + text + "\" " +
                               std::to_string(launcher::Utf8Length(text)) + "/" +
                               std::to_string(limit);
      if (!session.PressKey(XK_BackSpace, logged(line), 30s)) return false;
    }
    return true;
  };
  // A field is clicked until it is the one typed in (its accent outline):
  // keys pressed before that would go to the field typed in before.
  const auto focus = [&](bool motto) {
    const Point at = motto ? edit.MottoField() : edit.NameField();
    const auto r = edit.FieldEdge(motto);
    return Until([&] { t.Click(at.x, at.y); },
                 [&] { return CountColourIn(t.Shot(), r[0], r[1], r[2], r[3], kAccent, 40) > 10; });
  };
  ASSERT_TRUE(focus(false)) << "a click did not put the name field in use";
  ASSERT_TRUE(erase("name", "Ada", 15)) << session.Log();
  ASSERT_TRUE(type("name", "", "adalinelovelace", 15)) << session.Log();
  // The sixteenth character is not taken.
  session.input.PressKey(session.display, XK_x);
  ASSERT_TRUE(focus(true)) << "a click did not put the motto field in use";
  ASSERT_TRUE(erase("motto", "Plays every night", 40)) << session.Log();
  ASSERT_TRUE(type("motto", "", "abcdefghijabcdefghijabcdefghijabcdefghij", 40)) << session.Log();
  session.input.PressKey(session.display, XK_x);
  ASSERT_TRUE(Until([&] { t.Click(edit.Tile(1).x, edit.Tile(1).y); }, logged("edit: avatar 1")));
  ASSERT_TRUE(Until([&] { t.Click(edit.Swatch(3).x, edit.Swatch(3).y); }, logged("edit: color 3")));
  t.PointerAway();
  t.SettledShot();
  // The store read back is kept while its profile is looked at.
  const auto saved_name = [&] {
    const launcher::ProfileStore disk = StoreOnDisk();
    const launcher::PlayerProfile* ada = Named(disk, world.ada.id);
    return ada ? ada->name : std::string("(no profile)");
  };
  ASSERT_TRUE(Until([&] { t.Click(edit.Save().x, edit.Save().y); },
                    [&] { return saved_name() == "adalinelovelace"; }))
      << saved_name() << "\n"
      << session.Log();
  {
    const launcher::ProfileStore disk = StoreOnDisk();
    const launcher::PlayerProfile* ada = Named(disk, world.ada.id);
    EXPECT_EQ(ada->motto, "abcdefghijabcdefghijabcdefghijabcdefghij");
    EXPECT_EQ(ada->avatar, "owl");
    EXPECT_EQ(ada->color, 3);
  }
  ASSERT_TRUE(session.WaitForLog("page: Profile", 2)) << session.Log();

  // Back on the profile page: the My games pill by mouse, then a game's
  // See achievements with the keyboard.
  t.Save("profile_page_after_edit_en.png");

  // The editor again, from the profile page: Delete pressed twice sends Ada
  // to the trash; Bea becomes current.
  ASSERT_TRUE(PressUntilLogged(session, XK_r, "page: Profile: edit")) << session.Log();
  t.Click(edit.Delete().x, edit.Delete().y);
  ASSERT_TRUE(Until([&] { t.Click(edit.Delete().x, edit.Delete().y); },
                    [&] { return Named(StoreOnDisk(), world.ada.id) == nullptr; }))
      << session.Log();
  EXPECT_EQ(StoreOnDisk().current, world.bea.id);
  EXPECT_FALSE(fs::exists(world.ada.folder));
  ASSERT_TRUE(session.WaitForLog("page: Profiles", 2)) << session.Log();
  t.Stop();
}

// A photo of 400 x 200: a red band of 100 on the left, blue in the middle
// 200 and a green band of 100 on the right; written by cairo.
bool WriteBandedPhoto(const fs::path& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 200);
  cairo_t* cr = cairo_create(surface);
  const struct {
    double x, w, r, g, b;
  } bands[] = {{0, 100, 1, 0, 0}, {100, 200, 0, 0, 1}, {300, 100, 0, 1, 0}};
  for (const auto& band : bands) {
    cairo_set_source_rgb(cr, band.r, band.g, band.b);
    cairo_rectangle(cr, band.x, 0, band.w, 200);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

// The editor's photo: the photo tile asks the desktop's chooser, the chosen
// file shows in the preview, and Save writes avatar.png into the profile's
// folder (the centred square of the photo at 256 x 256, RGBA) and the key
// "photo" into profile.toml.
TEST(LauncherProfilePages, EditorPhotoIsChosenAndSaved) {
  PagesSession t;
  ProfileFixture store(t.folder.path);
  const ProfileWorld world = MakeProfileWorld(store);
  const fs::path photo = t.folder.path / "holiday photo.png";
  ASSERT_TRUE(WriteBandedPhoto(photo));
  PortalBus portal;
  ASSERT_TRUE(portal.Start(t.folder.path, photo.string()));
  ASSERT_TRUE(t.Start(1)) << t.session->Problem() << "\n" << t.session->Log();
  LauncherSession& session = *t.session;
  const CardsGeometry cards{t.s, float(t.width), float(t.height)};
  ASSERT_TRUE(PressUntilLogged(session, XK_p, "page: Profiles")) << session.Log();
  ASSERT_TRUE(Until([&] { t.Click(cards.CardCentre(1, 3).x, cards.CardCentre(1, 3).y); },
                    [&] { return LogCount(session, "page: Profile\n") > 0; }))
      << session.Log();
  ASSERT_TRUE(PressUntilLogged(session, XK_r, "page: Profile: edit")) << session.Log();
  const EditGeometry edit{t.s, float(t.width), float(t.height)};
  const fs::path avatar = world.ada.folder / "avatar.png";
  ASSERT_FALSE(fs::exists(avatar));

  // The photo tile (the last) shows no photo yet: a press asks the chooser.
  const std::string chosen = "edit: the desktop's chooser chose " + photo.string();
  ASSERT_TRUE(Until([&] { t.Click(edit.Tile(5).x, edit.Tile(5).y); },
                    [&] { return LogCount(session, chosen) > 0; }))
      << session.Log();
  // The preview shows the photo's blue middle.
  const Point preview = {40 * t.s + 190 * t.s, edit.Top() + 74 * t.s + 90 * t.s};
  ASSERT_TRUE(WaitFor([&] {
    return CountColourIn(t.Shot(), int(preview.x - 40 * t.s), int(preview.y - 40 * t.s),
                         int(preview.x + 40 * t.s), int(preview.y + 40 * t.s), 0x0000ff, 8) > 1000;
  })) << "the preview does not show the photo";
  t.PointerAway();
  t.SettledShot();
  t.Save("profile_edit_photo_en.png");
  ASSERT_TRUE(Until([&] { t.Click(edit.Save().x, edit.Save().y); },
                    [&] { return OnDisk(world.ada.id).avatar == "photo"; }))
      << session.Log();
  // Only one chooser was asked, for a photo.
  {
    std::istringstream requests(ReadAll(portal.requests));
    size_t count = 0;
    for (std::string line; std::getline(requests, line); ++count)
      EXPECT_EQ(line, "Upload photo|0");
    EXPECT_GE(count, 1u);
  }

  // avatar.png: a PNG of 256 x 256 with 8-bit RGBA (colour type 6) in its
  // header, holding the blue middle square.
  const std::string bytes = ReadAll(avatar);
  ASSERT_GE(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  const auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
  EXPECT_EQ(int(uint8_t(bytes[24])), 8);
  EXPECT_EQ(int(uint8_t(bytes[25])), 6);
  cairo_surface_t* decoded = cairo_image_surface_create_from_png(avatar.c_str());
  ASSERT_EQ(cairo_surface_status(decoded), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(decoded), 256);
  EXPECT_EQ(cairo_image_surface_get_height(decoded), 256);
  EXPECT_EQ(cairo_image_surface_get_format(decoded), CAIRO_FORMAT_ARGB32);
  {
    cairo_surface_flush(decoded);
    const unsigned char* data = cairo_image_surface_get_data(decoded);
    const int stride = cairo_image_surface_get_stride(decoded);
    size_t not_blue = 0;
    // Away from the edges, where scaling may blend in what lies beyond.
    for (int y = 2; y < 254; ++y) {
      for (int x = 2; x < 254; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, data + y * stride + x * 4, 4);  // native-endian ARGB
        const uint32_t a = pixel >> 24, r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff,
                       b = pixel & 0xff;
        if (a != 255 || r > 8 || g > 8 || b < 247) ++not_blue;
      }
    }
    EXPECT_EQ(not_blue, 0u);
  }
  cairo_surface_destroy(decoded);
  // Back on her page, its header shows her avatar, now the photo: the
  // 80-point circle 20 points into the header card.
  ASSERT_TRUE(session.WaitForLog("page: Profile\n", 2)) << session.Log();
  const Point header_avatar = {40 * t.s + 20 * t.s + 40 * t.s,
                               std::round(72 * t.s) + 24 * t.s + 56 * t.s};
  EXPECT_TRUE(WaitFor([&] {
    return CountColourIn(t.Shot(), int(header_avatar.x - 25 * t.s), int(header_avatar.y - 25 * t.s),
                         int(header_avatar.x + 25 * t.s), int(header_avatar.y + 25 * t.s), 0x0000ff,
                         8) > 2000;
  })) << "the profile page does not show the photo";
  t.Stop();
}

// A chosen file that is no picture: the error line says so, the avatar
// stays the owl, and Save writes no photo.
TEST(LauncherProfilePages, EditorPhotoThatCannotBeReadChangesNothing) {
  PagesSession t;
  ProfileFixture store(t.folder.path);
  const ProfileWorld world = MakeProfileWorld(store);
  const fs::path photo = t.folder.path / "notes.png";
  fixture::WriteText(photo, "not a picture\n");
  PortalBus portal;
  ASSERT_TRUE(portal.Start(t.folder.path, photo.string()));
  ASSERT_TRUE(t.Start(1)) << t.session->Problem() << "\n" << t.session->Log();
  LauncherSession& session = *t.session;
  const CardsGeometry cards{t.s, float(t.width), float(t.height)};
  ASSERT_TRUE(PressUntilLogged(session, XK_p, "page: Profiles")) << session.Log();
  ASSERT_TRUE(Until([&] { t.Click(cards.CardCentre(1, 3).x, cards.CardCentre(1, 3).y); },
                    [&] { return LogCount(session, "page: Profile\n") > 0; }))
      << session.Log();
  ASSERT_TRUE(PressUntilLogged(session, XK_r, "page: Profile: edit")) << session.Log();
  const EditGeometry edit{t.s, float(t.width), float(t.height)};
  const std::string chosen = "edit: the desktop's chooser chose " + photo.string();
  ASSERT_TRUE(Until([&] { t.Click(edit.Tile(5).x, edit.Tile(5).y); },
                    [&] { return LogCount(session, chosen) > 0; }))
      << session.Log();
  // The error line, 12 points above the buttons, in the error colour.
  const float row_top = edit.RowMiddle() - 28 * t.s;
  EXPECT_TRUE(WaitFor([&] {
    return CountColourIn(t.Shot(), int(edit.Left()), int(row_top - 34 * t.s),
                         int(edit.Left() + 300 * t.s), int(row_top - 10 * t.s), 0xf07b6b, 16) > 50;
  })) << "no error line";
  t.PointerAway();
  t.SettledShot();
  t.Save("profile_edit_photo_unreadable_en.png");
  ASSERT_TRUE(Until([&] { t.Click(edit.Save().x, edit.Save().y); },
                    LoggedOnceMore(session, "profile saved: " + world.ada.id)))
      << session.Log();
  EXPECT_EQ(OnDisk(world.ada.id).avatar, "owl");
  EXPECT_FALSE(fs::exists(world.ada.folder / "avatar.png"));
  t.Stop();
}

// Each profile page once in English and once in German, reached by mouse
// and keys, saved as screenshots in the build tree.
TEST(LauncherProfilePages, EveryProfilePageInTwoLanguages) {
  for (const int language : {1, 3}) {
    PagesSession t;
    ProfileFixture store(t.folder.path);
    ProfileWorld world = MakeProfileWorld(store);
    world.ada.showcase = {launcher::PinText(launcher::kGameTitleId, 1),
                          launcher::PinText(kAshenDrift, 1)};
    launcher::WriteProfileToml(store.store, world.ada);
    ASSERT_TRUE(t.Start(language)) << t.session->Problem() << "\n" << t.session->Log();
    LauncherSession& session = *t.session;
    const std::string suffix = language == 1 ? "_en.png" : "_de.png";
    const auto save = [&](const char* name) {
      t.PointerAway();
      t.SettledShot();
      t.Save((std::string("profile_") + name + suffix).c_str());
    };
    const CardsGeometry cards{t.s, float(t.width), float(t.height)};
    ASSERT_TRUE(PressUntilLogged(session, XK_p, "page: Profiles")) << session.Log();
    save("cards");
    // Ada's card (the current profile): her page on the Summary.
    ASSERT_TRUE(Until([&] { t.Click(cards.CardCentre(1, 3).x, cards.CardCentre(1, 3).y); },
                      [&] { return LogCount(session, "page: Profile\n") > 0; }))
        << session.Log();
    save("summary");
    // Q switches to My games; the first game's See achievements opens its
    // page.
    {
      const launcher::RgbaImage summary = t.SettledShot();
      const std::array<int, 4> section = {int(40 * t.s), int(t.height / 2), int(t.width - 40 * t.s),
                                          int(t.height - 80 * t.s)};
      ASSERT_TRUE(Tap(session, XK_q, [&] { return Differs(summary, t.Shot(), section); }));
    }
    save("my_games");
    const float section_top = std::round(72 * t.s) + 24 * t.s + 112 * t.s + 16 * t.s;
    const float section_bottom = t.height - std::round(52 * t.s) - 20 * t.s;
    const float card_width = (t.width - 80 * t.s - 32 * t.s) / 3;
    const float card_bottom = section_top + std::max(section_bottom - section_top, 400 * t.s);
    const float see_x = 40 * t.s + 20 * t.s + (card_width - 50 * t.s) / 4;
    const float see_y = card_bottom - 20 * t.s - 23 * t.s;
    ASSERT_TRUE(Until([&] { t.Click(see_x, see_y); },
                      [&] { return LogCount(session, "page: Profile: a game") > 0; }))
        << session.Log();
    save("game");
    // Back, then the editor.
    ASSERT_TRUE(PressUntilLogged(session, XK_Escape, "page: Profile\n")) << session.Log();
    ASSERT_TRUE(PressUntilLogged(session, XK_r, "page: Profile: edit")) << session.Log();
    save("edit");
    t.Stop();
  }
}

// A button of the virtual pad pressed and let go, again while nothing shows
// that the launcher took it.  The pad's host answers each change once the
// launcher's loop has taken it, so the button is down for the one frame drawn
// between the press and the release: held any longer, the page's navigation
// repeats a d-pad press as soon as the frames seen with it down add up to the
// repeat delay, which two slow frames of a busy machine do (one Down then
// moves two rows).
bool PadPress(PagesSession& t, int pad, int button, const std::function<bool()>& done) {
  return Until(
      [&] {
        t.pads->Button(pad, button, true);
        t.pads->Button(pad, button, false);
      },
      done);
}

bool PadPressUntilLogged(PagesSession& t, int pad, int button, const std::string& line) {
  const size_t before = LogCount(*t.session, line);
  return PadPress(t, pad, button, [&] { return LogCount(*t.session, line) > before; });
}

// Whether the white focus ring runs through the small box around (x, y).
bool RingThrough(const launcher::RgbaImage& shot, float s, float x, float y) {
  return CountColourIn(shot, int(x - 4 * s), int(y - 4 * s), int(x + 4 * s), int(y + 4 * s),
                       0xffffff, 4) > 6;
}

// Which of the items the focus ring is on: the ring runs 5.5 points outside
// an item, so each item is probed there (a point on its edge moved out by
// 5.5 points); -1 for none.
int FocusedAmong(const launcher::RgbaImage& shot, float s, const std::vector<Point>& probes) {
  int found = -1;
  for (size_t i = 0; i < probes.size(); ++i) {
    if (!RingThrough(shot, s, probes[i].x, probes[i].y)) continue;
    if (found >= 0) return -1;  // more than one: not settled
    found = int(i);
  }
  return found;
}

// Moves the focus with the d-pad until the ring is on item `target` of
// `probes`: `direction` gives the d-pad button to press from the item the
// ring is on (-1 when it is on none of them).
bool PadFocus(PagesSession& t, int pad, const std::vector<Point>& probes, int target,
              const std::function<int(int)>& direction) {
  for (int step = 0; step < 16; ++step) {
    const launcher::RgbaImage before = t.SettledShot();
    const int at = FocusedAmong(before, t.s, probes);
    if (at == target) return true;
    if (!PadPress(t, pad, direction(at), [&] {
          return DifferingPixels(before, t.Shot(), {0, 0, t.width, t.height}) > 100;
        })) {
      t.Save("pad_focus_failed.png");
      return false;
    }
  }
  t.Save("pad_focus_failed.png");
  return false;
}

// The same along a row of items (probes in left-to-right order); `enter`
// is the direction that brings the focus into the row from elsewhere.
bool PadFocusInRow(PagesSession& t, int pad, const std::vector<Point>& probes, int target,
                   int enter) {
  return PadFocus(t, pad, probes, target, [&](int at) {
    return at < 0        ? enter
           : at > target ? SDL_CONTROLLER_BUTTON_DPAD_LEFT
                         : SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
  });
}

// The controller test's launcher, its pad and the profiles in the store.
struct PadRun {
  PagesSession& t;
  LauncherSession& session;
  int pad;
  const ProfileWorld& world;
};

// The rings round the editor's avatar tiles and colour swatches, probed at
// their tops.
struct EditRings {
  std::vector<Point> tiles, swatches;
};

EditRings EditorRings(const PagesSession& t, const EditGeometry& edit) {
  EditRings rings;
  for (int i = 0; i < 6; ++i) {
    // The tops of the rings round the tiles (radius 44 + 5.5) and swatches
    // (24 + 5.5): their sides come close to the neighbours' rings.
    rings.tiles.push_back({edit.Tile(i).x, edit.Tile(i).y - 49.5f * t.s});
    rings.swatches.push_back({edit.Swatch(i).x, edit.Swatch(i).y - 29.5f * t.s});
  }
  return rings;
}

// Which tile shows the accent circle (radius 42.5) of the chosen avatar,
// probed left of its middle, inside where the focus ring runs; -1 for none
// or more than one.  The log line of a page or a choice comes before the
// frame that draws it, and a d-pad press judged from the picture before
// would be one too many: each step waits for the editor to show the
// avatar chosen.
int ChosenTile(PagesSession& t, const EditGeometry& edit) {
  const launcher::RgbaImage shot = t.Shot();
  int found = -1;
  for (int i = 0; i < 6; ++i) {
    const Point c = edit.Tile(i);
    const float x = c.x - 42.5f * t.s;
    if (CountColourIn(shot, int(x - 3 * t.s), int(c.y - 4 * t.s), int(x + 3 * t.s),
                      int(c.y + 4 * t.s), kAccent, 30) <= 6)
      continue;
    if (found >= 0) return -1;
    found = i;
  }
  return found;
}

// The achievements page by the controller: the filter, the d-pad over the
// grid and a secret revealed and hidden.
void AchievementsByPad(PadRun& r) {
  PagesSession& t = r.t;
  LauncherSession& session = r.session;
  const int pad = r.pad;
  const AchievementsGeometry g{t.s, float(t.width), float(t.height)};
  // RB twice: the achievements page; its first card has the focus.
  for (const char* page : {"page: DLC", "page: Achievements"})
    ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, page))
        << page << "\n"
        << session.Log();
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto c = g.Card(7);
        return CountColourIn(t.Shot(), c[0], c[1], c[2], c[3], 0x151212, 4) > 1000;
      },
      30s));
  // The selected card: its accent outline.
  const auto selected = [&](int j) {
    const auto c = g.Card(j);
    return CountColourIn(t.Shot(), c[0] - 4, c[1] - 4, c[0] + 2, c[3], kAccent, 30) > 40;
  };
  ASSERT_TRUE(WaitFor([&] { return selected(0); }, 30s));
  // X steps the filter: Unlocked leaves the second row empty; twice more
  // and all are back.
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_X, [&] {
    const auto c = g.Card(4);
    return CountColourIn(t.Shot(), c[0], c[1], c[2], c[3], 0x151212, 4) < 100;
  }));
  for (int i = 0; i < 2; ++i) {
    const launcher::RgbaImage before = t.SettledShot();
    ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_X,
                         [&] { return Differs(before, t.Shot(), g.Chips()); }));
  }
  // The focus stayed on the first card through the filters, so it is the
  // one selected again; the d-pad moves the selection with the focus over
  // the grid of four columns (unlocked first: 1, 4, 6, then 2, 3, 5, 7, 8).
  EXPECT_TRUE(WaitFor([&] { return selected(0); }, 30s)) << "the focus left the grid";
  const struct {
    int button;
    int card;
  } moves[] = {{SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1},
               {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 5},
               {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 4}};
  for (const auto& move : moves) {
    ASSERT_TRUE(PadPress(t, pad, move.button, [&] { return selected(move.card); }))
        << "the d-pad did not reach card " << move.card;
  }
  // Card 4 is the secret number 3, locked: Y reveals it (the card and the
  // panel change), Y again hides it, and both are as they were.
  t.PointerAway();
  const launcher::RgbaImage hidden = t.SettledShot();
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_Y, [&] {
    return Differs(hidden, t.Shot(), g.Card(4));
  })) << "Y did not reveal the secret";
  EXPECT_TRUE(Differs(hidden, t.SettledShot(), g.Detail()));
  t.Save("profile_achievements_revealed_by_pad_de.png");
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_Y, [&] {
    return !Differs(hidden, t.Shot(), g.Card(4));
  })) << "Y did not hide the secret again";
  EXPECT_FALSE(Differs(hidden, t.SettledShot(), g.Detail()));
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_DPAD_UP, [&] { return selected(0); }));
}

// The profile cards by the controller: A puts a profile in use and opens
// its page.
void ProfileCardsByPad(PadRun& r) {
  PagesSession& t = r.t;
  LauncherSession& session = r.session;
  const int pad = r.pad;
  const ProfileWorld& world = r.world;
  // View: the profile cards.
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_BACK, "page: Profiles"));
  t.SettledShot();
  t.Save("profile_cards_by_pad_de.png");
  // The first card (Bea's) has the focus: A puts her in use, in the store.
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A, [&] {
    return StoreOnDisk().current == world.bea.id;
  })) << session.Log();
  // Right to Ada's card, A puts her in use again, and A on the card of the
  // profile in use opens her page.
  const CardsGeometry cards{t.s, float(t.width), float(t.height)};
  std::vector<Point> card_rings;
  for (int i = 0; i < 3; ++i) {
    const Point c = cards.CardCentre(i, 3);
    card_rings.push_back({c.x - cards.CardWidth(3) / 2 - 7 * t.s, c.y});
  }
  ASSERT_TRUE(PadFocusInRow(t, pad, card_rings, 1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT))
      << "the d-pad did not reach Ada's card";
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A, [&] {
    return StoreOnDisk().current == world.ada.id;
  })) << session.Log();
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_A, "page: Profile\n"))
      << session.Log();
}

// Ada's games by the controller, and the page of the first one.
void GamePageByPad(PadRun& r) {
  PagesSession& t = r.t;
  LauncherSession& session = r.session;
  const int pad = r.pad;
  // RB: My games.  The d-pad to the first game's See achievements (the
  // buttons of the three game cards, left to right), A opens its page.
  {
    const launcher::RgbaImage summary = t.SettledShot();
    const std::array<int, 4> section = {int(40 * t.s), int(t.height / 2), int(t.width - 40 * t.s),
                                        int(t.height - 80 * t.s)};
    ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                         [&] { return Differs(summary, t.Shot(), section); }));
  }
  {
    const float section_top = std::round(72 * t.s) + 24 * t.s + 112 * t.s + 16 * t.s;
    const float section_bottom = t.height - std::round(52 * t.s) - 20 * t.s;
    const float card_width = (t.width - 80 * t.s - 32 * t.s) / 3;
    const float card_bottom = section_top + std::max(section_bottom - section_top, 400 * t.s);
    const float buttons_top = card_bottom - 20 * t.s - 46 * t.s;
    const float see_width = (card_width - 50 * t.s) / 2;
    std::vector<Point> buttons;
    for (int i = 0; i < 3; ++i) {
      const float left = 40 * t.s + i * (card_width + 16 * t.s) + 20 * t.s;
      // Above the middle of each button, where its ring runs.
      buttons.push_back({left + see_width / 2, buttons_top - 7 * t.s});
      buttons.push_back({left + see_width + 10 * t.s + see_width / 2, buttons_top - 7 * t.s});
    }
    ASSERT_TRUE(PadFocusInRow(t, pad, buttons, 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN))
        << "the d-pad did not reach See achievements";
  }
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_A, "page: Profile: a game"))
      << session.Log();
  t.PointerAway();
  t.SettledShot();
  t.Save("profile_game_by_pad_de.png");
}

// Pins of the showcase by the controller, on the page of a game.
void ShowcaseByPad(PadRun& r) {
  PagesSession& t = r.t;
  LauncherSession& session = r.session;
  const int pad = r.pad;
  const ProfileWorld& world = r.world;
  // This game's unlocked achievements (1, 4 and 6) in two columns (the
  // page opens with no item focused: the d-pad brings the focus to the
  // first card).  A pins it, the d-pad and A pin the other two; each pin is
  // in profile.toml at once, in the order made.
  const std::string pin1 = launcher::PinText(launcher::kGameTitleId, 1);
  const std::string pin4 = launcher::PinText(launcher::kGameTitleId, 4);
  const std::string pin6 = launcher::PinText(launcher::kGameTitleId, 6);
  const float list_top = std::round(72 * t.s) + 24 * t.s + 96 * t.s + 16 * t.s;
  const float game_card_width = std::floor((t.width - 80 * t.s - 8 * t.s - 12 * t.s) / 2);
  std::vector<Point> game_cards;
  for (int j = 0; j < 3; ++j) {
    const float x = 40 * t.s + 4 * t.s + (j % 2) * (game_card_width + 12 * t.s);
    const float y = list_top + 4 * t.s + (j / 2) * 92 * t.s;
    // The ring left of each left card and under the right one, where no
    // neighbour's ring runs and the list's edge does not cut it.
    game_cards.push_back(j % 2 == 0 ? Point{x - 7 * t.s, y + 41 * t.s}
                                    : Point{x + game_card_width / 2, y + 82 * t.s + 7 * t.s});
  }
  const auto showcase_is = [&](const std::vector<std::string>& pins) {
    return WaitFor([&] { return OnDisk(world.ada.id).showcase == pins; }, 30s);
  };
  const auto to_first_card = [](int at) {
    return at < 0    ? SDL_CONTROLLER_BUTTON_DPAD_DOWN
           : at == 1 ? SDL_CONTROLLER_BUTTON_DPAD_LEFT
                     : SDL_CONTROLLER_BUTTON_DPAD_UP;
  };
  ASSERT_TRUE(PadFocus(t, pad, game_cards, 0, to_first_card))
      << "the d-pad did not reach the first card";
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A,
                       LoggedOnceMore(session, "showcase: pinned " + pin1)))
      << session.Log();
  EXPECT_TRUE(showcase_is({pin1}));
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
                       [&] { return FocusedAmong(t.Shot(), t.s, game_cards) == 1; }));
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A,
                       LoggedOnceMore(session, "showcase: pinned " + pin4)))
      << session.Log();
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                       [&] { return FocusedAmong(t.Shot(), t.s, game_cards) == 2; }));
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A,
                       LoggedOnceMore(session, "showcase: pinned " + pin6)))
      << session.Log();
  EXPECT_TRUE(showcase_is({pin1, pin4, pin6}));
  // A again on the first card unpins it; the later pins move up.
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_DPAD_UP,
                       [&] { return FocusedAmong(t.Shot(), t.s, game_cards) == 0; }));
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A,
                       LoggedOnceMore(session, "showcase: unpinned " + pin1)))
      << session.Log();
  EXPECT_TRUE(showcase_is({pin4, pin6}));
  // X: the locked ones, which cannot be pinned: A on the first of them
  // changes nothing (X again, to All, is taken after it).
  {
    const launcher::RgbaImage unlocked_only = t.SettledShot();
    ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_X, [&] {
      return DifferingPixels(unlocked_only, t.Shot(), {0, 0, t.width, t.height}) > 1000;
    }));
  }
  ASSERT_TRUE(PadFocus(t, pad, game_cards, 0, to_first_card))
      << "the d-pad did not reach the first locked card";
  const size_t showcase_lines = LogCount(session, "showcase: ");
  t.pads->Button(pad, SDL_CONTROLLER_BUTTON_A, true);
  t.pads->Button(pad, SDL_CONTROLLER_BUTTON_A, false);
  {
    const launcher::RgbaImage locked_only = t.SettledShot();
    ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_X, [&] {
      return DifferingPixels(locked_only, t.Shot(), {0, 0, t.width, t.height}) > 1000;
    }));
  }
  t.SettledShot();
  EXPECT_EQ(LogCount(session, "showcase: "), showcase_lines) << session.Log();
  EXPECT_EQ(OnDisk(world.ada.id).showcase, (std::vector<std::string>{pin4, pin6}));
}

// The profile editor by the controller: a new avatar and colour, saved.
void EditorSavesByPad(PadRun& r) {
  PagesSession& t = r.t;
  LauncherSession& session = r.session;
  const int pad = r.pad;
  const ProfileWorld& world = r.world;
  // B: back to her page; Y opens the editor on her owl, with no item
  // focused (Down brings the focus in from above).  The d-pad and A choose
  // the cat (3) and the last colour (5), then Save: the store has them.
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_B, "page: Profile\n"))
      << session.Log();
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_Y, "page: Profile: edit"))
      << session.Log();
  const EditGeometry edit{t.s, float(t.width), float(t.height)};
  const EditRings rings = EditorRings(t, edit);
  ASSERT_TRUE(WaitFor([&] { return ChosenTile(t, edit) == 1; }, 30s)) << "the editor shows no owl";
  ASSERT_TRUE(PadFocusInRow(t, pad, rings.tiles, 3, SDL_CONTROLLER_BUTTON_DPAD_DOWN))
      << "the d-pad did not reach the cat";
  {
    const auto chosen = LoggedOnceMore(session, "edit: avatar 3");
    ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A, [&] {
      return chosen() && ChosenTile(t, edit) == 3;
    })) << session.Log();
  }
  ASSERT_TRUE(PadFocusInRow(t, pad, rings.swatches, 5, SDL_CONTROLLER_BUTTON_DPAD_DOWN))
      << "the d-pad did not reach the last colour";
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A, LoggedOnceMore(session, "edit: color 5")))
      << session.Log();
  // Down to the row of buttons, then left to Save, the first of them (its
  // ring left of its edge).
  {
    const launcher::RgbaImage before = t.SettledShot();
    ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN, [&] {
      return FocusedAmong(t.Shot(), t.s, rings.swatches) < 0 &&
             DifferingPixels(before, t.Shot(), {0, 0, t.width, t.height}) > 100;
    }));
  }
  const std::vector<Point> save = {{edit.Left() - 7 * t.s, edit.RowMiddle()}};
  ASSERT_TRUE(PadFocus(t, pad, save, 0, [](int) { return SDL_CONTROLLER_BUTTON_DPAD_LEFT; }))
      << "the d-pad did not reach Save";
  ASSERT_TRUE(
      PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_A, "profile saved: " + world.ada.id))
      << session.Log();
  {
    const launcher::PlayerProfile ada = OnDisk(world.ada.id);
    EXPECT_EQ(ada.avatar, "cat");
    EXPECT_EQ(ada.color, 5);
    EXPECT_EQ(ada.name, "Ada");
    EXPECT_EQ(ada.motto, "Plays every night");
  }
  ASSERT_TRUE(session.WaitForLog("page: Profile\n", 3)) << session.Log();
}

// The profile editor left with B: nothing is saved.
void EditorLeftUnsavedByPad(PadRun& r) {
  PagesSession& t = r.t;
  LauncherSession& session = r.session;
  const int pad = r.pad;
  const ProfileWorld& world = r.world;
  const EditGeometry edit{t.s, float(t.width), float(t.height)};
  const EditRings rings = EditorRings(t, edit);
  // The editor again: B leaves it without saving.
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_Y, "page: Profile: edit"))
      << session.Log();
  ASSERT_TRUE(WaitFor([&] { return ChosenTile(t, edit) == 3; }, 30s)) << "the editor shows no cat";
  ASSERT_TRUE(PadFocusInRow(t, pad, rings.tiles, 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A, LoggedOnceMore(session, "edit: avatar 0")))
      << session.Log();
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_B, "page: Profile\n"))
      << session.Log();
  EXPECT_EQ(OnDisk(world.ada.id).avatar, "cat");
}

// The profile deleted from its editor by the controller.
void ProfileDeletedByPad(PadRun& r) {
  PagesSession& t = r.t;
  LauncherSession& session = r.session;
  const int pad = r.pad;
  const ProfileWorld& world = r.world;
  const EditGeometry edit{t.s, float(t.width), float(t.height)};
  // The editor once more: down to the row of buttons and right along it to
  // Delete profile (its ring right of its edge); A twice sends Ada to the
  // trash, Bea becomes current and the cards show.
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_Y, "page: Profile: edit"))
      << session.Log();
  ASSERT_TRUE(WaitFor([&] { return ChosenTile(t, edit) == 3; }, 30s)) << "the editor shows no cat";
  {
    const std::vector<Point> delete_button = {{edit.Right() + 7 * t.s, edit.RowMiddle()}};
    const auto in_row = [&](const launcher::RgbaImage& shot) {
      return CountColourIn(shot, int(edit.Left() - 10 * t.s), int(edit.RowMiddle() - 36 * t.s),
                           int(edit.Right() + 10 * t.s), int(edit.RowMiddle() + 36 * t.s), 0xffffff,
                           4) > 40;
    };
    ASSERT_TRUE(PadFocus(t, pad, delete_button, 0, [&](int) {
      return in_row(t.Shot()) ? SDL_CONTROLLER_BUTTON_DPAD_RIGHT : SDL_CONTROLLER_BUTTON_DPAD_DOWN;
    })) << "the d-pad did not reach Delete profile";
  }
  {
    const launcher::RgbaImage unarmed = t.SettledShot();
    const std::array<int, 4> row = {int(edit.Left()), int(edit.RowMiddle() - 28 * t.s),
                                    int(edit.Right()), int(edit.RowMiddle() + 28 * t.s)};
    ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A, [&] {
      return Differs(unarmed, t.Shot(), row);
    })) << "the first press did not arm Delete";
  }
  EXPECT_NE(Named(StoreOnDisk(), world.ada.id), nullptr) << "one press deleted";
  ASSERT_TRUE(PadPress(t, pad, SDL_CONTROLLER_BUTTON_A, [&] {
    return Named(StoreOnDisk(), world.ada.id) == nullptr;
  })) << session.Log();
  EXPECT_EQ(StoreOnDisk().current, world.bea.id);
  EXPECT_FALSE(fs::exists(world.ada.folder));
  ASSERT_TRUE(session.WaitForLog("page: Profiles", 2)) << session.Log();
}

TEST(LauncherProfilePages, EveryPageByController) {
  PagesSession t;
  ProfileFixture store(t.folder.path);
  const ProfileWorld world = MakeProfileWorld(store);
  ASSERT_TRUE(t.Start(3, true)) << t.session->Problem() << "\n" << t.session->Log();
  LauncherSession& session = *t.session;
  ASSERT_EQ(t.pads->problem(), "");
  const int pad = t.pads->Attach(XboxOnePad());
  ASSERT_GE(pad, 0);
  ASSERT_TRUE(session.WaitForLog("controller connected")) << session.Log();
  t.PointerAway();
  PadRun r{t, session, pad, world};

  ASSERT_NO_FATAL_FAILURE(AchievementsByPad(r));
  ASSERT_NO_FATAL_FAILURE(ProfileCardsByPad(r));
  ASSERT_NO_FATAL_FAILURE(GamePageByPad(r));
  ASSERT_NO_FATAL_FAILURE(ShowcaseByPad(r));
  ASSERT_NO_FATAL_FAILURE(EditorSavesByPad(r));
  ASSERT_NO_FATAL_FAILURE(EditorLeftUnsavedByPad(r));
  ASSERT_NO_FATAL_FAILURE(ProfileDeletedByPad(r));

  // B leaves the cards for Play.
  ASSERT_TRUE(PadPressUntilLogged(t, pad, SDL_CONTROLLER_BUTTON_B, "page: Play")) << session.Log();
  t.Stop();
}

}  // namespace
