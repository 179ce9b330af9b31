// duv::cvar: the runtime's option registry.
//
// Every option of the program is a storage variable owned by the code that
// defines it, described to the registry by a FlagEntry whose parse and format
// callbacks read and write that storage. The registry fills the values from
// the defaults, configuration files, the environment and the command line,
// answers queries by name and tells watchers about changes.
//
// Precedence, whatever the order of the calls: default < configuration file
// (a later LoadConfig wins over an earlier one) < environment < command line.
// SetFlagByName is the program's own decision and always takes effect.
//
// [SECTION] Option record and registrar
// [SECTION] Registration
// [SECTION] Filling values: command line, environment, configuration files
// [SECTION] Reading and changing values
// [SECTION] Watching changes
//
// All functions are safe to call from any thread. Callbacks of an entry and
// change callbacks run without the registry's lock held, so they may query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace duv::cvar {

// [SECTION] Option record and registrar

// Value type of an option; the numbers are part of the record's contract.
enum class FlagType : uint32_t {
  kBool = 0,
  kInt32 = 1,
  kUint32 = 2,
  kInt64 = 3,
  kUint64 = 4,
  kDouble = 5,
  kString = 6,
};

// When a change of the option takes effect. Other values may be stored.
enum class Lifecycle : uint32_t {
  kReadAtStart = 0,  // read once at start-up; a later change needs a restart
  kLive = 1,         // followed while the program runs
};

// Describes one option. Passed to the registry by value; field order fixed.
struct FlagEntry {
  std::string name;  // snake_case, as on the command line and in configuration files
  FlagType type = FlagType::kString;
  std::string category;  // grouping for listings ("UI", "GPU", "Tamba", "Cindral", ...)
  std::string help;      // one-line help text
  // Sets the storage from a text; false = text rejected, storage unchanged.
  std::function<bool(std::string_view text)> parse;
  // The current value as text.
  std::function<std::string()> format;
  // Called with the new value's text after the registry changed the value.
  std::function<void(std::string_view text)> on_change;
  Lifecycle lifecycle = Lifecycle::kLive;
  std::optional<double> min_value;  // advisory bounds for listings; not enforced
  std::optional<double> max_value;
  std::vector<std::string> allowed;  // the values a listing offers; empty = any
  // Gives the allowed values when they are only known at run time.
  std::function<std::vector<std::string>()> allowed_source;
  std::string default_text;  // the default value, in the format callback's form
  bool hidden = false;       // left out of listings
  uint32_t flags = 0;
};

// Registers one entry at construction and unregisters it at destruction.
// Keeps the option's name only when the registry accepted the entry, so a
// refused duplicate never removes the option that was there first.
class FlagRegistrar {
 public:
  explicit FlagRegistrar(FlagEntry&& entry);
  FlagRegistrar(FlagRegistrar&& other) noexcept;
  FlagRegistrar& operator=(FlagRegistrar&&) = delete;
  FlagRegistrar(const FlagRegistrar&) = delete;
  FlagRegistrar& operator=(const FlagRegistrar&) = delete;
  ~FlagRegistrar();

  // Sets the lifecycle of the registered entry.
  FlagRegistrar&& lifecycle(Lifecycle value) &&;
  // Replaces the allowed values of the registered entry.
  FlagRegistrar&& allowed(std::initializer_list<std::string_view> values) &&;
  FlagRegistrar&& allowed(std::span<const std::string_view> values) &&;

  // The registered name; empty when the registry refused the entry.
  const std::string& name() const { return name_; }

 private:
  // Runs `edit` on the entry this registrar registered; nothing when none.
  void apply_(const std::function<void(FlagEntry&)>& edit);

  std::string name_;
};

// [SECTION] Registration

// Registers an option: its index, or none when the name is empty, already
// registered, or the entry lacks a parse or format callback. A value given
// earlier for this name (command line, environment or a configuration file
// read before the option existed) is applied at once, by the usual precedence.
std::optional<std::size_t> RegisterFlag(FlagEntry entry);

// Removes an option; false when it was not registered. Its change callbacks stay
// registered and fire again if an option of that name comes back.
bool UnregisterFlag(std::string_view name);

// [SECTION] Filling values: command line, environment, configuration files

// Parses "--name=value" arguments (a bare "--name" sets a boolean to true) and
// returns the other arguments in order, without the program path argv[0].
// Values for names not registered yet are kept and applied at registration.
std::vector<std::string> Init(int argc, const char* const* argv);
// The last Init's warnings, one line for each "--name=value" whose name no
// option has and each value its option refuses (one its allowed values do not
// list in any letter case, or one its parse callback rejects); those are
// ignored. Taking them clears
// them.
std::vector<std::string> TakeCommandLineWarnings();

// Environment variable of an option: "DUV_" and the name in upper case
// (log_level -> DUV_LOG_LEVEL).
std::string EnvironmentVariableName(std::string_view option_name);

// Applies, for every registered option, the value of its environment variable
// when set. Environment values lose against the command line.
void ApplyEnvironment();

struct LoadConfigResult {
  bool ok = false;                    // the file was read and parsed
  std::string message;                // why not, or what was rejected
  std::size_t applied = 0;            // values that took effect
  std::vector<std::string> rejected;  // keys whose value the option refused
};

// Reads top-level "key = value" settings of a TOML file. A value replaces the
// one of an earlier file but never one from the environment or command line.
// Tables, arrays and dates are ignored. A file that cannot be read or parsed
// changes nothing.
LoadConfigResult LoadConfig(const std::filesystem::path& path);

// [SECTION] Reading and changing values

// The option's current value converted to T; T{} when it is not registered or
// its text does not convert. Instances: bool, int32_t, uint32_t, int64_t,
// uint64_t, double, std::string. The typed forms are kept beside the option
// whenever the registry changes its value, so those queries take no lock and
// cost about a name lookup; std::string asks the format callback.
template <typename T>
T Query(std::string_view name);

extern template bool Query<bool>(std::string_view);
extern template int32_t Query<int32_t>(std::string_view);
extern template uint32_t Query<uint32_t>(std::string_view);
extern template int64_t Query<int64_t>(std::string_view);
extern template uint64_t Query<uint64_t>(std::string_view);
extern template double Query<double>(std::string_view);
extern template std::string Query<std::string>(std::string_view);

// A copy of the registered entry; none when the option is not registered.
std::optional<FlagEntry> GetFlagByName(std::string_view name);

// All registered entries, in registration order.
std::vector<FlagEntry> ListFlags();

// Sets an option through its parse callback; false when it is not registered or
// the text was rejected.
bool SetFlagByName(std::string_view name, std::string_view text);

// Whether the option's current text differs from its default text.
bool HasNonDefaultValue(std::string_view name);

// [SECTION] Watching changes

using ChangeCallback = std::function<void(std::string_view name, std::string_view value)>;
using ChangeCallbackId = uint64_t;

// Calls `callback` with the option's name and new text whenever the registry
// changes the option's value (on the thread that made the change). Returns an
// id, never 0.
ChangeCallbackId RegisterChangeCallback(std::string_view name, ChangeCallback callback);
void UnregisterChangeCallback(ChangeCallbackId id);

// [SECTION] Test seam: putting the registry back

// Every registered option's value with the place it came from, and the
// values kept for options not registered yet.
struct SavedOptions {
  struct Value {
    std::string name, text;
    uint8_t source = 0;
  };
  std::vector<Value> options, pending;
};
SavedOptions SaveOptions();
// Puts back what SaveOptions saw: values and their places, regardless of
// rank, for the options still registered (changes are reported as usual),
// and the values kept for later registrations.
void RestoreOptions(const SavedOptions& saved);

}  // namespace duv::cvar
