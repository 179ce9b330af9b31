/*
 * Turns remap texts into one 64-bit mask of sources per game button, and masks back into text.
 * Masks are built in layers: the built-in defaults, the "*" entries, the entries of the
 * controller's type, then those of the single device, where a later layer replaces the whole mask
 * of each button it names. Writing goes the other way and stores for a device just the buttons
 * that differ from a given base, so that base must be the layers below the device for the text to
 * read back the same. Names are matched without regard to case, and malformed or unknown entries
 * are skipped.
 */
#include "launcher/controls/button_remap.h"

#include <cctype>

#include "setting_text.h"

namespace launcher {
namespace {

// Indexed by button number, so the order must agree with the kButton constants; the same keys are
// read and written.
constexpr std::array<std::string_view, kGameButtonCount> kButtonKeys = {
    "a", "b", "x", "y", "lb", "rb", "lt", "rt", "ls", "rs", "start", "back", "guide"};

struct Source {
  std::string_view name;
  int bit;
};

// In ascending bit order, the order in which sources are written.
constexpr std::array<Source, 28> kSources = {{
    {"south", 0},
    {"east", 1},
    {"west", 2},
    {"north", 3},
    {"back", 4},
    {"guide", 5},
    {"start", 6},
    {"ls", 7},
    {"rs", 8},
    {"lb", 9},
    {"rb", 10},
    {"dpup", 11},
    {"dpdown", 12},
    {"dpleft", 13},
    {"dpright", 14},
    {"misc1", 15},
    {"paddle1", 16},
    {"paddle2", 17},
    {"paddle3", 18},
    {"paddle4", 19},
    {"touchpad", 20},
    {"misc2", 21},
    {"misc3", 22},
    {"misc4", 23},
    {"misc5", 24},
    {"misc6", 25},
    {"lt", kSourceLeftTrigger},
    {"rt", kSourceRightTrigger},
}};

// The shift is done in 64 bits, since an int shift would fail for bits from 31 up.
constexpr uint64_t Bit(int bit) {
  return uint64_t{1} << bit;
}

using setting_text::EqualNoCase;
using setting_text::ForEachPiece;
using setting_text::Trim;

}  // namespace

// [SECTION] Buttons and sources

std::string_view GameButtonKey(int button) {
  if (button < 0 || button >= kGameButtonCount) return {};
  return kButtonKeys[static_cast<size_t>(button)];
}

std::optional<int> GameButtonOfKey(std::string_view key) {
  for (size_t i = 0; i < kButtonKeys.size(); ++i) {
    if (EqualNoCase(kButtonKeys[i], key)) return static_cast<int>(i);
  }
  return std::nullopt;
}

// An empty result means the number is not a known source; AssignSourceText uses this to refuse it.
std::string_view SourceName(int bit) {
  for (const Source& source : kSources) {
    if (source.bit == bit) return source.name;
  }
  return {};
}

std::optional<int> SourceOfName(std::string_view name) {
  for (const Source& source : kSources) {
    if (EqualNoCase(source.name, name)) return source.bit;
  }
  return std::nullopt;
}

// A mask may hold several sources: A gets bits 0 and 19, which is 0x80001. The four D-pad sources
// belong to no button here.
ButtonMasks DefaultButtonMasks() {
  ButtonMasks masks{};
  masks[kButtonA] = Bit(0) | Bit(19);     // south, paddle4
  masks[kButtonB] = Bit(1) | Bit(17);     // east, paddle2
  masks[kButtonX] = Bit(2) | Bit(18);     // west, paddle3
  masks[kButtonY] = Bit(3) | Bit(16);     // north, paddle1
  masks[kButtonLeftShoulder] = Bit(9);    // lb
  masks[kButtonRightShoulder] = Bit(10);  // rb
  masks[kButtonLeftTrigger] = Bit(kSourceLeftTrigger);
  masks[kButtonRightTrigger] = Bit(kSourceRightTrigger);
  masks[kButtonLeftStick] = Bit(7);                  // ls
  masks[kButtonRightStick] = Bit(8);                 // rs
  masks[kButtonStart] = Bit(6);                      // start
  masks[kButtonBack] = Bit(4);                       // back
  masks[kButtonGuide] = Bit(5) | Bit(15) | Bit(20);  // guide, misc1, touchpad
  return masks;
}

// The lowest source in table order stands for the whole mask; the default A yields 0, south. An
// empty mask yields -1.
int FirstSource(uint64_t mask) {
  for (const Source& source : kSources) {
    if (mask & Bit(source.bit)) return source.bit;
  }
  return -1;
}

// [SECTION] Remap texts

void ParseButtonList(std::string_view text, ButtonMasks& masks) {
  // Reads entries such as "a=south|paddle4,b=". Buttons not named keep the mask the caller passed
  // in, a repeated button takes its last entry, and "b=" leaves B with no source at all.
  ForEachPiece(text, ',', [&](std::string_view piece) {
    const std::string_view entry = Trim(piece);
    const size_t equals = entry.find('=');
    if (entry.empty() || equals == std::string_view::npos || equals == 0) return;
    const std::optional<int> button = GameButtonOfKey(Trim(entry.substr(0, equals)));
    if (!button) return;
    uint64_t set = 0;
    ForEachPiece(entry.substr(equals + 1), '|', [&](std::string_view part) {
      // An unknown source name is dropped without spoiling the others in its entry.
      if (const std::optional<int> bit = SourceOfName(Trim(part))) set |= Bit(*bit);
    });
    masks[static_cast<size_t>(*button)] = set;
  });
}

// Starts from the defaults, so earlier contents of masks_out are lost. For type "t", the text
// "t:a=east;*:a=west" gives A east, because the "*" pass runs first whatever the order in the
// text. With with_type false the result stops at the "*" layer.
void ApplyTypeRemap(ButtonMasks& masks_out, std::string_view remap_text, std::string_view type_name,
                    bool with_type) {
  masks_out = DefaultButtonMasks();
  // Every "*" entry first, then the type's own, each group in text order.
  for (const bool typed : {false, true}) {
    if (typed && !with_type) break;
    ForEachPiece(remap_text, ';', [&](std::string_view piece) {
      const std::string_view entry = Trim(piece);
      const size_t colon = entry.find(':');
      if (colon == std::string_view::npos) return;
      const std::string_view type = Trim(entry.substr(0, colon));
      if (type.empty()) return;
      const bool applies = typed ? type != "*" && EqualNoCase(type, type_name) : type == "*";
      if (applies) ParseButtonList(entry.substr(colon + 1), masks_out);
    });
  }
}

bool DeviceEntryMatches(std::string_view entry, std::string_view device_key) {
  entry = Trim(entry);
  // Splits at the last colon, so a device key may contain colons itself; button lists have none.
  const size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return false;
  return EqualNoCase(Trim(entry.substr(0, colon)), device_key);
}

void EffectiveButtonMasks(ButtonMasks& masks_out, std::string_view remap_text,
                          std::string_view device_remap_text, std::string_view type_name,
                          std::string_view device_key) {
  // The device layer must come last, as each entry overwrites what the type layers set.
  ApplyTypeRemap(masks_out, remap_text, type_name, true);
  ForEachPiece(device_remap_text, ';', [&](std::string_view piece) {
    if (!DeviceEntryMatches(piece, device_key)) return;
    const std::string_view entry = Trim(piece);
    ParseButtonList(entry.substr(entry.rfind(':') + 1), masks_out);
  });
}

// Rebuilds the device's entry from the differences and keeps the other devices' entries. If no
// button differs from base, the device's entry disappears.
std::string WriteDeviceRemap(std::string_view old_text, std::string_view device_key,
                             const ButtonMasks& masks, const ButtonMasks& base) {
  std::string list;
  for (size_t button = 0; button < masks.size(); ++button) {
    if (masks[button] == base[button]) continue;
    if (!list.empty()) list += ',';
    list += kButtonKeys[button];
    // Written even for an empty mask: a cleared B becomes "b=", which ParseButtonList reads back
    // as no source. Leaving it out would bring the base mapping back.
    list += '=';
    bool first = true;
    for (const Source& source : kSources) {
      if (!(masks[button] & Bit(source.bit))) continue;
      if (!first) list += '|';
      list += source.name;
      first = false;
    }
  }

  std::string text;
  ForEachPiece(old_text, ';', [&](std::string_view piece) {
    const std::string_view entry = Trim(piece);
    // Removes all old entries of this device, repeated ones too, so the one appended below is the
    // sole one.
    if (entry.empty() || DeviceEntryMatches(entry, device_key)) return;
    if (!text.empty()) text += ';';
    text += entry;
  });
  if (!list.empty()) {
    if (!text.empty()) text += ';';
    text += device_key;
    text += ':';
    text += list;
  }
  return text;
}

}  // namespace launcher
