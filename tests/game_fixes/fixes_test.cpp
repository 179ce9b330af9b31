// The timer, screen-effect, quit-prompt, controller and ultrawide fixes
// through the title's attach points, with their options on and off.
#include <imgui.h>

#include <cmath>

#include "duv/dialogs.h"
#include "duv/imgui_drawer.h"
#include "duv/input.h"
#include "fix_fixture.h"

namespace game_fixes_test {
namespace {

// One pass of the title's main loop with the three hooks attached as template arguments. The quit
// prompt and press window tests set the guest's symbols first and then call this, since the hooks
// read them during the pass.
constexpr auto kMainLoop =
    fix::MainLoopPass<&TambaFrameClockHook, &TambaMainLoopWaitHook, &TambaQuitPromptHook>;

//-----------------------------------------------------------------------------
// Timer frequency
//-----------------------------------------------------------------------------

TEST_F(FixTest, TimerFrequencyKeepsTheReportedValue) {
  struct Case {
    const char* name;
    bool fix;
    uint32_t reported, kept;
  };
  // The site compares the reported frequency with r7 and substitutes 49,875,000 on a match.
  // Without the fix r7 holds 50,000,000, so exactly that report is replaced and 48,000,000 is not.
  // The fix clears r7, which leaves a report of 0 as the one value that still matches.
  const Case cases[] = {
      {"the fix keeps 50 MHz", true, 50'000'000, 50'000'000},
      {"without it the game substitutes", false, 50'000'000, 49'875'000},
      {"another frequency stays either way", false, 48'000'000, 48'000'000},
      {"a reported 0 still meets the cleared r7", true, 0, 49'875'000},
  };
  LogCapture log;
  for (const Case& c : cases) {
    Set("tamba_timer_fix", c.fix ? "true" : "false");
    for (int run = 0; run < 3; ++run) {
      // Written anew before each run, because the site may have replaced the word in the run
      // before.
      SetWord(fix::kTimerFrequency, c.reported);
      fix::TimerFrequencySite<&TambaTimerFrequencyHook>(*ctx, base);
      EXPECT_EQ(Word(fix::kTimerFrequency), c.kept) << c.name;
      EXPECT_EQ(ctx->gpr(7), c.fix ? 0u : 50'000'000u) << c.name;
    }
  }
  // Two cases with the fix on make six passes, yet the line appears once.
  EXPECT_EQ(log.Count("info|[timer] keeping the reported timer frequency (tamba_timer_fix)"), 1);
}

//-----------------------------------------------------------------------------
// Screen effects
//-----------------------------------------------------------------------------

TEST_F(FixTest, ScreenEffectsTurnedOffClearTheirFlagBits) {
  struct Case {
    const char* name;
    std::vector<const char*> off;
    uint32_t combined;  // 0xFFF & the game's other word after the hook
  };
  // Each effect clears its own bits: bloom 0x002, depth of field 0x008, grain 0x040, vignette
  // 0x080. Colour clears 0x060, which includes the grain's bit. Together that is 0x0EA, and 0xFFF
  // without it is 0xF15.
  const Case cases[] = {
      {"all on: unchanged", {}, 0xFFF},
      {"bloom", {"tamba_fx_bloom"}, 0xFFD},
      {"depth of field", {"tamba_fx_depth_of_field"}, 0xFF7},
      {"grain", {"tamba_fx_grain"}, 0xFBF},
      {"colour takes the grain with it", {"tamba_fx_color"}, 0xF9F},
      {"vignette", {"tamba_fx_vignette"}, 0xF7F},
      {"all off",
       {"tamba_fx_bloom", "tamba_fx_depth_of_field", "tamba_fx_grain", "tamba_fx_color",
        "tamba_fx_vignette"},
       0xF15},
  };
  const uint32_t flags = kScratch;
  // All effects are turned on first, so that a case does not inherit what the case before it
  // turned off.
  for (const Case& c : cases) {
    for (const char* name : {"tamba_fx_bloom", "tamba_fx_depth_of_field", "tamba_fx_grain",
                             "tamba_fx_color", "tamba_fx_vignette"})
      Set(name, "true");
    for (const char* name : c.off)
      Set(name, "false");
    SetWord(flags, 0xFFF);
    // With all ones in the game's other word, the result of the AND shows nothing but what the
    // hook masked out.
    SetWord(flags + 4, 0xFFFFFFFF);
    ctx->r3 = flags;
    fix::ScreenFxFlagsSite<&TambaScreenFxFlagsHook>(*ctx, base);
    EXPECT_EQ(Word(flags + 8), c.combined) << c.name;
    EXPECT_EQ(Word(flags), 0xFFFu) << c.name;  // the game's word in memory stays
  }
}

TEST_F(FixTest, ScreenEffectsLogEachNewCombinationOnce) {
  LogCapture log;
  const uint32_t flags = kScratch;
  auto run = [&](std::vector<const char*> off) {
    for (const char* name : {"tamba_fx_bloom", "tamba_fx_depth_of_field", "tamba_fx_grain",
                             "tamba_fx_color", "tamba_fx_vignette"})
      Set(name, "true");
    for (const char* name : off)
      Set(name, "false");
    ctx->r3 = flags;
    fix::ScreenFxFlagsSite<&TambaScreenFxFlagsHook>(*ctx, base);
  };
  // Colour and depth of field together give 0x060 + 0x008 = 0x068, the first combination logged.
  run({"tamba_fx_color", "tamba_fx_depth_of_field"});
  run({"tamba_fx_bloom"});
  run({"tamba_fx_bloom"});
  run({});
  run({"tamba_fx_vignette"});
  run({"tamba_fx_bloom"});
  EXPECT_EQ(log.Count("info|[screen fx] effects turned off: flags 0x068 (tamba_fx_*)"), 1);
  // The hook compares with the combination before, not with all those seen so far: the immediate
  // repeat of bloom is silent, but bloom after the vignette is logged a second time.
  EXPECT_EQ(log.Count("info|[screen fx] effects turned off: flags 0x002 (tamba_fx_*)"), 2);
  EXPECT_EQ(log.Count("info|[screen fx] effects turned off: flags 0x080 (tamba_fx_*)"), 1);
}

//-----------------------------------------------------------------------------
// Quit prompt and the symbol table
//-----------------------------------------------------------------------------

class SymbolTableTest : public FixTest {
 protected:
  static constexpr uint32_t kRoot = kScratch + 0x100;
  static constexpr uint32_t kFirst = kScratch + 0x200;
  // Within this fixture the name hides the clock's kSecond, so times in its tests need the
  // qualified name.
  static constexpr uint32_t kSecond = kScratch + 0x300;
  // The longest chain built is 4,097 entries of 12 bytes, 0xC00C in all, which ends well before
  // the second table's entries at 0x40000.
  static constexpr uint32_t kEntries = kScratch + 0x1000;
  static constexpr uint32_t kSecondEntries = kScratch + 0x40000;

  // A root with two tables: the first a single chain of `chain` entries (its
  // keys 1, 2, ... and the last one `key`), the second one entry.
  void Build(uint32_t chain, uint32_t key, uint32_t value, uint32_t first_bits = 0) {
    // This fixed guest address holds the pointer to the root, whose words at +12 and +16 point to
    // the two tables. A table starts with its number of bits, followed by the address of its
    // entries.
    SetWord(0x829A8854, kRoot);
    SetWord(kRoot + 12, kFirst);
    SetWord(kRoot + 16, kSecond);
    SetWord(kFirst, first_bits);
    SetWord(kFirst + 4, kEntries);
    // An entry is key, value and address of the next, with 0 ending the chain. A chain of 3 has
    // the keys 1, 2 and the wanted one. The entries before the last hold the value 5, so stopping
    // at a wrong entry gives a result no case expects.
    for (uint32_t i = 0; i < chain; ++i) {
      const uint32_t entry = kEntries + 12 * i;
      SetWord(entry, i + 1 == chain ? key : i + 1);
      SetWord(entry + 4, i + 1 == chain ? value : 5);
      SetWord(entry + 8, i + 1 == chain ? 0 : entry + 12);
    }
    SetWord(kSecond, 0);
    SetWord(kSecond + 4, kSecondEntries);
    SetWord(kSecondEntries, 0xABCD0000);
    SetWord(kSecondEntries + 4, 9);
    SetWord(kSecondEntries + 8, 0);
  }
};

TEST_F(SymbolTableTest, SymbolValueWalksTheChainsOfBothTables) {
  struct Case {
    const char* name;
    uint32_t chain, key, value, first_bits, lookup, expected;
  };
  // The walk looks at 4,096 entries at most: the last of 4,096 is found, the last of 4,097 is not.
  // A value of 0 counts as not found, so the search goes on to the second table. The limit also
  // ends the walk if a chain were to run in a circle.
  const Case cases[] = {
      {"the first entry", 1, 0x55074978, 1, 0, 0x55074978, 1},
      {"after 10 links", 11, 0x55074978, 3, 0, 0x55074978, 3},
      {"after 4,095 links", 4096, 0xCC5FECBC, 7, 0, 0xCC5FECBC, 7},
      {"after 4,096 links: not held", 4097, 0xCC5FECBC, 7, 0, 0xCC5FECBC, 0},
      {"0 in the first table: the second's", 3, 0xABCD0000, 0, 0, 0xABCD0000, 9},
      {"only in the second", 3, 0x1111, 4, 0, 0xABCD0000, 9},
      {"a first table of 25 bits is not searched", 1, 0x55074978, 1, 25, 0x55074978, 0},
      {"absent everywhere", 3, 0x1111, 4, 0, 0x2222, 0},
  };
  for (const Case& c : cases) {
    // Entries of a longer chain from an earlier case stay in memory, but the new last entry links
    // to 0, which cuts them off.
    Build(c.chain, c.key, c.value, c.first_bits);
    EXPECT_EQ(tamba::SymbolValue(base, c.lookup), c.expected) << c.name;
  }
  // A table without entries is passed over and the second one is still searched; a root pointer of
  // 0 ends the lookup with 0.
  SetWord(kFirst + 4, 0);  // no entry array
  EXPECT_EQ(tamba::SymbolValue(base, 0xABCD0000), 9u);
  SetWord(0x829A8854, 0);  // not built yet
  EXPECT_EQ(tamba::SymbolValue(base, 0xABCD0000), 0u);
}

TEST_F(FixTest, QuitPromptIsOfferedOnTheMainMenuWithoutADialog) {
  struct Case {
    const char* name;
    uint32_t menu, dialog;
    bool open;
  };
  // The order makes the pair of states differ from one case to the next, so each case is a change
  // and is logged.
  const Case cases[] = {
      {"main menu", 1, 0, true},
      {"main menu with a dialog", 1, 1, false},
      {"in the game", 0, 0, false},
      {"a dialog in the game", 0, 1, false},
  };
  LogCapture log;
  for (const Case& c : cases) {
    // The player presses Back in every frame the prompt is offered.
    duv::ui::SetupQuitPrompt(nullptr, nullptr,
                             {[](bool) {},
                              [](uint32_t user, duv::input::InputGamepad& pad) {
                                // Only user 0 holds a button. The press is there in all four
                                // cases, so whether the prompt opens depends on the two symbols
                                // alone.
                                pad.buttons.set(user == 0 ? duv::input::kButtonBack : 0);
                                return true;
                              }},
                             {});
    fix::SetSymbol(base, fix::kMenuSymbol, c.menu);
    fix::SetSymbol(base, fix::kDialogSymbol, c.dialog);
    kMainLoop(*ctx, base);
    EXPECT_EQ(duv::ui::IsQuitPromptOpen(), c.open) << c.name;
    // Closes the prompt, if this case opened it, so that the next case does not find it still
    // open.
    duv::ui::AnswerQuitPrompt(false);
  }
  // Takes the test's callbacks out again before the test ends.
  duv::ui::SetupQuitPrompt(nullptr, nullptr, {}, {});
  EXPECT_EQ(log.Count("debug|[quit_prompt] main menu true dialog false"), 1);
  EXPECT_EQ(log.Count("debug|[quit_prompt] main menu false dialog true"), 1);
  // The state is logged when it changes, not on every pass.
  kMainLoop(*ctx, base);
  EXPECT_EQ(log.Count("debug|[quit_prompt] main menu false dialog true"), 1);
}

//-----------------------------------------------------------------------------
// Controllers and profiles
//-----------------------------------------------------------------------------

// One controller whose buttons and kind the test sets.
struct FakePad final : duv::input::InputDriver {
  // Shared between test and driver: the input system owns the driver, and through this the test
  // can still change the buttons and the kind.
  struct State {
    uint16_t buttons = 0;
    uint8_t sub_type = duv::input::kSubTypeGamepad;
  };
  explicit FakePad(std::shared_ptr<State> state) : state(std::move(state)) {}
  void Poll(std::vector<duv::input::DeviceReading>& out) override {
    duv::input::DeviceReading reading;
    // The same id in each poll makes the readings one controller that stays connected, even when
    // its kind changes.
    reading.device_id = 77;
    reading.buttons = state->buttons;
    reading.sub_type = state->sub_type;
    out.push_back(reading);
  }
  std::shared_ptr<State> state;
};

// Connects one fake controller to the kernel's input system and drives the main loop pass by pass
// with chosen buttons and dialog state.
class PlayersTest : public FixTest {
 protected:
  void SetUp() override {
    // Must come first, since it creates the kernel that is handed the input system below.
    FixTest::SetUp();
    std::vector<std::unique_ptr<duv::input::InputDriver>> drivers;
    drivers.push_back(std::make_unique<FakePad>(pad));
    input = std::make_unique<duv::input::InputSystem>(std::move(drivers));
    kernel->set_input_system(input.get());
    duv::input::InputState state;
    input->GetStateForUI(0, state);  // the controller connects
  }
  void TearDown() override {
    // The kernel holds only a raw pointer to the input system, and the base class destroys the
    // kernel, so the pointer has to be cleared before that.
    kernel->set_input_system(nullptr);
    FixTest::TearDown();
  }
  // One pass of the game's main loop.
  tamba::PressWindow Pass(uint16_t buttons, bool dialog) {
    pad->buttons = buttons;
    fix::SetSymbol(base, fix::kDialogSymbol, dialog);
    kMainLoop(*ctx, base);
    return tamba::PressWindowState();
  }

  // Created with the fixture object, before SetUp passes it to the driver.
  std::shared_ptr<FakePad::State> pad = std::make_shared<FakePad::State>();
  std::unique_ptr<duv::input::InputSystem> input;
};

TEST_F(PlayersTest, PressWindowOpensPausesForDialogsAndEndsAtUserZerosFirstPress) {
  using W = tamba::PressWindow;
  constexpr uint16_t kA = duv::input::kButtonA, kB = 0x2000;
  struct Step {
    const char* name;
    uint16_t buttons;
    bool dialog;
    W state;
  };
  // A press is a button that goes down while the window is open. Buttons held at the moment it
  // opens or reopens are only the starting point, so A in the second step and B in the sixth do
  // not count. B has to be let go and pressed again to finish the window, and nothing reopens it
  // after that.
  const Step steps[] = {
      {"a dialog at start: not opened yet", 0, true, W::kNotOpened},
      {"opens without a dialog, A held", kA, false, W::kOpen},
      {"A still held is not a press", kA, false, W::kOpen},
      {"a dialog pauses it", kA, true, W::kPaused},
      {"stays paused while the dialog is open", 0, true, W::kPaused},
      {"reopens when it closes, B held", kB, false, W::kOpen},
      {"B let go", 0, false, W::kOpen},
      {"the first press ends it", kB, false, W::kFinished},
      {"for the rest of the run", 0, false, W::kFinished},
      {"whatever comes", kA, true, W::kFinished},
  };
  LogCapture log;
  for (const Step& step : steps)
    EXPECT_EQ(Pass(step.buttons, step.dialog), step.state) << step.name;
  // The line is written at the first opening and again at the reopening after the dialog.
  EXPECT_EQ(log.Count("info|[players] the first controller to press takes the profile"), 2);
  EXPECT_EQ(log.Count("info|[players] the first press is user 0's, the profile's (buttons 2000)"),
            1);
}

TEST_F(PlayersTest, PressWindowNeverOpensWithTheOptionOff) {
  // Set before the first pass: the window then goes straight to finished without waiting for a
  // press, and nothing is logged.
  Set("tamba_profile_follows_press", "false");
  LogCapture log;
  EXPECT_EQ(Pass(0, false), tamba::PressWindow::kFinished);
  EXPECT_EQ(Pass(duv::input::kButtonA, false), tamba::PressWindow::kFinished);
  EXPECT_EQ(log.text().find("[players]"), std::string::npos);
}

TEST_F(PlayersTest, SlotAsksForItsKindAgainOutsideASong) {
  constexpr uint32_t kSlot = kScratch;
  constexpr uint32_t kDrawObject = kScratch + 0x10000;
  // The slot's word at +12 is its number, 0, which the log line below repeats. With the draw
  // object's data address and size at 0, the song hook has no vertices to change and only marks
  // that a song is being drawn.
  SetWord(kSlot + 12, 0);
  SetWord(kDrawObject + 13656, 0);
  SetWord(kDrawObject + 13664, 0);
  auto call = [&](uint32_t state) {
    // The word at +228 is the slot's state. The hook turns 2 into 1 when the game should ask for
    // the kind of controller again; a 1 means it is asking already.
    SetWord(kSlot + 228, state);
    ctx->r3 = kSlot;
    fix::ControllerPortEntry<&TambaControllerPortHook>(*ctx, base);
    return Word(kSlot + 228);
  };
  auto change_kind = [&](uint8_t sub_type) {
    pad->sub_type = sub_type;
    duv::input::InputState state;
    // The runtime notices the new kind only when the controller is polled.
    input->GetStateForUI(0, state);
  };
  LogCapture log;
  EXPECT_EQ(call(2), 2u) << "no change pending";
  change_kind(duv::input::kSubTypeGuitar);
  // In a song the slot keeps its kind and the change stays pending.
  ctx->r3 = kDrawObject;
  fix::DrawObjectSite<&TambaSongDrawHook>(*ctx, base);
  EXPECT_EQ(call(2), 2u) << "in a song";
  // A song counts as over 250 ms after its last draw, so this is the first moment at which the
  // pending change may be taken.
  g_now += 250 * kMs;
  // A slot that is asking already does not use up the change, as the next call shows by still
  // turning 2 into 1.
  EXPECT_EQ(call(1), 1u) << "the game asks already";
  EXPECT_EQ(call(2), 1u) << "outside a song: asked again";
  EXPECT_EQ(log.Count("info|[players] slot 0: the game asks for its kind of controller again"), 1);
  EXPECT_EQ(call(2), 2u) << "taken once";
  change_kind(duv::input::kSubTypeDrumKit);
  Set("tamba_kind_follows_controller", "false");
  // The option holds the change back without discarding it, so turning the option on again brings
  // it out.
  EXPECT_EQ(call(2), 2u) << "option off";
  Set("tamba_kind_follows_controller", "true");
  EXPECT_EQ(call(2), 1u) << "still pending with the runtime";
}

//-----------------------------------------------------------------------------
// Ultrawide
//-----------------------------------------------------------------------------

class UltrawideTest : public FixTest {
 protected:
  void SetUp() override {
    FixTest::SetUp();
    Set("tamba_ultrawide", "true");
  }
  // The 2D layer's vertex list at 0x82B4B5C0 (x 0, 1280, 1280, 0 with a
  // stride of 20), drawn through its site; the x values after the hook.
  std::vector<float> DrawLayer() {
    ctx->r3 = kDevice;
    ctx->gpr(4) = 13;
    ctx->gpr(5) = 4;
    // The site takes the vertex count in r5, the address of the first vertex in r6 and the bytes
    // per vertex in r7; the loop below reads with the same values.
    ctx->gpr(6) = fix::kLayerVertices;
    ctx->gpr(7) = 20;
    fix::VertexListDrawSite<&TambaVerticesHook>(*ctx, base);
    std::vector<float> x;
    for (uint32_t v = 0; v < 4; ++v)
      x.push_back(Float(fix::kLayerVertices + 20 * v));
    return x;
  }
  // The hook changes the vertices in place. Without seeding them anew a second draw would narrow
  // them twice: 0 becomes 160, and 160 would become 280.
  void SeedLayer(std::initializer_list<float> x) {
    uint32_t v = 0;
    for (float value : x)
      SetFloat(fix::kLayerVertices + 20 * v++, value);
  }
  // A quad at kScratch (stride 16) through the sprite site.
  std::vector<float> DrawSprite(float x0, float y0, float x1, float y1) {
    // The corners run top left, top right, bottom right, bottom left, so the x values come back as
    // left, right, right, left.
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (uint32_t v = 0; v < 4; ++v) {
      SetFloat(kScratch + 16 * v, corners[v][0]);
      SetFloat(kScratch + 16 * v + 4, corners[v][1]);
    }
    ctx->r3 = kDevice;
    ctx->gpr(4) = 13;
    ctx->gpr(5) = 4;
    ctx->gpr(6) = kScratch;
    ctx->gpr(7) = 16;
    fix::QuadDrawSite<&TambaSpriteHook>(*ctx, base);
    std::vector<float> x;
    for (uint32_t v = 0; v < 4; ++v)
      x.push_back(Float(kScratch + 16 * v));
    return x;
  }
  void SongDraw() {
    constexpr uint32_t kDrawObject = kScratch + 0x10000;
    // No data and a size of 0: the call only stamps the time of the last song draw and moves no
    // vertices.
    SetWord(kDrawObject + 13656, 0);
    SetWord(kDrawObject + 13664, 0);
    ctx->r3 = kDrawObject;
    fix::DrawObjectSite<&TambaSongDrawHook>(*ctx, base);
  }
  // Stamps the time of the last menu quad, which makes a menu count as lying over the song.
  void MenuQuad() {
    constexpr uint32_t kMenuVertices = kScratch + 0x20000;
    ctx->r3 = kDevice;
    ctx->gpr(4) = 13;
    ctx->gpr(5) = 4;
    ctx->gpr(6) = kMenuVertices;
    ctx->gpr(7) = 16;
    fix::QuadDrawSite<&TambaMenuQuadHook>(*ctx, base);
  }
};

TEST_F(UltrawideTest, AspectFactorFollowsTheOutputSize) {
  struct Case {
    const char* name;
    bool ultrawide;
    uint32_t width, height;
    double factor;
  };
  // The factor is the output's aspect divided by 16:9 and not less than 1: 2520 / 1080 = 2.3333,
  // divided by 1.7778 gives 1.3125. Narrower outputs, an unknown size and the option turned off
  // all give 1, which changes nothing.
  const Case cases[] = {
      {"2560x1080", true, 2560, 1080, 4.0 / 3},
      {"21:9", true, 2520, 1080, 1.3125},
      {"32:9", true, 3840, 1080, 2.0},
      {"16:9: no change", true, 1920, 1080, 1.0},
      {"taller than 16:9", true, 1600, 1200, 1.0},
      {"no size known", true, 0, 0, 1.0},
      {"tamba_ultrawide off", false, 2560, 1080, 1.0},
  };
  LogCapture log;
  for (const Case& c : cases) {
    Set("tamba_ultrawide", c.ultrawide ? "true" : "false");
    tamba::SetOutputSize(c.width, c.height);
    EXPECT_NEAR(tamba::AspectFactor(), c.factor, 1e-12) << c.name;
  }
  EXPECT_EQ(log.Count("info|[ultrawide] output 2560x1080: aspect factor 1.3333"), 1);
  EXPECT_EQ(log.Count("info|[ultrawide] output 3840x1080: aspect factor 2.0000"), 1);
  // No change, no line.
  EXPECT_EQ(log.Count("info|[ultrawide] output 0x0: aspect factor 1.0000"), 0);
}

TEST_F(UltrawideTest, TwoDimensionalLayerIsNarrowedAroundTheCentre) {
  struct Case {
    const char* name;
    uint32_t width;
    bool hud;
    bool layer;
    std::vector<float> x;
  };
  // Each x moves to (x - 640) / factor + 640. At 4/3 the edge 0 becomes 160 and 1280 becomes 1120;
  // at 2 they become 320 and 960.
  const Case cases[] = {
      {"2560x1080", 2560, true, true, {160, 1120, 1120, 160}},
      {"32:9", 3840, true, true, {320, 960, 960, 320}},
      {"16:9: unchanged", 1920, true, true, {0, 1280, 1280, 0}},
      {"tamba_ultrawide_hud off", 2560, false, true, {0, 1280, 1280, 0}},
      {"another layer is drawn", 2560, true, false, {0, 1280, 1280, 0}},
  };
  const uint32_t layer = Word(kDevice + fix::kLayerObjectOffset);
  for (const Case& c : cases) {
    tamba::SetOutputSize(c.width, 1080);
    Set("tamba_ultrawide_hud", c.hud ? "true" : "false");
    // The word at +36 of the layer object tells which layer is drawn. The marker still counts with
    // its two lowest bits set, while a value 8 higher is another layer and leaves the vertices
    // alone.
    SetWord(layer + 36, c.layer ? fix::kLayerMarker | 3 : fix::kLayerMarker + 8);
    SeedLayer({0, 1280, 1280, 0});
    EXPECT_EQ(DrawLayer(), c.x) << c.name;
  }
  SetWord(layer + 36, fix::kLayerMarker);
  tamba::SetOutputSize(2560, 1080);
  // Values inside the screen follow the same rule: the centre 640 stays, 320 becomes 400 and 960
  // becomes 880.
  SeedLayer({640, 320, 960, 1280});
  EXPECT_EQ(DrawLayer(), (std::vector<float>{640, 400, 880, 1120}));
  // An object address of 0 must be tolerated; the layer is then drawn unchanged.
  SetWord(kDevice + fix::kLayerObjectOffset, 0);
  SeedLayer({0, 1280, 1280, 0});
  EXPECT_EQ(DrawLayer(), (std::vector<float>{0, 1280, 1280, 0})) << "no layer object";
}

TEST_F(UltrawideTest, ThreeDimensionalViewsOfAbout16By9AreWidened) {
  struct Case {
    const char* name;
    uint32_t width;
    double right, top;  // left = -right, bottom = -top
    double widened;
  };
  // Whether a view is widened depends on its width divided by its height: 1.7 and 1.86 are still
  // taken as 16:9, 1.6 and 2.0 are not. A height of 0 has no such ratio and is left alone.
  const Case cases[] = {
      {"16:9 at 21:9", 2520, 16.0 / 9, 1, 16.0 / 9 * 1.3125},
      {"16:9 at 32:9", 3840, 16.0 / 9, 1, 16.0 / 9 * 2},
      {"1.7 is widened", 3840, 1.7, 1, 3.4},
      {"1.86 is widened", 3840, 1.86, 1, 3.72},
      {"1.6 is not", 3840, 1.6, 1, 1.6},
      {"2.0 is not", 3840, 2.0, 1, 2.0},
      {"a flat view is not", 3840, 16.0 / 9, 0, 16.0 / 9},
      {"16:9 output: not", 1920, 16.0 / 9, 1, 16.0 / 9},
  };
  Set("tamba_ultrawide_hud", "false");  // the views do not depend on it
  for (const Case& c : cases) {
    tamba::SetOutputSize(c.width, 1080);
    // The registers f1 to f4 hold left, right, bottom and top. The first two are multiplied by the
    // factor, so the view shows more at the sides.
    ctx->f[1] = -c.right;
    ctx->f[2] = c.right;
    ctx->f[3] = -c.top;
    ctx->f[4] = c.top;
    fix::FrustumEntry<&TambaFrustumHook>(*ctx, base);
    EXPECT_DOUBLE_EQ(ctx->f[1], -c.widened) << c.name;
    EXPECT_DOUBLE_EQ(ctx->f[2], c.widened) << c.name;
    // Compared exactly, since the vertical extent must not be touched at all.
    EXPECT_EQ(ctx->f[3], -c.top) << c.name;
    EXPECT_EQ(ctx->f[4], c.top) << c.name;
  }
}

TEST_F(UltrawideTest, ScissorRectangleIsNarrowedOutwards) {
  struct Case {
    const char* name;
    int32_t left, right, new_left, new_right;
  };
  // At 4:3 of 16:9: x' = (x - 640) * 0.75 + 640.
  const Case cases[] = {
      {"the whole screen", 0, 1280, 160, 1120},
      {"fractions round outwards", 101, 102, 235, 237},
      {"an empty one stays empty", 500, 400, 535, 535},
      {"negative left", -100, 0, 85, 160},
  };
  // The left edge is rounded down and the right edge up, so no covered pixel is lost: 101 gives
  // 235.75 and so 235, 102 gives 236.5 and so 237. For 500 to 400 the right edge would land at
  // 460, left of 535, and is raised to 535 to keep the rectangle empty.
  tamba::SetOutputSize(2560, 1080);
  const uint32_t rect = kScratch;
  for (const Case& c : cases) {
    // The rectangle is four signed words, left, top, right and bottom; the cast keeps the bits of
    // a negative left edge.
    SetWord(rect, static_cast<uint32_t>(c.left));
    SetWord(rect + 4, 0);
    SetWord(rect + 8, static_cast<uint32_t>(c.right));
    SetWord(rect + 12, 720);
    ctx->r3 = kDevice;
    ctx->gpr(4) = rect;
    fix::ScissorSite<&TambaRectHook>(*ctx, base);
    EXPECT_EQ(static_cast<int32_t>(Word(rect)), c.new_left) << c.name;
    EXPECT_EQ(static_cast<int32_t>(Word(rect + 8)), c.new_right) << c.name;
    EXPECT_EQ(Word(rect + 12), 720u) << c.name;
  }
}

TEST_F(UltrawideTest, SongOverlaysOverTheWholeScreenKeepTheWholeWidth) {
  tamba::SetOutputSize(2560, 1080);
  const std::vector<float> narrowed_full = {160, 1120, 1120, 160};
  const std::vector<float> kept_full = {0, 1280, 1280, 0};
  struct Case {
    const char* name;
    bool song, menu, overlays;
    float x0, y0, x1, y1;
    std::vector<float> x;
  };
  // To keep its width during a song, a quad has to reach half the screen on both axes, with half a
  // pixel of tolerance (639.5 passes, 639 does not), and touch the left or right side as well as
  // the top or bottom. Otherwise it is narrowed like the rest: 639 becomes 639.25 and 600 becomes
  // 610.
  const Case cases[] = {
      {"outside a song: narrowed", false, false, true, 0, 0, 1280, 720, narrowed_full},
      {"song overlay: kept", true, false, true, 0, 0, 1280, 720, kept_full},
      {"half the screen high and wide: kept",
       true,
       false,
       true,
       0,
       0,
       639.5f,
       359.5f,
       {0, 639.5f, 639.5f, 0}},
      {"less than half as wide: narrowed",
       true,
       false,
       true,
       0,
       0,
       639,
       720,
       {160, 639.25f, 639.25f, 160}},
      {"smaller: narrowed", true, false, true, 0, 0, 600, 720, {160, 610, 610, 160}},
      {"not at an edge: narrowed", true, false, true, 0, 1, 1280, 719, narrowed_full},
      {"touching no side: narrowed",
       true,
       false,
       true,
       1,
       0,
       1279,
       720,
       {160.75f, 1119.25f, 1119.25f, 160.75f}},
      {"a menu over the song: narrowed", true, true, true, 0, 0, 1280, 720, narrowed_full},
      {"tamba_ultrawide_overlays off", true, false, false, 0, 0, 1280, 720, narrowed_full},
  };
  LogCapture log;
  for (const Case& c : cases) {
    // A second is well past the 250 ms for which a song or menu draw counts, so no case sees the
    // stamps of the one before.
    g_now += kSecond;  // both stamps old
    Set("tamba_ultrawide_overlays", c.overlays ? "true" : "false");
    if (c.song) SongDraw();
    if (c.menu) MenuQuad();
    EXPECT_EQ(DrawSprite(c.x0, c.y0, c.x1, c.y1), c.x) << c.name;
  }
  // Two cases keep the whole width, but the line is logged for the first only; the same goes for
  // the line about the narrowed layer.
  EXPECT_EQ(log.Count("info|[ultrawide] a song's overlays over the whole screen cover the whole "
                      "width"),
            1);
  EXPECT_EQ(log.Count("info|[ultrawide] 2D layer kept at 16:9 in the center (1.3333)"), 1);
}

TEST_F(UltrawideTest, SongAndDrawObjectsAndSustainTails) {
  tamba::SetOutputSize(2560, 1080);
  constexpr uint32_t kObject = kScratch + 0x10000, kData = kScratch + 0x20000;
  // A song draw object: 3 vertices of 20 bytes (size 15 * 4 / 5 = 12 -> 3
  // by the game's division), a draw object: 2 of 8 (size 4 / 2).
  struct Case {
    const char* name;
    bool song;
    uint32_t size, stride, count;
  };
  // The size counts words of 4 bytes: 15 words make 3 vertices of 5 words, and 5 words make 2
  // vertices of 2 words with one left over, which must not count as a third.
  const Case cases[] = {{"song draw", true, 15, 20, 3}, {"draw object", false, 5, 8, 2}};
  for (const Case& c : cases) {
    // One vertex more than the object holds, to show that the hook stops at the count.
    for (uint32_t v = 0; v < c.count + 1; ++v)
      SetFloat(kData + c.stride * v, 0);
    SetWord(kObject + 13656, kData);
    SetWord(kObject + 13664, c.size);
    ctx->r3 = kObject;
    if (c.song)
      fix::DrawObjectSite<&TambaSongDrawHook>(*ctx, base);
    else
      fix::DrawObjectSite<&TambaDrawObjectHook>(*ctx, base);
    for (uint32_t v = 0; v < c.count; ++v)
      EXPECT_EQ(Float(kData + c.stride * v), 160.0f) << c.name << " vertex " << v;
    EXPECT_EQ(Float(kData + c.stride * c.count), 0.0f) << c.name << " past the count";
  }
  // The first case stamped the song draw and the clock has not moved since.
  EXPECT_TRUE(tamba::InSong());

  // The tails: their heights and the shader constant c4 (the seeded number).
  const uint32_t constant = kDevice + 1920 + 16 * 4;
  // With 0 and 1 as the constant's first and last components, the results 160 and 0.75 can be read
  // directly as shift and scale. They are the layer's rule in another form: (x - 640) * 0.75 + 640
  // = 0.75 x + 160.
  SetFloat(constant, 0);
  SetFloat(constant + 12, 1);
  SetFloat(kData, 2);
  SetFloat(kData + 12, 4);
  ctx->r3 = kDevice;
  ctx->gpr(4) = 6;
  ctx->gpr(5) = 2;
  ctx->gpr(6) = kData;
  ctx->gpr(7) = 12;
  LogCapture log;
  fix::VertexListDrawSite<&TambaTailHook>(*ctx, base);
  // Heights are only scaled, not shifted: 2 becomes 1.5 and 4 becomes 3.
  EXPECT_EQ(Float(kData), 1.5f);
  EXPECT_EQ(Float(kData + 12), 3.0f);
  EXPECT_EQ(Float(constant), 160.0f);
  EXPECT_EQ(Float(constant + 12), 0.75f);
  EXPECT_EQ(log.Count("info|[ultrawide] sustain tails: m_HeightConstants in VS c4"), 1);
}

// The side bars' dialog, drawn into a frame of an ImGui context of its own.
class MenuBarsTest : public UltrawideTest {
 protected:
  void SetUp() override {
    UltrawideTest::SetUp();
    drawer = std::make_unique<duv::ui::ImGuiDrawer>(nullptr, 0);
    dialog = tamba::CreateMenuBarsDialog(drawer.get());
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    // Keeps ImGui from reading or writing its settings file during the test.
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels;
    int width, height;
    // Asking for the pixels builds the font atlas, which NewFrame needs; there is no renderer here
    // to do it.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override {
    ImGui::DestroyContext(context);
    // The dialog was created with a raw pointer to the drawer, so it is destroyed first.
    dialog.reset();
    drawer.reset();
    UltrawideTest::TearDown();
  }
  struct Rect {
    float x0, y0, x1, y1;
    ImU32 colour;
    // Compares coordinates and colour exactly, so the expected bars have to be whole results, not
    // approximations.
    bool operator==(const Rect&) const = default;
  };
  // The filled rectangles on the background list of one frame.
  std::vector<Rect> Draw(float width, float height) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    // ImGui expects a time step above 0 for each new frame.
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    dialog->OnDraw(io);
    ImGui::Render();
    std::vector<Rect> rects;
    // The list stays valid after Render until the next NewFrame, so the vertices are copied out
    // here.
    const ImDrawList* list = ImGui::GetBackgroundDrawList();
    // Each filled rectangle is four vertices: top left first, bottom right third.
    for (int v = 0; v + 3 < list->VtxBuffer.Size; v += 4) {
      const ImDrawVert& a = list->VtxBuffer[v];
      const ImDrawVert& c = list->VtxBuffer[v + 2];
      rects.push_back({a.pos.x, a.pos.y, c.pos.x, c.pos.y, a.col});
    }
    return rects;
  }

  std::unique_ptr<duv::ui::ImGuiDrawer> drawer;
  std::unique_ptr<duv::ui::ImGuiDialog> dialog;
  ImGuiContext* context = nullptr;
};

TEST_F(MenuBarsTest, BlackBarsBesideThe16By9PictureOutsideASong) {
  struct Case {
    const char* name;
    uint32_t output_width;
    float width, height;
    std::vector<Rect> bars;
  };
  // Each bar takes half of what a 16:9 picture leaves free: at 2520 x 1080 the picture is 1920
  // wide and (2520 - 1920) / 2 = 300. The third case shows that the bars are measured in the size
  // of the ImGui display, not of the output.
  const Case cases[] = {
      {"21:9",
       2520,
       2520,
       1080,
       {{0, 0, 300, 1080, 0xFF000000}, {2220, 0, 2520, 1080, 0xFF000000}}},
      {"32:9",
       3840,
       3840,
       1080,
       {{0, 0, 960, 1080, 0xFF000000}, {2880, 0, 3840, 1080, 0xFF000000}}},
      {"21:9 at half the size",
       2520,
       1260,
       540,
       {{0, 0, 150, 540, 0xFF000000}, {1110, 0, 1260, 540, 0xFF000000}}},
      {"16:9: none", 1920, 1920, 1080, {}},
  };
  for (const Case& c : cases) {
    tamba::SetOutputSize(c.output_width, 1080);
    EXPECT_EQ(Draw(c.width, c.height), c.bars) << c.name;
  }
}

TEST_F(MenuBarsTest, BarsLeaveWhileASongFillsTheScreen) {
  tamba::SetOutputSize(2520, 1080);
  ASSERT_EQ(Draw(2520, 1080).size(), 2u);
  SongDraw();
  EXPECT_EQ(Draw(2520, 1080).size(), 0u) << "in a song";
  MenuQuad();
  EXPECT_EQ(Draw(2520, 1080).size(), 2u) << "a menu over the song";
  // Both stamps are now 250 ms old and have run out. The song draw that follows renews only its
  // own, so the menu no longer counts.
  g_now += 250 * kMs;
  SongDraw();
  EXPECT_EQ(Draw(2520, 1080).size(), 0u) << "the menu gone";
  g_now += 249 * kMs;
  EXPECT_EQ(Draw(2520, 1080).size(), 0u) << "249 ms after the song draw";
  // Brings the song's stamp to exactly 250 ms, the first moment at which it no longer counts.
  g_now += 1 * kMs;
  EXPECT_EQ(Draw(2520, 1080).size(), 2u) << "250 ms after";
  // Turned off at a moment when the bars were showing, so their absence can only come from the
  // option.
  Set("tamba_menu_bars", "false");
  EXPECT_EQ(Draw(2520, 1080).size(), 0u) << "tamba_menu_bars off";
}

}  // namespace
}  // namespace game_fixes_test
