// Defining options: the text rules of each value type and a table form that
// turns a list of option rows into registered FlagEntry records.
//
// [SECTION] Text rules of the value types
// [SECTION] Option tables
//
// A table row names its storage; storages are plain statics initialised to
// the default (strings: a function-local static behind an accessor, so it is
// ready whenever the registry first formats it).
//
//   bool g_fast = true;
//   std::string& ModeStorage() { static std::string s = "auto"; return s; }
//   constexpr duv::cvar::OptionDefinition kOptions[] = {
//       {"fast", "Cindral", "true", "Go fast", &g_fast},
//       {"mode", "Cindral", "auto", "Mode", &ModeStorage},
//   };
//   const duv::cvar::OptionRegistrars registrars(kOptions);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "duv/cvar.h"

namespace duv::cvar {

// [SECTION] Text rules of the value types

// True for exactly "1", "yes" or "true" (case-sensitive, no trimming); every
// other text, the empty one included, is false. Never rejects.
bool ParseBoolText(std::string_view text);
// "true" or "false".
std::string FormatBoolText(bool value);

// An optional "-", then decimal digits; conversion stops at the first other
// character ("12abc" is 12). None when no digit follows the sign (so "+1",
// " 1" and "" are refused), for a hexadecimal prefix ("0x1F"), or when the
// value lies outside the 32-bit signed range.
std::optional<int32_t> ParseInt32Text(std::string_view text);
std::string FormatInt32Text(int32_t value);

// As ParseInt32Text without the sign: decimal digits up to the first other
// character, within 0 to 4294967295.
std::optional<uint32_t> ParseUint32Text(std::string_view text);
std::string FormatUint32Text(uint32_t value);

// The same rules over the 64-bit ranges.
std::optional<int64_t> ParseInt64Text(std::string_view text);
std::optional<uint64_t> ParseUint64Text(std::string_view text);

// The lenient integer form of window and display settings: an optional "-",
// then "0x" or a final "h" for hexadecimal (or `hex`), else decimal; then an
// optional further "-" and the longest run of digits, the rest ignored. 0 when
// there is no digit or the value does not fit 32 signed bits. Never refuses.
int32_t ParseIntText(std::string_view text, bool hex);

// strtod over the whole text: leading white space is allowed, trailing
// characters are not; the empty text is refused.
std::optional<double> ParseDoubleText(std::string_view text);
// printf "%f" (six decimals).
std::string FormatDoubleText(double value);

// [SECTION] Option tables

using StringStorage = std::string& (*)();
using OptionStorage = std::variant<bool*, int32_t*, uint32_t*, double*, StringStorage>;

// One option as a definition lists it.
struct OptionDefinition {
  std::string_view name;
  std::string_view category;
  std::string_view default_text;
  std::string_view help;
  OptionStorage storage;
  Lifecycle lifecycle = Lifecycle::kLive;
  std::span<const std::string_view> allowed = {};
};

// The type code that belongs to a storage.
FlagType StorageType(const OptionStorage& storage);

// The record of a row: its type's parse and format callbacks bound to the
// storage, a do-nothing change callback, lifecycle 1, no bounds, no allowed
// values, the default text.
FlagEntry MakeFlagEntry(const OptionDefinition& definition);

// Registers the rows in order (each through its own FlagRegistrar, with the
// row's lifecycle and allowed values applied after registration) and
// unregisters them in the reverse order when destroyed.
class OptionRegistrars {
 public:
  explicit OptionRegistrars(std::span<const OptionDefinition> definitions);
  ~OptionRegistrars();
  OptionRegistrars(const OptionRegistrars&) = delete;
  OptionRegistrars& operator=(const OptionRegistrars&) = delete;

  std::size_t size() const { return registrars_.size(); }
  const FlagRegistrar& operator[](std::size_t index) const { return registrars_[index]; }

 private:
  std::vector<FlagRegistrar> registrars_;
};

}  // namespace duv::cvar
