/*
 * Checks the path of a key bind from its stored text to what the player sees. A bind is a
 * comma-separated list of alternatives, each made of optional modifier words and a key name. The
 * first tests pin the tables between scancodes, key names and modifiers, the next ones pin
 * splitting, joining and modifier stripping, and the last ones pin the display text in five
 * languages. Display takes the keyboard layout as a function, so most cases use fake layouts and
 * need no SDL; only the last test starts SDL's video part to ask its real keymap.
 */
#include "launcher/controls/key_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/texts/texts.h"

namespace launcher {
namespace {

// [SECTION] Key names

TEST(KeyNames, HoldsTheKeysOfEveryGroupInScancodeOrder) {
  const std::span<const KeyName> keys = KeyNames();
  // The 105 entries are 26 letters, 10 digits, 24 function keys, 10 numpad digits, 11 punctuation
  // keys, 11 editing and paging keys, 4 arrows, 4 numpad operators and 5 lock and system keys.
  ASSERT_EQ(keys.size(), 105u);
  std::set<std::string> names;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) {
      // Strictly rising, so no scancode can appear twice.
      EXPECT_LT(keys[i - 1].scancode, keys[i].scancode);
    }
    // The insert reports false for a name already seen. Names have to be unique because they are
    // looked up in the other direction too.
    EXPECT_TRUE(names.insert(keys[i].name).second) << keys[i].name;
  }
  struct Case {
    int scancode;
    std::string_view name;
  };
  // Scancodes stand for positions on the keyboard. Letters run from A at 4, so N is 4 + 13 = 17.
  // Zero follows nine in both digit rows (39 and 98), and the function keys come in two runs: F1
  // to F12 from 58, F13 to F24 from 104.
  const Case cases[] = {
      {4, "A"},
      {17, "N"},
      {29, "Z"},
      {30, "1"},
      {38, "9"},
      {39, "0"},
      {58, "F1"},
      {69, "F12"},
      {104, "F13"},
      {115, "F24"},
      {89, "Numpad1"},
      {97, "Numpad9"},
      {98, "Numpad0"},
      {53, "Backtick"},
      {45, "Minus"},
      {46, "Plus"},
      {54, "Comma"},
      {55, "Period"},
      {51, "Semicolon"},
      {56, "Slash"},
      {49, "Backslash"},
      {47, "LBracket"},
      {48, "RBracket"},
      {52, "Quote"},
      {40, "Return"},
      {88, "NumpadEnter"},
      {44, "Space"},
      {43, "Tab"},
      {42, "Backspace"},
      {76, "Delete"},
      {73, "Insert"},
      {74, "Home"},
      {77, "End"},
      {75, "PageUp"},
      {78, "PageDown"},
      {80, "Left"},
      {79, "Right"},
      {82, "Up"},
      {81, "Down"},
      {87, "NumpadPlus"},
      {86, "NumpadMinus"},
      {85, "NumpadStar"},
      {84, "NumpadSlash"},
      {70, "PrintScreen"},
      {72, "Pause"},
      {57, "CapsLock"},
      {83, "NumLock"},
      {71, "ScrollLock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyNameOfScancode(c.scancode), c.name) << c.scancode;
    EXPECT_EQ(ScancodeOfKeyName(c.name), c.scancode) << c.name;
  }
}

// A scancode without an entry gives an empty name, including negative and far too large values, so
// callers may pass what they receive. The other direction gives nullopt. Names are matched with
// letter case, so "a" is not "A", and modifiers and mouse buttons are not in this table.
TEST(KeyNames, EscapeKeypadPeriodGuiAndModifierKeysHaveNoEntry) {
  for (int scancode : {0, 41, 99, 224, 225, 226, 227, 228, 229, 230, 231, 116, 3, -1, 1000}) {
    EXPECT_EQ(KeyNameOfScancode(scancode), "") << scancode;
  }
  for (std::string_view name : {"Escape", "a", "LShift", "Ctrl", "LMB", "F25", "Numpad", ""}) {
    EXPECT_EQ(ScancodeOfKeyName(name), std::nullopt) << name;
  }
}

// The bits 1, 2 and 4 can be combined in a mask. Side is -1 for the left key, +1 for the right one
// and 0 for a name that means either. "Control" is a second spelling of "Ctrl".
TEST(ModifierKeys, NamesGiveTheirBitAndSide) {
  struct Case {
    std::string_view name;
    uint8_t bit;
    int side;
  };
  const Case cases[] = {
      {"LShift", 1, -1}, {"RShift", 1, +1}, {"Shift", 1, 0}, {"LCtrl", 2, -1}, {"RCtrl", 2, +1},
      {"Ctrl", 2, 0},    {"Control", 2, 0}, {"LAlt", 4, -1}, {"RAlt", 4, +1},  {"Alt", 4, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ModifierKey> key = FindModifierKey(c.name);
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(key->bit, c.bit) << c.name;
    EXPECT_EQ(key->side, c.side) << c.name;
  }
  // Only the exact word counts: other letter case, a trailing space or a plus sign finds nothing.
  // The long spelling has no sided form, so "LControl" is unknown.
  for (std::string_view name : {"shift", "LShift ", "Shift+", "LControl", "A", ""}) {
    EXPECT_EQ(FindModifierKey(name), std::nullopt) << name;
  }
}

// [SECTION] Key-bind texts

TEST(KeyList, SplitTrimsSpacesAndKeepsEmptyPieces) {
  // The position of a piece is its slot, so empty pieces are kept: "A,,B" still has B in the third
  // slot. Even an empty text gives one empty piece and never an empty list.
  struct Case {
    std::string_view text;
    std::vector<std::string> alternatives;
  };
  const Case cases[] = {
      {"Q , I", {"Q", "I"}},
      {"  W  ", {"W"}},
      {"", {""}},
      {"   ", {""}},
      {"A,,B", {"A", "", "B"}},
      {",X", {"", "X"}},
      {"Return,X", {"Return", "X"}},
      {"Shift+Up, Ctrl+Alt+F4", {"Shift+Up", "Ctrl+Alt+F4"}},
      {"\tA", {"\tA"}},  // only the space character is trimmed
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitKeyList(c.text), c.alternatives) << c.text;
}

// Joining is not the exact reverse of splitting. Empty slots are dropped, so {"A", "", "B"}
// becomes "A,B" and B moves up to the second slot when the text is split again.
TEST(KeyList, JoinSkipsEmptyAlternatives) {
  struct Case {
    std::vector<std::string> alternatives;
    std::string_view text;
  };
  const Case cases[] = {
      {{"", "X"}, "X"},
      {{}, ""},
      {{"", ""}, ""},
      {{"A", "", "B"}, "A,B"},
      {{"Space", "Backspace"}, "Space,Backspace"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JoinKeyList(c.alternatives), c.text);
}

// A word counts as a modifier only while a plus sign follows it and only other modifiers stand
// before it. In "Ctrl+Foo+Bar" Ctrl sets bit 2, Foo ends the prefix and "Foo+Bar" stays as the
// key. "Foo+Ctrl+X" stops at once, so its Ctrl is not read. A repeated modifier sets the same bit
// once, and sided names are not prefix words.
TEST(StripModifiers, ReadsPrefixWordsUntilTheFirstOtherToken) {
  struct Case {
    std::string_view alternative;
    std::string_view key;
    uint8_t bits;
  };
  const Case cases[] = {
      {"W", "W", 0},
      {"Alt+", "", 4},
      {"Ctrl+", "", 2},
      {"Shift+Up", "Up", 1},
      {"Shift+Ctrl+Alt+X", "X", 7},
      {"Alt+Shift+X", "X", 5},
      {"Control+Plus", "Plus", 2},
      {"Shift+Shift+A", "A", 1},
      {"Ctrl+Foo+Bar", "Foo+Bar", 2},
      {"Foo+Ctrl+X", "Foo+Ctrl+X", 0},
      {"+X", "+X", 0},
      {"Shift++", "+", 1},
      {"Shift", "Shift", 0},
      {"LShift+A", "LShift+A", 0},
      {"shift+A", "shift+A", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    // Filled with ones so that a call which leaves the value alone, or only adds bits to it, fails
    // the check.
    uint8_t bits = 0xff;
    EXPECT_EQ(StripModifiers(c.alternative, &bits), c.key) << c.alternative;
    EXPECT_EQ(bits, c.bits) << c.alternative;
    // The form without the output pointer has to find the same key.
    EXPECT_EQ(StripModifiers(c.alternative), c.key) << c.alternative;
  }
}

// [SECTION] Display

// A layout that prints the US names, as SDL does.
std::string UsLayout(int scancode) {
  // Scancode 46 is stored under the name "Plus", but the US key prints "=" without Shift. An empty
  // result means the layout has no name for the key.
  if (scancode == 46) return "=";
  if (scancode == 4) return "A";
  if (scancode == 30) return "1";
  return {};
}

// A layout with another letter at the US "A" position and nothing at the
// digit positions.
std::string OtherLayout(int scancode) {
  return scancode == 4 ? "Q" : "";
}

// The expected text and icon for one alternative. Icon 0 means none; the arrows have no word and
// use 10 for right, 11 for left, 12 for up and 13 for down. With a modifier the text ends in " + "
// and the icon completes it.
struct DisplayCase {
  std::string_view alternative;
  std::string_view text;
  int icon;
};

// One language with its own expected texts, so that a failure can name both the language and the
// key.
struct LanguageCases {
  int language;
  std::vector<DisplayCase> cases;
};

// Modifiers appear in the order in which they are written, so "Alt+Shift+Left" shows Alt first.
// Modifier prefixes, modifiers bound alone, mouse buttons and named keys each take their words
// from the language. "Control" and "Ctrl" share one word.
TEST(KeyDisplayText, ShowsEveryKindOfKeyInEachLanguage) {
  const LanguageCases languages[] = {
      {kLanguageEnglish,
       {{"Shift+Up", "Shift + ", 12},
        {"Control+X", "Ctrl + X", 0},
        {"Alt+Shift+Left", "Alt + Shift + ", 11},
        {"RAlt", "Right Alt", 0},
        {"LShift", "Left Shift", 0},
        {"RCtrl", "Right Ctrl", 0},
        {"Control", "Ctrl", 0},
        {"Shift", "Shift", 0},
        {"Space", "Space", 0},
        {"Return", "Enter", 0},
        {"Backspace", "Backspace", 0},
        {"PageDown", "Page Down", 0},
        {"ScrollLock", "Scroll Lock", 0},
        {"LMB", "Left click", 0},
        {"RMB", "Right click", 0},
        {"MMB", "Middle click", 0},
        {"NumpadStar", "Num *", 0},
        {"NumpadEnter", "Num Enter", 0},
        {"NumpadMinus", "Num -", 0},
        {"Numpad7", "Num 7", 0}}},
      {kLanguageGerman,
       {{"Shift+Up", "Umschalt + ", 12},
        {"Control+X", "Strg + X", 0},
        {"Alt+Shift+Left", "Alt + Umschalt + ", 11},
        {"RAlt", "Alt rechts", 0},
        {"LShift", "Umschalt links", 0},
        {"RCtrl", "Strg rechts", 0},
        {"Control", "Strg", 0},
        {"Shift", "Umschalt", 0},
        {"Space", "Leertaste", 0},
        {"Return", "Eingabe", 0},
        {"Backspace", "Rücktaste", 0},
        {"PageDown", "Bild ab", 0},
        {"ScrollLock", "Rollen", 0},
        {"LMB", "Linksklick", 0},
        {"RMB", "Rechtsklick", 0},
        {"MMB", "Mittelklick", 0},
        {"NumpadStar", "Num *", 0},
        {"NumpadEnter", "Num Eingabe", 0},
        {"NumpadMinus", "Num -", 0},
        {"Numpad7", "Num 7", 0}}},
      {kLanguageFrench,
       {{"Shift+Up", "Maj + ", 12},
        {"Control+X", "Ctrl + X", 0},
        {"Alt+Shift+Left", "Alt + Maj + ", 11},
        {"RAlt", "Alt droite", 0},
        {"LShift", "Maj gauche", 0},
        {"RCtrl", "Ctrl droite", 0},
        {"Control", "Ctrl", 0},
        {"Shift", "Maj", 0},
        {"Space", "Espace", 0},
        {"Return", "Entrée", 0},
        {"Backspace", "Retour arrière", 0},
        {"PageDown", "Page suiv.", 0},
        {"ScrollLock", "Arrêt défil.", 0},
        {"LMB", "Clic gauche", 0},
        {"RMB", "Clic droit", 0},
        {"MMB", "Clic milieu", 0},
        {"NumpadStar", "Pavé num. *", 0},
        {"NumpadEnter", "Pavé num. Entrée", 0},
        {"NumpadMinus", "Pavé num. -", 0},
        {"Numpad7", "Pavé num. 7", 0}}},
      {kLanguageSpanish,
       {{"Shift+Up", "Mayús + ", 12},
        {"Control+X", "Ctrl + X", 0},
        {"Alt+Shift+Left", "Alt + Mayús + ", 11},
        {"RAlt", "Alt derecha", 0},
        {"LShift", "Mayús izquierda", 0},
        {"RCtrl", "Ctrl derecha", 0},
        {"Control", "Ctrl", 0},
        {"Shift", "Mayús", 0},
        {"Space", "Espacio", 0},
        {"Return", "Intro", 0},
        {"Backspace", "Retroceso", 0},
        {"PageDown", "Av Pág", 0},
        {"ScrollLock", "Bloq Despl", 0},
        {"LMB", "Clic izquierdo", 0},
        {"RMB", "Clic derecho", 0},
        {"MMB", "Clic central", 0},
        {"NumpadStar", "Num *", 0},
        {"NumpadEnter", "Num Intro", 0},
        {"NumpadMinus", "Num -", 0},
        {"Numpad7", "Num 7", 0}}},
      {kLanguageItalian,
       {{"Shift+Up", "Maiusc + ", 12},
        {"Control+X", "Ctrl + X", 0},
        {"Alt+Shift+Left", "Alt + Maiusc + ", 11},
        {"RAlt", "Alt destro", 0},
        {"LShift", "Maiusc sinistro", 0},
        {"RCtrl", "Ctrl destro", 0},
        {"Control", "Ctrl", 0},
        {"Shift", "Maiusc", 0},
        {"Space", "Spazio", 0},
        {"Return", "Invio", 0},
        {"Backspace", "Backspace", 0},
        {"PageDown", "Pag giù", 0},
        {"ScrollLock", "Bloc Scorr", 0},
        {"LMB", "Clic sinistro", 0},
        {"RMB", "Clic destro", 0},
        {"MMB", "Clic centrale", 0},
        {"NumpadStar", "Num *", 0},
        {"NumpadEnter", "Num Invio", 0},
        {"NumpadMinus", "Num -", 0},
        {"Numpad7", "Num 7", 0}}},
  };
  for (const LanguageCases& language : languages) {
    const LauncherTexts& texts = TextsForLanguage(language.language);
    for (const DisplayCase& c : language.cases) {
      // UsLayout has no name for the keys in this table, except for those it lists itself, so the
      // words come from the texts.
      const KeyDisplay display = KeyDisplayText(c.alternative, texts, UsLayout);
      EXPECT_EQ(display.text, c.text) << language.language << " " << c.alternative;
      EXPECT_EQ(display.icon, c.icon) << language.language << " " << c.alternative;
    }
  }
}

TEST(KeyDisplayText, KeysShownTheSameInEveryLanguage) {
  // None of these may pick up a translated word. A name that no table holds, such as "Frobnicate",
  // is shown as it stands, and an empty alternative shows nothing. "Escape" has a display text
  // although the key table has no entry for it.
  const DisplayCase cases[] = {
      {"Up", "", 12},        {"Down", "", 13},
      {"Left", "", 11},      {"Right", "", 10},
      {"Tab", "Tab", 0},     {"Escape", "Esc", 0},
      {"F1", "F1", 0},       {"F13", "F13", 0},
      {"F24", "F24", 0},     {"Frobnicate", "Frobnicate", 0},
      {"", "", 0},           {"Plus", "=", 0},  // the layout's name of the key, not "+"
      {"A", "A", 0},         {"1", "1", 0},
      {"Minus", "Minus", 0},  // the layout has no name: the table's
  };
  for (int language :
       {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish, kLanguageItalian}) {
    const LauncherTexts& texts = TextsForLanguage(language);
    for (const DisplayCase& c : cases) {
      const KeyDisplay display = KeyDisplayText(c.alternative, texts, UsLayout);
      EXPECT_EQ(display.text, c.text) << language << " " << c.alternative;
      EXPECT_EQ(display.icon, c.icon) << language << " " << c.alternative;
    }
  }
}

// Scancode 4 prints "Q" on this layout, so a stored "A" is shown as "Q", also behind a modifier.
// The digit has no name there and falls back to the stored "1". A null layout function is allowed
// and gives the stored name.
TEST(KeyDisplayText, LettersFollowTheLayoutWhileTheStoredNameStays) {
  const LauncherTexts& texts = TextsForLanguage(kLanguageFrench);
  EXPECT_EQ(KeyDisplayText("A", texts, OtherLayout).text, "Q");
  EXPECT_EQ(KeyDisplayText("Ctrl+A", texts, OtherLayout).text, "Ctrl + Q");
  EXPECT_EQ(KeyDisplayText("1", texts, OtherLayout).text, "1");
  EXPECT_EQ(KeyDisplayText("A", texts, nullptr).text, "A");
}

TEST(KeyDisplayText, SdlKeymapNamesTheKeysOfItsDefaultLayout) {
  // The hint must be set before SDL_Init, which chooses the driver. The dummy driver needs no
  // display and leaves SDL's default US keymap in place.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const LauncherTexts& texts = TextsForLanguage(kLanguageEnglish);
  EXPECT_EQ(SdlLayoutKeyName(46), "=");
  EXPECT_EQ(SdlLayoutKeyName(4), "A");
  // Scancode 0 is SDL's unknown key and has no name.
  EXPECT_EQ(SdlLayoutKeyName(0), "");
  // Without a third argument the display asks SDL's keymap itself.
  EXPECT_EQ(KeyDisplayText("Plus", texts).text, "=");
  EXPECT_EQ(KeyDisplayText("Shift+Quote", texts).text, "Shift + '");
  EXPECT_EQ(KeyDisplayText("Z", texts).text, "Z");
  SDL_Quit();
}

}  // namespace
}  // namespace launcher
