// The settings pages of the real launcher on a display of its own, driven by
// keyboard and mouse: held left and right and the step buttons change a
// row's value, which is in tamba_options.toml at once; the description
// panel follows the current row; the category buttons and the rows hand the
// focus to each other; Y (R) resets the page's group; the language switches
// every text at once; a failed write is shown and loses nothing.
// Screenshots of every page in English and German are saved in the build
// tree.
#include "page_test_support.h"

#include "app_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

constexpr uint32_t kAccent = 0xff6a1a;   // the accent as RGB
constexpr uint32_t kWarning = 0xe8c547;  // the "experimental" tag's text
constexpr uint32_t kWhite = 0xffffff;    // the focus ring

struct SettingsSession {
  TempProgramFolder folder;
  LauncherSession session{folder.path};
  int width = 0;
  int height = 0;

  bool Start() {
    // The window goes away while the test may still ask about it.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(folder.path / "data");
    // Keyboard play with a debug key bound, and every frame rate offered.
    std::ofstream(folder.path / "tamba_options.toml", std::ios::app)
        << "launcher_any_frame_rate = true\r\nmnk_mode = true\r\nkeybind_a = \"F3\"\r\n";
    if (!session.Start({"--game_data_root=" + (folder.path / "data").string()})) return false;
    if (!session.WaitShown(60s)) return false;
    XWindowAttributes attributes;
    XGetWindowAttributes(session.display, session.LauncherWindow(), &attributes);
    width = attributes.width;
    height = attributes.height;
    return WaitFor([&] { return LogCount(session, "page: Play") > 0; }, 30s);
  }
  SettingsGeometry Geometry() const { return SettingsGeometry(width, height); }
  launcher::RgbaImage Shot() const { return session.Screenshot(); }
  // The accent outline of the current row, or the accent of a button.
  bool AccentAt(float x0, float y0, float x1, float y1, size_t least) const {
    const launcher::RgbaImage shot = Shot();
    return CountColourIn(shot, int(x0), int(y0), int(x1), int(y1), kAccent, 30) >= least;
  }
  bool RowHighlighted(int row, int headings = 0) const {
    const SettingsGeometry g = Geometry();
    // The row's left edge: the 3-point outline is drawn there only for the
    // highlighted current row.
    return AccentAt(g.PanelLeft() + 18 * g.s, g.RowTop(row, headings) + 10 * g.s,
                    g.PanelLeft() + 24 * g.s, g.RowTop(row, headings) + 58 * g.s, 60);
  }
  // The step buttons of a held row, wherever the list has scrolled it: the
  // column of the next buttons, with or without the list's scroll bar,
  // holds more of the accent than the current row's outline alone.
  bool HeldRowShown() const {
    const SettingsGeometry g = Geometry();
    return AccentAt(g.NextButtonX() - 22 * g.s, g.rows_top, g.NextButtonX() + 10 * g.s,
                    float(height) - 146 * g.s, size_t(400 * g.s * g.s));
  }
  // The description panel, which shows the current row's text.
  bool DescriptionDiffers(const launcher::RgbaImage& before) const {
    const SettingsGeometry g = Geometry();
    return RegionDiffers(before, Shot(), width - int(336 * g.s), int(g.page_top + 24 * g.s),
                         width - int(64 * g.s), int(g.page_top + 300 * g.s));
  }
  bool StepButtonsHighlighted(int row) const {
    const SettingsGeometry g = Geometry();
    return AccentAt(g.NextButtonX() - 15 * g.s, g.RowCentre(row) - 15 * g.s,
                    g.NextButtonX() + 15 * g.s, g.RowCentre(row) + 15 * g.s, 300);
  }
  bool CategoryCurrent(int category) const {
    const SettingsGeometry g = Geometry();
    return AccentAt(g.CategoryX() - 80 * g.s, g.CategoryY(category) - 20 * g.s,
                    g.CategoryX() + 80 * g.s, g.CategoryY(category) + 20 * g.s, 3000);
  }
  void Save(const char* name) const {
    EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / name, Shot()));
  }
  // The pointer over the page's title, away from the rows: a row under it
  // would stay highlighted whatever has the keyboard's focus.
  void PointerAway() const {
    const SettingsGeometry g = Geometry();
    XWindowAttributes attributes;
    XGetWindowAttributes(session.display, session.LauncherWindow(), &attributes);
    session.input.MovePointer(session.display, attributes.x + int(g.CategoryX()),
                              attributes.y + int(g.page_top + 40 * g.s));
  }
  void ClickNext(int row, int headings = 0) const {
    const SettingsGeometry g = Geometry();
    ClickAt(session, int(g.NextButtonX()), int(g.RowCentre(row, headings)));
  }
  void ClickPrevious(int row) const {
    const SettingsGeometry g = Geometry();
    ClickAt(session, int(g.PreviousButtonX()), int(g.RowCentre(row)));
  }
  void ClickCategory(int category) const {
    const SettingsGeometry g = Geometry();
    ClickAt(session, int(g.CategoryX()), int(g.CategoryY(category)));
  }
};

// The Settings page opened on Video with the keyboard, from Play.
void OpenVideo(SettingsSession& t) {
  for (const char* page :
       {"page: DLC", "page: Achievements", "page: Controls", "page: Settings: Video"})
    ASSERT_TRUE(PressUntilLogged(t.session, XK_e, page)) << page << "\n" << t.session.Log();
  ASSERT_TRUE(WaitFor([&] { return t.CategoryCurrent(1); }, 30s))
      << "the Video button is not current";
  t.Save("settings_video_en.png");
}

// The keys on the Video rows: the focus moves in and out of them, and a
// held row steps its value.  `display_row_current` is the page with the
// Display mode row current.
void KeysOnTheVideoRows(SettingsSession& t, launcher::RgbaImage& display_row_current) {
  const fs::path folder = t.folder.path;
  // The pointer leaves the rows, and with it the highlight it gave the row
  // under it.
  t.PointerAway();
  ASSERT_TRUE(WaitFor([&] { return !t.RowHighlighted(0) && !t.RowHighlighted(1); }, 30s))
      << "a row stays highlighted with the pointer away";
  // Right from the category button focuses the current row (Monitor), Down
  // the next one (Display mode).
  ASSERT_TRUE(Tap(t.session, XK_Right, [&] { return t.RowHighlighted(0); }))
      << "Right did not reach the rows";
  ASSERT_TRUE(Tap(t.session, XK_Down, [&] { return t.RowHighlighted(1) && !t.RowHighlighted(0); }));
  display_row_current = t.Shot();

  // Enter holds the row: left and right step its value, with wrap-around,
  // and each step is in the file at once.
  ASSERT_TRUE(Tap(t.session, XK_Return, [&] { return t.StepButtonsHighlighted(1); }))
      << "the row is not held";
  EXPECT_TRUE(Tap(t.session, XK_Right, [&] {
    return Holds(folder, [](const auto& o) { return o.display_mode == 2; });
  }));
  EXPECT_TRUE(Tap(t.session, XK_Right, [&] {
    return Holds(folder, [](const auto& o) { return o.display_mode == 0; });
  }));
  EXPECT_TRUE(Tap(t.session, XK_Left, [&] {
    return Holds(folder, [](const auto& o) { return o.display_mode == 2; });
  }));
  EXPECT_TRUE(t.RowHighlighted(1)) << "the focus left the held row";
  EXPECT_TRUE(Tap(t.session, XK_Return, [&] { return !t.StepButtonsHighlighted(1); }))
      << "Enter did not let go";

  // Left from a row hands the focus back to the category button.
  EXPECT_TRUE(Tap(t.session, XK_Left, [&] { return !t.RowHighlighted(1); }));
  {
    const SettingsGeometry g = t.Geometry();
    const float ring_x = g.CategoryX() - 110 * g.s - 4 * g.s;  // left of the button: the ring
    EXPECT_TRUE(WaitFor(
        [&] {
          return CountColourIn(t.Shot(), int(ring_x - 3 * g.s), int(g.CategoryY(1) - 20 * g.s),
                               int(ring_x + 3 * g.s), int(g.CategoryY(1) + 20 * g.s), kWhite,
                               20) > 20;
        },
        20s))
        << "no focus ring on the Video button";
  }
}

// The mouse on the Video rows, and R to reset them.
void MouseOnTheVideoRows(SettingsSession& t, const launcher::RgbaImage& display_row_current) {
  const fs::path folder = t.folder.path;
  // The step buttons with the mouse.
  EXPECT_TRUE(
      Until([&] { t.ClickNext(1); },
            [&] { return Holds(folder, [](const auto& o) { return o.display_mode == 0; }); }));
  EXPECT_TRUE(
      Until([&] { t.ClickPrevious(1); },
            [&] { return Holds(folder, [](const auto& o) { return o.display_mode == 2; }); }));

  // A click on another row makes it current: the description panel follows.
  {
    const SettingsGeometry g = t.Geometry();
    const int left = int(t.width - 360 * g.s), right = int(t.width - 40 * g.s);
    EXPECT_TRUE(Until(
        [&] { ClickAt(t.session, int(g.RowLabelX() + 10 * g.s), int(g.RowCentre(3))); },
        [&] {
          return RegionDiffers(display_row_current, t.Shot(), left, int(g.page_top + 80 * g.s),
                               right, int(g.page_top + 200 * g.s));
        }))
        << "the description panel did not follow the current row";
  }

  // R resets the Video group.
  EXPECT_TRUE(Tap(t.session, XK_r, [&] {
    return Holds(folder, [](const auto& o) { return o.display_mode == 1; });
  }));
}

void GraphicsRows(SettingsSession& t) {
  const fs::path folder = t.folder.path;
  // Graphics: the frame rate tagged above 60 (every rate is offered here).
  ASSERT_TRUE(Until([&] { t.ClickCategory(2); }, [&] { return t.CategoryCurrent(2); }))
      << "Graphics did not open";
  t.Save("settings_graphics_en.png");
  EXPECT_TRUE(
      Until([&] { t.ClickNext(1); },
            [&] { return Holds(folder, [](const auto& o) { return o.frame_rate == 120; }); }));
  {
    const SettingsGeometry g = t.Geometry();
    EXPECT_TRUE(WaitFor(
        [&] {
          return CountColourIn(t.Shot(), int(g.PreviousButtonX()), int(g.RowCentre(1) - 20 * g.s),
                               int(g.NextButtonX()), int(g.RowCentre(1) + 10 * g.s), kWarning,
                               30) > 20;
        },
        20s))
        << "no \"experimental\" tag at 120 FPS";
  }
  // V-Sync on -> off.
  EXPECT_TRUE(Until([&] { t.ClickNext(2); },
                    [&] { return Holds(folder, [](const auto& o) { return !o.vsync; }); }));
  // Color correction off takes the film grain with it.  A click on the
  // category button takes the focus from the rows and the pointer off them
  // (V-Sync, under it, is no longer highlighted); from there the focus goes
  // to the current row (V-Sync), then down to the colour row (the rows
  // scroll with the focus): each step shows.
  {
    ASSERT_TRUE(Until([&] { t.ClickCategory(2); }, [&] { return !t.RowHighlighted(2); }))
        << "V-Sync stays highlighted after a click on the category";
    ASSERT_TRUE(Tap(t.session, XK_Right, [&] { return t.RowHighlighted(2); }))
        << "Right did not reach V-Sync";
    ASSERT_FALSE(t.HeldRowShown());
    for (int row = 2; row < 7; ++row) {
      const launcher::RgbaImage before = t.Shot();
      ASSERT_TRUE(Tap(t.session, XK_Down, [&] { return t.DescriptionDiffers(before); }))
          << "Down did not move from row " << row;
    }
    ASSERT_TRUE(Tap(t.session, XK_Return, [&] { return t.HeldRowShown(); }))
        << "the colour row is not held";
    EXPECT_TRUE(Tap(t.session, XK_Right, [&] {
      return Holds(folder, [](const auto& o) {
        return !o.screen_effects[2] && !o.screen_effects[3] && o.screen_effects[0];
      });
    })) << t.session.Log();
  }
}

void GameRowsAndLanguage(SettingsSession& t) {
  const fs::path folder = t.folder.path;
  // Game: the launcher language switches every text in the next frame.
  ASSERT_TRUE(Until([&] { t.ClickCategory(0); }, [&] { return t.CategoryCurrent(0); }))
      << "Game did not open";
  const launcher::RgbaImage english = t.Shot();
  t.Save("settings_game_en.png");
  // Debug keys on: the summary names the clash.
  EXPECT_TRUE(Until([&] { t.ClickNext(3); },
                    [&] { return Holds(folder, [](const auto& o) { return o.debug_hotkeys; }); }));
  {
    const SettingsGeometry g = t.Geometry();
    EXPECT_TRUE(WaitFor(
        [&] {
          return RegionDiffers(english, t.Shot(), int(g.RowLabelX()), int(g.RowCentre(3)),
                               int(g.PreviousButtonX() - 24 * g.s), int(g.RowTop(4)));
        },
        20s))
        << "the debug keys' summary did not change";
  }
  // Automatic -> Deutsch.
  EXPECT_TRUE(
      Until([&] { t.ClickNext(0); },
            [&] { return Holds(folder, [](const auto& o) { return o.launcher_language == 3; }); }));
  {
    const SettingsGeometry g = t.Geometry();
    const int w = t.width;
    const struct {
      const char* what;
      int x0, y0, x1, y1;
    } regions[] = {
        {"the page title", int(40 * g.s), int(g.page_top + 24 * g.s), int(260 * g.s),
         int(g.page_top + 64 * g.s)},
        {"the category labels", int(96 * g.s), int(g.CategoryY(1) - 14 * g.s), int(250 * g.s),
         int(g.CategoryY(2) + 14 * g.s)},
        {"the subtitle", int(g.PanelLeft() + 24 * g.s), int(g.page_top + 44 * g.s),
         int(g.PanelRight()), int(g.rows_top - 16 * g.s)},
        {"the labels of the rows", int(g.RowLabelX()), int(g.RowTop(2)),
         int(g.RowLabelX() + 100 * g.s), int(g.RowTop(4))},
        {"the description", w - int(336 * g.s), int(g.page_top + 24 * g.s), w - int(64 * g.s),
         int(g.page_top + 300 * g.s)},
        {"the header's tabs", 0, 0, w, int(g.page_top)},
        {"the footer", 0, t.height - int(52 * g.s), w, t.height},
    };
    // The first frame whose title is German has every other text in German.
    launcher::RgbaImage german;
    const auto& title = regions[0];
    ASSERT_TRUE(WaitFor(
        [&] {
          german = t.Shot();
          return RegionDiffers(english, german, title.x0, title.y0, title.x1, title.y1);
        },
        20s))
        << "the title did not change language";
    for (const auto& region : regions) {
      EXPECT_TRUE(RegionDiffers(english, german, region.x0, region.y0, region.x1, region.y1))
          << region.what << " is still in English";
    }
  }
  t.Save("settings_game_de.png");
  ASSERT_TRUE(Until([&] { t.ClickCategory(1); }, [&] { return t.CategoryCurrent(1); }));
  t.Save("settings_video_de.png");
  ASSERT_TRUE(Until([&] { t.ClickCategory(2); }, [&] { return t.CategoryCurrent(2); }));
  t.Save("settings_graphics_de.png");
  ASSERT_TRUE(Until([&] { t.ClickCategory(0); }, [&] { return t.CategoryCurrent(0); }));
}

void FailedWriteShownOnce(SettingsSession& t) {
  const fs::path folder = t.folder.path;
  // A write that fails: a folder where the file should be.  The box is
  // shown once, the launcher goes on, and the next write that works holds
  // every setting changed meanwhile.
  fs::remove(folder / "tamba_options.toml");
  fs::create_directories(folder / "tamba_options.toml" / "in_the_way");
  const size_t errors_before = LogCount(t.session, "error shown:");
  EXPECT_TRUE(Until([&] { t.ClickNext(2); },  // low latency audio on
                    [&] { return LogCount(t.session, "error shown:") == errors_before + 1; }))
      << t.session.Log();
  // The box waits for its answer; the launcher goes on after it.
  EXPECT_TRUE(t.session.AnswerErrorBox());
  EXPECT_TRUE(t.session.process.Running());
  fs::remove_all(folder / "tamba_options.toml");
  EXPECT_TRUE(Until([&] { t.ClickNext(1); },  // the game language one on, now written
                    [&] {
                      return Holds(folder, [](const auto& o) {
                        return o.audio_wasapi_exclusive && o.launcher_language == 3 &&
                               o.debug_hotkeys && !o.vsync && o.frame_rate == 120;
                      });
                    }))
      << t.session.Log();
  EXPECT_EQ(LogCount(t.session, "error shown:"), errors_before + 1)
      << "a second box for the same fault";
}

TEST(LauncherSettingsPages, KeysMouseFilesResetsAndLanguage) {
  SettingsSession t;
  ASSERT_EQ(t.session.Problem(), "");
  ASSERT_TRUE(t.Start()) << t.session.Log();

  ASSERT_NO_FATAL_FAILURE(OpenVideo(t));
  launcher::RgbaImage display_row_current;
  ASSERT_NO_FATAL_FAILURE(KeysOnTheVideoRows(t, display_row_current));
  ASSERT_NO_FATAL_FAILURE(MouseOnTheVideoRows(t, display_row_current));
  ASSERT_NO_FATAL_FAILURE(GraphicsRows(t));
  ASSERT_NO_FATAL_FAILURE(GameRowsAndLanguage(t));
  ASSERT_NO_FATAL_FAILURE(FailedWriteShownOnce(t));

  CloseWindow(t.session.display, t.session.LauncherWindow());
  EXPECT_EQ(t.session.WaitExit(30s), 0);
}

}  // namespace
