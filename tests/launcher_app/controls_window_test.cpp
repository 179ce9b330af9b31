// The Controls page of the real launcher on a display of its own, with
// controllers of SDL's virtual joystick driver plugged into it, the keyboard
// and the mouse through XTEST, and a microphone that SDL's disk audio driver
// reads from a file: remaps, key captures, calibrations and resets land in
// tamba_options.toml, read back with the options reader; unplugging a
// controller ends what waited for it; the meter shows the level of the
// waveform.  Screenshots of the page with a guitar, a gamepad, the keyboard
// and the microphone are saved in the build tree.
#include "page_test_support.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>

#include "app_test_support.h"
#include "virtual_pad_remote.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

// RGB of colours the page draws.
constexpr uint32_t kWhite = 0xffffff;      // the focus ring
constexpr uint32_t kCrossBlue = 0x7cb2e8;  // a PlayStation cross
constexpr uint32_t kYellow = 0xe8c547;     // the meter's middle zone
constexpr uint32_t kGreen = 0x5bc489;      // its low zone
constexpr uint32_t kRed = 0xf07b6b;        // not connected

// The GUID text SDL gives a virtual pad of that kind: made here the same way.
std::string GuidOf(const VirtualPadSpec& spec) {
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_InitSubSystem(SDL_INIT_JOYSTICK);
  VirtualPadSpec plain = spec;
  plain.mapping.clear();
  VirtualPad pad(plain);
  char guid[33] = {};
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == pad.id())
      SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
  }
  return guid;
}

// Where the page puts things, from its layout rules (points times the scale).
struct ControlsGeometry {
  float s = 1.0f;
  float width = 0.0f;
  explicit ControlsGeometry(int window_width, int window_height)
      : s(ScaleOf(window_width, window_height)), width(static_cast<float>(window_width)) {}
  float Top() const { return std::round(72 * s) + 24 * s; }
  // Device cards in the left column: their centre.
  float CardX() const { return 180 * s; }
  float CardY(int index) const {
    return Top() + 62 * s + 12 * 1.424f * s + 10 * s + (33 + 76 * index) * s;
  }
  // The middle panel's section.
  float SectionTop() const {
    return Top() + 20 * s + 24 * 1.482f * s + 13 * 1.424f * s + 12 * s + 3 * s;
  }
  float SectionRight(bool scroll_bar) const {
    return width - 40 * s - 300 * s - 20 * s - 17 * s - 3 * s - (scroll_bar ? 12 * s : 0.0f);
  }
  // Rows of 44 points with 6 between; `extra` is what headings add above.
  float RowCentre(int row, float extra = 0.0f) const {
    return SectionTop() + extra + (50 * row + 22) * s;
  }
  float ChipCentreX(bool scroll_bar, float chip_width = 190) const {
    return SectionRight(scroll_bar) - (6 + chip_width / 2) * s;
  }
  float HeadingHeight() const { return 10 * s + 12 * 1.424f * s + 8 * s; }
};

struct ControlsSession {
  TempProgramFolder folder;
  std::unique_ptr<RemotePads> pads;
  std::unique_ptr<LauncherSession> session;
  int width = 0, height = 0;

  ControlsSession() {
    pads = std::make_unique<RemotePads>(folder.path);
    session = std::make_unique<LauncherSession>(folder.path, true, "tests/corvane-launcher-pads");
  }
  ~ControlsSession() {
    pads.reset();
    session.reset();
  }

  // `options` lines are added to the options file first.
  bool Start(const std::string& options = "") {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    fs::create_directories(folder.path / "data");
    std::ofstream(folder.path / "tamba_options.toml", std::ios::app) << options;
    if (!session->Start({"--game_data_root=" + (folder.path / "data").string()})) return false;
    if (!session->WaitShown(60s)) return false;
    XWindowAttributes attributes;
    XGetWindowAttributes(session->display, session->LauncherWindow(), &attributes);
    width = attributes.width;
    height = attributes.height;
    return WaitFor([&] { return LogCount(*session, "page: Play") > 0; }, 30s);
  }
  ControlsGeometry Geometry() const { return ControlsGeometry(width, height); }
  std::string Log() const { return session->Log(); }
  bool Logged(const std::string& line, size_t count = 1) const {
    return session->WaitForLog(line, count);
  }
  // The page the launcher logged last.
  std::string LastPage() const {
    const std::string log = Log();
    const size_t at = log.rfind(kPageLine);
    if (at == std::string::npos) return "";
    const size_t from = at + kPageLine.size();
    return log.substr(from, log.find('\n', from) - from);
  }
  // E (or Q once past it) until the Controls tab is the page.
  bool GoToControls() {
    for (int i = 0; i < 12 && LastPage() != "Controls"; ++i) {
      const std::string page = LastPage();
      const bool past = page.rfind("Settings", 0) == 0 || page == "Updates";
      const size_t pages = LogCount(*session, std::string(kPageLine));
      if (!Tap(*session, past ? XK_q : XK_e,
               [&] { return LogCount(*session, std::string(kPageLine)) > pages; }))
        return false;
    }
    return LastPage() == "Controls";
  }
  // A click, given again until `done` shows it was taken.
  bool Click(float x, float y, const std::function<bool()>& done) {
    return Until([&] { ClickAt(*session, int(x), int(y)); }, done);
  }
  bool Key(KeySym key, const std::function<bool()>& done) { return Tap(*session, key, done); }
  // A pad button pressed and let go; the launcher takes both from its queue.
  bool PadPress(int pad, int button) {
    return pads->Button(pad, button, true) && pads->Button(pad, button, false);
  }
  bool PadTap(int pad, int button, const std::function<bool()>& done) {
    return Until([&] { PadPress(pad, button); }, done);
  }
  template <typename F>
  bool Options(F holds) const {
    return WaitForOptions(folder.path, holds);
  }
  launcher::RgbaImage Shot() const { return session->Screenshot(); }
  void Save(const char* name) const {
    EXPECT_TRUE(launcher::SavePng(fs::path(CORVANE_BINARY_DIR) / name, Shot()));
  }
  // Pixels near an RGB colour in a box of the window (a small read of the
  // window alone, so that polling leaves the X server free for the
  // launcher's frames).
  size_t ColourIn(float x0, float y0, float x1, float y1, uint32_t rgb, int tolerance = 30) const {
    const int x = std::max(0, int(x0)), y = std::max(0, int(y0));
    const int w = std::min(width, int(x1)) - x, h = std::min(height, int(y1)) - y;
    if (w <= 0 || h <= 0) return 0;
    XImage* image = XGetImage(session->display, session->LauncherWindow(), x, y, unsigned(w),
                              unsigned(h), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    size_t count = 0;
    const int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    for (int j = 0; j < h; ++j) {
      for (int i = 0; i < w; ++i) {
        const unsigned long p = XGetPixel(image, i, j);
        if (std::abs(int((p >> 16) & 0xff) - r) <= tolerance &&
            std::abs(int((p >> 8) & 0xff) - g) <= tolerance &&
            std::abs(int(p & 0xff) - b) <= tolerance)
          ++count;
      }
    }
    XDestroyImage(image);
    return count;
  }
  // Waits until a box shows enough of a colour.  The pointer moves by a
  // pixel over the page's title between looks: the window system may show
  // a frame only once the next one is drawn.
  bool WaitForColour(float x, float y, float half_w, float half_h, uint32_t rgb, size_t least) {
    int step = 0;
    return WaitFor(
        [&] {
          XWindowAttributes attributes;
          XGetWindowAttributes(session->display, session->LauncherWindow(), &attributes);
          session->input.MovePointer(session->display, attributes.x + 120 + (++step % 2),
                                     attributes.y + int(Geometry().Top()) + 20);
          return ColourNear(x, y, half_w, half_h, rgb) >= least;
        },
        60s);
  }
  size_t ColourNear(float x, float y, float half_w, float half_h, uint32_t rgb) const {
    return ColourIn(x - half_w, y - half_h, x + half_w, y + half_h, rgb);
  }
  // The focus ring left of a chip whose left edge is at `x`.
  bool FocusRingLeftOf(float x, float y) const {
    const float s = Geometry().s;
    return ColourIn(x - 9 * s, y - 10 * s, x - 4 * s, y + 10 * s, kWhite, 10) >= size_t(10 * s);
  }
};

// A gamepad's card by mouse, keyboard and the pad itself: remaps with the
// swap, a cleared button, the whammy bar calibrated from its axis, Escape,
// the reset, and unplugging during a wait.
TEST(LauncherControlsPage, AGamepadIsRemappedCalibratedAndReset) {
  ControlsSession t;
  ASSERT_EQ(t.session->Problem(), "");
  ASSERT_EQ(t.pads->problem(), "");
  // Another device's entry with a quote, a backslash and a line break stays
  // as it is whatever the page writes; a byte that is no UTF-8 is read as
  // U+FFFD (the file stays UTF-8 for the game's reader) and stays so.
  const std::string written = "other \"pad\" \\ \n\xff:a=east";
  const std::string foreign = "other \"pad\" \\ \n\xEF\xBF\xBD:a=east";
  ASSERT_TRUE(
      t.Start("gamepad_device_remap = \"" + launcher::EscapeOptionString(written) + "\"\r\n"))
      << t.Log();
  const VirtualPadSpec spec = XboxOnePad();
  const std::string key = GuidOf(spec);
  ASSERT_EQ(key.size(), 32u);
  ASSERT_TRUE(t.GoToControls()) << t.Log();
  const int pad = t.pads->Attach(spec);
  ASSERT_GE(pad, 0);
  ASSERT_TRUE(t.Logged("controller connected: Virtual gamepad")) << t.Log();
  ASSERT_TRUE(t.Logged("controls: showing Virtual gamepad")) << t.Log();
  const ControlsGeometry g = t.Geometry();
  const float chip_x = g.ChipCentreX(true);
  // Mouse: the Green fret's chip waits; the pad's north button is its new
  // input and the yellow fret gets south, the old one.
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(4), [&] {
    return LogCount(*t.session, "controls: a waits for a button") > 0;
  })) << t.Log();
  ASSERT_TRUE(t.PadPress(pad, SDL_CONTROLLER_BUTTON_Y));
  const std::string first = foreign + ";" + key + ":a=north,y=south|paddle1";
  EXPECT_TRUE(t.Options([&](const auto& o) { return o.gamepad_device_remap == first; }))
      << testing::PrintToString(ReadOptions(t.folder.path).gamepad_device_remap) << " / "
      << testing::PrintToString(first);
  EXPECT_EQ(Count(ReadAll(t.folder.path / "tamba_options.toml"), "gamepad_device_remap ="), 1u);

  // The pad: down to the Red fret (the clicked chip has the focus), A
  // starts the wait, X is the new input; X on the focused chip then clears.
  ASSERT_TRUE(t.PadPress(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN));
  ASSERT_TRUE(t.PadTap(pad, SDL_CONTROLLER_BUTTON_A, [&] {
    return LogCount(*t.session, "controls: b waits for a button") > 0 ||
           LogCount(*t.session, "controls: a waits for a button") > 1;
  })) << t.Log();
  ASSERT_EQ(LogCount(*t.session, "controls: b waits for a button"), 1u) << t.Log();
  t.Save("controls_gamepad.png");
  ASSERT_TRUE(t.PadPress(pad, SDL_CONTROLLER_BUTTON_X));
  const std::string second = foreign + ";" + key + ":a=north,b=west,x=east|paddle3,y=south|paddle1";
  EXPECT_TRUE(t.Options([&](const auto& o) { return o.gamepad_device_remap == second; }))
      << t.Log();
  // A right click on the chip clears it.
  const std::string cleared = foreign + ";" + key + ":a=north,b=,x=east|paddle3,y=south|paddle1";
  EXPECT_TRUE(Until([&] { RightClickAt(*t.session, int(chip_x), int(g.RowCentre(5))); },
                    [&] {
                      return Holds(t.folder.path, [&](const auto& o) {
                        return o.gamepad_device_remap == cleared;
                      });
                    }))
      << ReadOptions(t.folder.path).gamepad_device_remap;

  // Escape ends a wait and changes nothing.
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(5), [&] {
    return LogCount(*t.session, "controls: b waits for a button") > 1;
  })) << t.Log();
  const size_t ended = LogCount(*t.session, "controls: the wait ended");
  ASSERT_TRUE(
      t.Key(XK_Escape, [&] { return LogCount(*t.session, "controls: the wait ended") > ended; }));
  EXPECT_TRUE(
      Holds(t.folder.path, [&](const auto& o) { return o.gamepad_device_remap == cleared; }));
  EXPECT_EQ(LogCount(*t.session, "page: Play"), 1u) << "Escape was the wait's, not Back";

  // The whammy bar on the right stick X, resting at its bottom: pushed all
  // the way and held, then let go.
  ASSERT_TRUE(t.pads->Axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, -32768));
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(2), [&] {
    return LogCount(*t.session, "controls: the whammy bar waits for a push") > 0;
  })) << t.Log();
  ASSERT_TRUE(t.pads->Axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, 32767));
  ASSERT_TRUE(t.Logged("controls: the whammy bar moved: rx, now let go")) << t.Log();
  ASSERT_TRUE(t.pads->Axis(pad, SDL_CONTROLLER_AXIS_RIGHTX, -32768));
  ASSERT_TRUE(t.Logged("the whammy bar's assignment for " + key + ": rx:-32768:32767")) << t.Log();
  EXPECT_TRUE(t.Options(
      [&](const auto& o) { return o.gamepad_whammy_calibration == key + "=rx:-32768:32767"; }));

  // Y resets this controller: its calibration and its remap go, the other
  // device's entry stays.
  ASSERT_TRUE(t.PadTap(pad, SDL_CONTROLLER_BUTTON_Y, [&] {
    return LogCount(*t.session, "controls: reset of the controller") > 0;
  })) << t.Log();
  EXPECT_TRUE(t.Options([&](const auto& o) {
    return o.gamepad_device_remap == foreign && o.gamepad_whammy_calibration.empty();
  })) << t.Log();

  // Unplugged while a button waits for it, and while it is calibrated.
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(4), [&] {
    return LogCount(*t.session, "controls: a waits for a button") > 1;
  })) << t.Log();
  const size_t waits_ended = LogCount(*t.session, "controls: the wait ended");
  ASSERT_TRUE(t.pads->Detach(pad));
  EXPECT_TRUE(WaitFor([&] {
    return LogCount(*t.session, "controls: the wait ended") > waits_ended;
  })) << t.Log();
  const int again = t.pads->Attach(spec);
  ASSERT_GE(again, 0);
  ASSERT_TRUE(t.Logged("controller connected: Virtual gamepad", 2)) << t.Log();
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(3), [&] {
    return LogCount(*t.session, "controls: the tilt waits for a push") > 0;
  })) << t.Log();
  ASSERT_TRUE(t.pads->Detach(again));
  EXPECT_TRUE(t.Logged("the tilt's assignment: the controller is not open")) << t.Log();
  EXPECT_TRUE(t.Logged("controls: showing Keyboard and mouse", 2)) << t.Log();
  EXPECT_TRUE(Holds(t.folder.path, [&](const auto& o) {
    return o.gamepad_device_remap == foreign && o.gamepad_tilt_calibration.empty();
  }));
}

// The keyboard-and-mouse section: keyboard play switched on from the
// keyboard, keys captured into both slots by click and key, a reserved key's
// notice, Escape, a right click clearing a slot, and the reset.
TEST(LauncherControlsPage, KeysAreCapturedClearedAndReset) {
  ControlsSession t;
  ASSERT_EQ(t.session->Problem(), "");
  ASSERT_TRUE(t.Start()) << t.Log();
  ASSERT_TRUE(t.GoToControls()) << t.Log();
  ASSERT_TRUE(t.Logged("controls: showing Keyboard and mouse")) << t.Log();
  const ControlsGeometry g = t.Geometry();

  // The keyboard's card has the focus; Right goes into its panel, whose
  // first control is keyboard play's switch.  Right and Enter come
  // together, as from a quick player: Enter is for the switch Right moved
  // to, not for the card it left, so one go switches keyboard play on.
  ASSERT_TRUE(t.session->WaitReady()) << t.Log();
  t.session->input.PressKeys(t.session->display, {XK_Right, XK_Return});
  ASSERT_TRUE(WaitForOptions(
      t.folder.path, [](const auto& o) { return o.mnk_mode; }, kPatience))
      << t.Log();

  const float row = g.RowCentre(0, 150 * g.s + g.HeadingHeight());  // Green fret, control 10
  const float right_slot = g.SectionRight(true) - (6 + 75) * g.s;
  const float left_slot = right_slot - (150 + 6) * g.s;
  ASSERT_TRUE(t.Click(left_slot, row, [&] {
    return LogCount(*t.session, "controls: a key for control 10, slot 0") > 0;
  })) << t.Log();
  ASSERT_TRUE(t.Key(XK_w, [&] { return LogCount(*t.session, "controls: control 10 takes W") > 0; }))
      << t.Log();
  EXPECT_TRUE(t.Options([](const auto& o) { return o.keybinds[10] == "W"; }));

  ASSERT_TRUE(t.Click(right_slot, row, [&] {
    return LogCount(*t.session, "controls: a key for control 10, slot 1") > 0;
  })) << t.Log();
  ASSERT_TRUE(t.Key(XK_F7, [&] {
    return LogCount(*t.session, "controls: control 10 takes F7") > 0;
  })) << t.Log();
  EXPECT_TRUE(t.Options([](const auto& o) { return o.keybinds[10] == "W,F7"; }));
  EXPECT_TRUE(t.Logged("notice: F7 shows the achievements: here it only presses this control."))
      << t.Log();
  t.Save("controls_keyboard.png");

  // Escape ends the capture and binds nothing.
  ASSERT_TRUE(t.Click(left_slot, row, [&] {
    return LogCount(*t.session, "controls: a key for control 10, slot 0") > 1;
  })) << t.Log();
  const size_t ended = LogCount(*t.session, "controls: the wait ended");
  ASSERT_TRUE(
      t.Key(XK_Escape, [&] { return LogCount(*t.session, "controls: the wait ended") > ended; }));
  EXPECT_TRUE(Holds(t.folder.path, [](const auto& o) { return o.keybinds[10] == "W,F7"; }));

  // A right click clears the left slot; the right one's key moves over.
  EXPECT_TRUE(Until(
      [&] { RightClickAt(*t.session, int(left_slot), int(row)); },
      [&] { return Holds(t.folder.path, [](const auto& o) { return o.keybinds[10] == "F7"; }); }))
      << ReadOptions(t.folder.path).keybinds[10];

  // R resets the keys; keyboard play stays on.
  ASSERT_TRUE(
      t.Key(XK_r, [&] { return LogCount(*t.session, "controls: reset of the keyboard") > 0; }));
  EXPECT_TRUE(t.Options([](const auto& o) {
    return o.keybinds[10] == "D" && o.keybinds[22] == "Return,X" && o.mnk_mode;
  }));
}

// A PS3 guitar gets its mapping and its card (calibration rows first), a
// fret remapped with the guitar's own button; a PS4 pad's chips show the
// PlayStation shapes.
TEST(LauncherControlsPage, AGuitarAndAPlayStationPad) {
  ControlsSession t;
  ASSERT_EQ(t.session->Problem(), "");
  ASSERT_TRUE(t.Start()) << t.Log();
  const VirtualPadSpec spec = Ps3Guitar();
  const std::string key = GuidOf(spec);
  const int guitar = t.pads->Attach(spec);
  ASSERT_GE(guitar, 0);
  ASSERT_TRUE(t.Logged("a PS3 Velvance guitar: yellow and blue put right")) << t.Log();
  ASSERT_TRUE(t.GoToControls()) << t.Log();
  ASSERT_TRUE(t.Logged("controls: showing PS3 Velvance guitar")) << t.Log();
  const ControlsGeometry g = t.Geometry();
  const float chip_x = g.ChipCentreX(true);
  // The guitar's card: whammy, tilt, then the Green fret.
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(2), [&] {
    return LogCount(*t.session, "controls: a waits for a button") > 0;
  })) << t.Log();
  // The guitar's button 0 is its yellow fret, "y" of its mapping.
  ASSERT_TRUE(t.pads->Button(guitar, 0, true));
  ASSERT_TRUE(t.pads->Button(guitar, 0, false));
  EXPECT_TRUE(t.Options([&](const auto& o) {
    return o.gamepad_device_remap == key + ":a=north,y=south|paddle1";
  })) << ReadOptions(t.folder.path).gamepad_device_remap;
  t.Save("controls_guitar.png");

  const int pad = t.pads->Attach(Ps4Pad());
  ASSERT_GE(pad, 0);
  ASSERT_TRUE(t.Logged("controller connected: Virtual PS4 pad")) << t.Log();
  EXPECT_TRUE(t.Logged("controls: showing PS3 Velvance guitar")) << "the guitar stays shown";
  ASSERT_TRUE(t.Click(g.CardX(), g.CardY(1), [&] {
    return LogCount(*t.session, "controls: showing Virtual PS4 pad") > 0;
  })) << t.Log();
  // The Green fret's chip: the cross in its blue.
  EXPECT_TRUE(t.WaitForColour(chip_x, g.RowCentre(4), 20, 14, kCrossBlue, 6)) << t.Log();
  t.Save("controls_ps4.png");
}

// The microphone from SDL's disk driver: a device that is not there, then
// the system's default with a square wave at half of full scale: at 0 dB
// the meter fills to 20 x log10(0.5) + 60 = 54 of 60 dB, into the yellow
// zone and short of the red.  The reset also clears the second
// microphone.
TEST(LauncherControlsPage, TheMicrophoneMeterShowsTheLevel) {
  ControlsSession t;
  ASSERT_EQ(t.session->Problem(), "");
  {
    std::ofstream wave(t.folder.path / "microphone.raw", std::ios::binary);
    for (int i = 0; i < 48000 * 60; ++i) {
      const int16_t sample = (i / 24) % 2 == 0 ? 16384 : -16384;
      wave.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", (t.folder.path / "microphone.raw").c_str(), 1);
  const bool started = t.Start(
      "usb_microphone_1 = \"USB Mic\"\r\nusb_microphone_2 = \"Mic \\\"two\\\"\"\r\n"
      "usb_microphone_2_gain = 3\r\n");
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILEIN");
  ASSERT_TRUE(started) << t.Log();
  ASSERT_TRUE(t.GoToControls()) << t.Log();
  const ControlsGeometry g = t.Geometry();
  ASSERT_TRUE(t.Click(g.CardX(), g.CardY(2), [&] {
    return LogCount(*t.session, "controls: showing Microphone") > 0;
  })) << t.Log();
  const float column_right = g.SectionRight(false) - 6 * g.s;
  const float column_left = column_right - 320 * g.s;
  const float chip_x = (column_left + column_right) / 2;
  // Not connected: the chip's microphone in red.
  EXPECT_TRUE(t.WaitForColour(chip_x, g.RowCentre(0), 150 * g.s, 10 * g.s, kRed, 8));

  // From a device that is not there the chip goes to the default; the gain
  // to 0 dB.
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(0), [&] {
    return Holds(t.folder.path, [](const auto& o) { return o.usb_microphones[0] == "default"; });
  })) << t.Log();
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(2), [&] {
    return Holds(t.folder.path, [](const auto& o) { return o.microphone_gains[0] == -6; });
  }));
  ASSERT_TRUE(t.Click(chip_x, g.RowCentre(2), [&] {
    return Holds(t.folder.path, [](const auto& o) { return o.microphone_gains[0] == 0; });
  }));
  const float width = column_right - column_left;
  const float bar_y = g.RowCentre(3);
  EXPECT_TRUE(t.WaitForColour(column_left + 0.85f * width, bar_y, 2, 3, kYellow, 10))
      << "the fill reaches the yellow zone";
  EXPECT_EQ(t.ColourNear(column_left + 0.95f * width, bar_y, 2, 3, kRed), 0u)
      << "and stops short of the red";
  EXPECT_GE(t.ColourNear(column_left + 0.3f * width, bar_y, 2, 3, kGreen), 10u);
  t.Save("controls_microphone.png");

  ASSERT_TRUE(
      t.Key(XK_r, [&] { return LogCount(*t.session, "controls: reset of the microphone") > 0; }));
  EXPECT_TRUE(t.Options([](const auto& o) {
    return o.usb_microphones[0].empty() && o.usb_microphones[1].empty() &&
           o.microphone_gains[0] == -12 && o.microphone_gains[1] == -12;
  }));
}

}  // namespace
