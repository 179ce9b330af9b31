/*
 * Checks the texts that assign controller inputs to game buttons, from the name tables up to
 * reading back a text that was just written. Each game button has a 64-bit mask with one bit for
 * each source that presses it, and `Defaults()` spells out the starting masks most cases compare
 * with. Reading happens in layers: the defaults, then the entries for "*" and for the controller's
 * type, then those for the device key. `WriteDeviceRemap` goes the other way and records a
 * device's masks as differences from a base, so the base has to equal what the earlier layers give
 * when the text is read.
 */
#include "launcher/controls/button_remap.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace launcher {
namespace {

// The shift is done in 64 bits because the triggers are sources 32 and 33, beyond the width of an
// int.
constexpr uint64_t Bit(int bit) {
  return uint64_t{1} << bit;
}

// Source bits by name, as the controller's inputs are numbered.
constexpr int kSouth = 0, kEast = 1, kWest = 2, kNorth = 3, kBack = 4, kGuide = 5, kStart = 6,
              kLs = 7, kRs = 8, kLb = 9, kRb = 10, kDpUp = 11, kMisc1 = 15, kPaddle1 = 16,
              kPaddle2 = 17, kPaddle3 = 18, kPaddle4 = 19, kTouchpad = 20, kMisc6 = 25, kLt = 32,
              kRt = 33;

// The expected defaults, written out by hand so that `DefaultButtonMasks` is compared with
// something independent. The index is the game button's number, from 0 for "a" to 12 for "guide".
ButtonMasks Defaults() {
  ButtonMasks masks{};
  masks[0] = Bit(kSouth) | Bit(kPaddle4);
  masks[1] = Bit(kEast) | Bit(kPaddle2);
  masks[2] = Bit(kWest) | Bit(kPaddle3);
  masks[3] = Bit(kNorth) | Bit(kPaddle1);
  masks[4] = Bit(kLb);
  masks[5] = Bit(kRb);
  masks[6] = Bit(kLt);
  masks[7] = Bit(kRt);
  masks[8] = Bit(kLs);
  masks[9] = Bit(kRs);
  masks[10] = Bit(kStart);
  masks[11] = Bit(kBack);
  masks[12] = Bit(kGuide) | Bit(kMisc1) | Bit(kTouchpad);
  return masks;
}

// [SECTION] Buttons and sources

TEST(ButtonRemapTables, KeysAndSourcesAreSeparateVocabularies) {
  const std::string_view keys[] = {"a",  "b",  "x",  "y",     "lb",   "rb",   "lt",
                                   "rt", "ls", "rs", "start", "back", "guide"};
  // Checks both directions for each button, so a key moved in one table but not in the other shows
  // up here.
  for (int button = 0; button < kGameButtonCount; ++button) {
    EXPECT_EQ(GameButtonKey(button), keys[button]);
    EXPECT_EQ(GameButtonOfKey(keys[button]), button);
  }
  // 13 is one past the last button and gives an empty key. Keys are found in either letter case,
  // but a source name such as "south" is no button.
  EXPECT_EQ(GameButtonKey(13), "");
  EXPECT_EQ(GameButtonOfKey("START"), 10);
  EXPECT_EQ(GameButtonOfKey("south"), std::nullopt);

  struct Case {
    std::string_view name;
    int bit;
  };
  const Case sources[] = {{"south", 0},     {"east", 1},     {"west", 2},     {"north", 3},
                          {"back", 4},      {"guide", 5},    {"start", 6},    {"ls", 7},
                          {"rs", 8},        {"lb", 9},       {"rb", 10},      {"dpup", 11},
                          {"dpdown", 12},   {"dpleft", 13},  {"dpright", 14}, {"misc1", 15},
                          {"paddle1", 16},  {"paddle2", 17}, {"paddle3", 18}, {"paddle4", 19},
                          {"touchpad", 20}, {"misc2", 21},   {"misc3", 22},   {"misc4", 23},
                          {"misc5", 24},    {"misc6", 25},   {"lt", 32},      {"rt", 33}};
  for (const Case& c : sources) {
    EXPECT_EQ(SourceName(c.bit), c.name);
    EXPECT_EQ(SourceOfName(c.name), c.bit);
  }
  // Bits 26 to 31 are a gap between "misc6" and "lt". Numbers in the gap, past the end or negative
  // give an empty name.
  for (int bit : {26, 31, 34, 63, -1})
    EXPECT_EQ(SourceName(bit), "") << bit;
  EXPECT_EQ(SourceOfName("DPUP"), 11);
  EXPECT_EQ(SourceOfName("a"), std::nullopt);
  // The lookup does not trim, so whoever splits a list has to strip the spaces first.
  EXPECT_EQ(SourceOfName("south "), std::nullopt);
}

TEST(ButtonRemapTables, DefaultAssignment) {
  EXPECT_EQ(DefaultButtonMasks(), Defaults());
}

TEST(FirstSource, LowestSourceBitOrNone) {
  struct Case {
    uint64_t mask;
    int first;
  };
  // The result is a bit number, or -1 without a source. Bits in the gap are passed over even when
  // they are lower than a real source: bits 30 and 33 give 33.
  const Case cases[] = {
      {0, -1},
      {Bit(kSouth) | Bit(kPaddle4), kSouth},
      {Bit(kRt) | Bit(kLt), kLt},
      {Bit(kRt) | Bit(kMisc6), kMisc6},
      {Bit(26) | Bit(31) | Bit(40), -1},  // bits that are no source
      {Bit(30) | Bit(kRt), kRt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FirstSource(c.mask), c.first) << c.mask;
}

// [SECTION] Button lists

TEST(ParseButtonList, EntriesReplaceTheirKeysWholeSet) {
  struct Case {
    std::string_view name;
    std::string_view list;
    int button;
    uint64_t expected;
  };
  // An entry with a known key replaces the whole mask, even when no source in it is known, so
  // "y=bogus" leaves "y" empty. An entry without a usable key changes nothing, which those rows
  // show on button 0 keeping its default. In "lb=rb=lb" the value is "rb=lb", which names no
  // source, hence 0.
  const Case cases[] = {
      {"spaces and upper case", " A = EAST | Paddle4 ", 0, Bit(kEast) | Bit(kPaddle4)},
      {"a later entry wins", "a=south,a=east", 0, Bit(kEast)},
      {"nothing after the equals sign", "b=", 1, 0},
      {"an unknown source adds nothing", "y=bogus", 3, 0},
      {"unknown and empty parts among known ones", "x=| west |nope|", 2, Bit(kWest)},
      {"entry without equals sign", "a", 0, Bit(kSouth) | Bit(kPaddle4)},
      {"entry starting with equals sign", "=east", 0, Bit(kSouth) | Bit(kPaddle4)},
      {"unknown key", "q=east", 0, Bit(kSouth) | Bit(kPaddle4)},
      {"empty entries skipped", ",,rt=lt|dpup,,", 7, Bit(kLt) | Bit(kDpUp)},
      {"split at the first equals sign", "lb=rb=lb", 4, 0},
  };
  for (const Case& c : cases) {
    ButtonMasks masks = Defaults();
    ParseButtonList(c.list, masks);
    EXPECT_EQ(masks[static_cast<size_t>(c.button)], c.expected) << c.name;
    // The other twelve buttons must keep their defaults, so an entry cannot spill into a
    // neighbour.
    for (int other = 0; other < kGameButtonCount; ++other) {
      if (other == c.button) continue;
      EXPECT_EQ(masks[static_cast<size_t>(other)], Defaults()[static_cast<size_t>(other)])
          << c.name;
    }
  }
}

// [SECTION] Type and device texts

TEST(EffectiveButtonMasks, EmptyTextsGiveTheDefaults) {
  // The masks start at zero, so the defaults seen below were filled in by the call itself.
  ButtonMasks masks{};
  EffectiveButtonMasks(masks, "", "", "ps3", "0123");
  EXPECT_EQ(masks, Defaults());
}

TEST(EffectiveButtonMasks, TypeEntriesApplyAfterEveryControllersEntries) {
  // Pieces are split at ";" and each is a type, a colon and a button list. "x" has no colon and
  // ":a=north" has an empty type, so neither affects the types tried here. "standard" has no entry
  // of its own and shows what "*" alone gives.
  const std::string_view remap = " ps3 : b= ; * : a = EAST | PADDLE4 ;x;:a=north; XBOX360:a=dpup";
  struct Case {
    std::string_view type;
    uint64_t a;
    uint64_t b;
  };
  const Case cases[] = {
      {"ps3", Bit(kEast) | Bit(kPaddle4), 0},
      {"PS3", Bit(kEast) | Bit(kPaddle4), 0},
      {"standard", Bit(kEast) | Bit(kPaddle4), Bit(kEast) | Bit(kPaddle2)},
      {"xbox360", Bit(kDpUp), Bit(kEast) | Bit(kPaddle2)},
  };
  for (const Case& c : cases) {
    ButtonMasks masks{};
    EffectiveButtonMasks(masks, remap, "", c.type, "pad");
    EXPECT_EQ(masks[0], c.a) << c.type;
    EXPECT_EQ(masks[1], c.b) << c.type;
  }
  ButtonMasks masks{};
  // With the last argument false the type's own entries are left out: "ps3" empties "b", yet "b"
  // keeps its default here while the "*" entry still sets "a".
  ApplyTypeRemap(masks, remap, "ps3", false);
  EXPECT_EQ(masks[0], Bit(kEast) | Bit(kPaddle4));
  EXPECT_EQ(masks[1], Bit(kEast) | Bit(kPaddle2));
}

TEST(DeviceEntryMatches, SplitsAtTheLastColonAndIgnoresCase) {
  struct Case {
    std::string_view entry;
    std::string_view device_key;
    bool matches;
  };
  // Device keys may hold colons themselves: "03000000:5e04:a=east" is the key "03000000:5e04" with
  // the list "a=east". An entry without a colon matches nothing, and an empty key matches only an
  // empty device key.
  const Case cases[] = {
      {"03000000:5e04:a=east", "03000000:5E04", true},
      {"  pad-1 : a=east ", "PAD-1", true},
      {"pad-1:a=east", "pad-2", false},
      {"pad-1", "pad-1", false},
      {":a=east", "", true},
      {":a=east", "pad", false},
      {"pad:a=east", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeviceEntryMatches(c.entry, c.device_key), c.matches) << c.entry;
}

TEST(EffectiveButtonMasks, DeviceEntriesApplyLastInTextOrder) {
  // Two entries name the device in different letter case. Both apply, so the later "a=rt" replaces
  // "a=west", which had replaced the "*" entry's east. "b" is in neither and keeps guide from "*".
  const std::string_view devices = "ab:cd:a=west;other:a=north;AB:CD:a=rt , start=misc1";
  ButtonMasks masks{};
  EffectiveButtonMasks(masks, "*:a=east,b=guide", devices, "standard", "ab:cd");
  EXPECT_EQ(masks[0], Bit(kRt));
  EXPECT_EQ(masks[1], Bit(kGuide));
  EXPECT_EQ(masks[10], Bit(kMisc1));
}

TEST(WriteDeviceRemap, RecordsOnlyTheButtonsThatDifferFromTheBase) {
  const ButtonMasks base = Defaults();
  ButtonMasks masks = base;
  // Three sources given out of order are written in rising bit order: north (3), lt (32), rt (33).
  // The emptied "back" has to appear as "back=", since a button left out falls back to the base.
  masks[0] = Bit(kRt) | Bit(kNorth) | Bit(kLt);
  masks[11] = 0;
  struct Case {
    std::string_view name;
    std::string_view old_text;
    std::string_view key;
    const ButtonMasks* masks;
    std::string_view expected;
  };
  // Kept entries lose their outer spaces but not those inside, and empty pieces vanish. The
  // device's old entries go in whatever letter case they were written.
  const Case cases[] = {
      {"into an empty text", "", "pad", &masks, "pad:a=north|lt|rt,back="},
      {"old entries of the device go, the new one is last",
       " pad:b=east ; other : a=west ;PAD:x=north", "pad", &masks,
       "other : a=west;pad:a=north|lt|rt,back="},
      {"an assignment equal to the base leaves no entry",
       " one:a=west ;; pad:a=east; two:b=", "pad", &base, "one:a=west;two:b="},
      {"the device key is written as given", "", "a:B", &masks, "a:B:a=north|lt|rt,back="},
      {"only the device's entries", "pad:a=east", "pad", &base, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WriteDeviceRemap(c.old_text, c.key, *c.masks, base), c.expected) << c.name;
}

TEST(WriteDeviceRemap, WrittenTextReadsBackAsTheAssignment) {
  ButtonMasks base{};
  // The base holds the same type entries that the reading below applies. With another base, a
  // button omitted as equal would read back as something else.
  ApplyTypeRemap(base, "ps3:b=", "ps3", true);
  ButtonMasks masks = base;
  masks[1] = Bit(kEast) | Bit(kTouchpad);
  masks[12] = Bit(kGuide);
  const std::string text = WriteDeviceRemap("other:a=west", "05:ab", masks, base);
  ButtonMasks read{};
  // The key is read in another letter case than it was written, and the other device's entry must
  // not reach these masks.
  EffectiveButtonMasks(read, "ps3:b=", text, "ps3", "05:AB");
  EXPECT_EQ(read, masks);
}

}  // namespace
}  // namespace launcher
