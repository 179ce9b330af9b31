// What the registry offers the runtime's other option code (configuration
// files, logging): setting a value from a named place, and reading texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "duv/cvar.h"

namespace duv::cvar {

// Where a value came from, weakest first. A value never replaces one that
// came from a stronger place; the program's own SetFlagByName is strongest.
enum class ValueSource : uint8_t {
  kDefault = 0,
  kConfig = 1,
  kEnvironment = 2,
  kCommandLine = 3,
  kProgram = 4,
};

enum class SetOutcome {
  kApplied,    // parsed and stored (reported to watchers when the text changed)
  kRejected,   // the parse callback refused the text
  kOutranked,  // the option holds a value from a stronger place
  kUnknown,    // not registered: kept for a later registration, except kProgram
};

SetOutcome SetValue(std::string_view name, std::string_view text, ValueSource source);
std::optional<FlagType> RegisteredType(std::string_view name);
std::optional<std::string> CurrentText(std::string_view name);
std::optional<ValueSource> CurrentSource(std::string_view name);

}  // namespace duv::cvar
