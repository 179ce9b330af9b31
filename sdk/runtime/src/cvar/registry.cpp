// The option registry: registered entries, values given before their option
// existed, the precedence of the places a value comes from, and watchers.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "duv/cvar.h"
#include "duv/cvar_define.h"
#include "registry_internal.h"
#include "runtime_option_table.h"

namespace duv::cvar {
namespace {

// The current value of one name converted to each typed form once, when it
// changes, so that a typed query reads it without the lock. A name keeps its
// cell for the life of the program; an unregistered name holds zeros.
struct ValueCell {
  explicit ValueCell(std::string_view cell_name) : name(cell_name) {}
  const std::string name;
  std::atomic<bool> as_bool{false};
  std::atomic<int32_t> as_int32{0};
  std::atomic<uint32_t> as_uint32{0};
  std::atomic<int64_t> as_int64{0};
  std::atomic<uint64_t> as_uint64{0};
  std::atomic<double> as_double{0.0};
};

inline uint64_t LoadWord(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

// A quick hash of a name: its length and its first, middle and last eight
// bytes, each multiplied on its own so that the products run side by side.
// Names that share those bytes only share a probe sequence.
[[gnu::always_inline]] inline uint64_t NameHash(std::string_view name) {
  const char* data = name.data();
  const std::size_t size = name.size();
  uint64_t a, b, c;
  if (size >= 8) {
    a = LoadWord(data);
    b = LoadWord(data + size / 2 - 4);
    c = LoadWord(data + size - 8);
  } else {
    a = 0;
    for (std::size_t at = 0; at < size; ++at)
      a |= uint64_t{static_cast<unsigned char>(data[at])} << (8 * at);
    b = c = 0;
  }
  const uint64_t hash = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^
                        (c * 0x165667B19E3779F9ull) ^ size;
  // The table uses the top bits, which depend on every bit of the words.
  return (hash ^ (hash >> 31)) * 0x9E3779B97F4A7C15ull;
}

// Whether two names are equal, compared eight bytes at a time.
[[gnu::always_inline]] inline bool SameName(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size < 8) return a == b;
  for (std::size_t at = 0; at + 8 < size; at += 8) {
    if (LoadWord(a.data() + at) != LoadWord(b.data() + at)) return false;
  }
  return LoadWord(a.data() + size - 8) == LoadWord(b.data() + size - 8);
}

// An open-addressed table of cells by name that readers probe without the
// lock. Written under the lock (the hash before the cell, which publishes
// the slot); a full table is replaced by one twice its size and kept, since
// a reader may still be probing it.
struct CellTable {
  struct Slot {
    std::atomic<uint64_t> hash{0};
    std::atomic<ValueCell*> cell{nullptr};
  };
  // `bits`: the table holds 2^bits slots.
  explicit CellTable(int bits)
      : shift(64 - bits),
        mask((std::size_t{1} << bits) - 1),
        slots(std::make_unique<Slot[]>(mask + 1)) {}

  [[gnu::always_inline]] ValueCell* Find(std::string_view name) const {
    const uint64_t hash = NameHash(name);
    for (std::size_t i = hash >> shift;; i = (i + 1) & mask) {
      ValueCell* cell = slots[i].cell.load(std::memory_order_acquire);
      if (!cell) return nullptr;
      if (slots[i].hash.load(std::memory_order_relaxed) == hash && SameName(cell->name, name)) {
        return cell;
      }
    }
  }
  void Insert(ValueCell* cell) {
    const uint64_t hash = NameHash(cell->name);
    std::size_t i = hash >> shift;
    while (slots[i].cell.load(std::memory_order_relaxed))
      i = (i + 1) & mask;
    slots[i].hash.store(hash, std::memory_order_relaxed);
    slots[i].cell.store(cell, std::memory_order_release);
    ++used;
  }

  const int shift;
  const std::size_t mask;
  std::unique_ptr<Slot[]> slots;
  std::size_t used = 0;
};

struct Option {
  // Shared so that a change can be reported after the lock is released even
  // when the option is unregistered meanwhile.
  std::shared_ptr<FlagEntry> entry;
  std::size_t index = 0;
  ValueSource source = ValueSource::kDefault;
  ValueCell* cell = nullptr;
};

struct GivenValue {
  std::string text;
  ValueSource source = ValueSource::kDefault;
};

struct Watcher {
  ChangeCallbackId id = 0;
  std::string name;
  std::shared_ptr<ChangeCallback> callback;
};

struct Registry {
  // Recursive: an entry's parse or format callback may itself query.
  std::recursive_mutex mutex;
  std::map<std::string, Option, std::less<>> options;
  std::map<std::string, GivenValue, std::less<>> pending;
  std::vector<Watcher> watchers;
  std::size_t next_index = 0;
  ChangeCallbackId next_watcher_id = 1;
  bool environment_applied = false;
  // Typed values for lock-free queries: the table in use, the ones it
  // replaced, and the cells themselves.
  std::atomic<CellTable*> cells{nullptr};
  std::vector<std::unique_ptr<CellTable>> tables;
  std::vector<std::unique_ptr<ValueCell>> cell_storage;
};

// The cell of `name`, made on first use. Called with the lock held.
ValueCell* CellFor(Registry& registry, std::string_view name) {
  CellTable* table = registry.cells.load(std::memory_order_relaxed);
  if (ValueCell* cell = table->Find(name)) return cell;
  if ((table->used + 1) * 2 > table->mask + 1) {
    auto larger = std::make_unique<CellTable>(65 - table->shift);
    for (const auto& cell : registry.cell_storage)
      larger->Insert(cell.get());
    table = larger.get();
    registry.tables.push_back(std::move(larger));
    registry.cells.store(table, std::memory_order_release);
  }
  ValueCell* cell = registry.cell_storage.emplace_back(std::make_unique<ValueCell>(name)).get();
  table->Insert(cell);
  return cell;
}

// Stores the typed forms of `text` (the zeros of the types that it does not
// convert to, as a query by text would give). Called with the lock held.
void StoreTypedValues(ValueCell& cell, const std::string& text) {
  constexpr auto kOrder = std::memory_order_release;
  cell.as_bool.store(ParseBoolText(text), kOrder);
  cell.as_int32.store(ParseInt32Text(text).value_or(0), kOrder);
  cell.as_uint32.store(ParseUint32Text(text).value_or(0), kOrder);
  cell.as_int64.store(ParseInt64Text(text).value_or(0), kOrder);
  cell.as_uint64.store(ParseUint64Text(text).value_or(0), kOrder);
  cell.as_double.store(ParseDoubleText(text).value_or(0.0), kOrder);
}

void ClearTypedValues(ValueCell& cell) {
  StoreTypedValues(cell, std::string());
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
  const char* value = std::getenv(EnvironmentVariableName(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Applies the values given for a new option, weakest first, so that the
// strongest accepted one stays. Called with the lock held.
void ApplyGivenValues(Registry& registry, Option& option) {
  std::vector<GivenValue> given;
  if (auto it = registry.pending.find(option.entry->name); it != registry.pending.end()) {
    given.push_back(std::move(it->second));
    registry.pending.erase(it);
  }
  if (registry.environment_applied) {
    if (auto value = EnvironmentValue(option.entry->name)) {
      given.push_back({std::move(*value), ValueSource::kEnvironment});
    }
  }
  std::stable_sort(given.begin(), given.end(),
                   [](const GivenValue& a, const GivenValue& b) { return a.source < b.source; });
  for (const GivenValue& value : given) {
    if (option.entry->parse(value.text)) option.source = value.source;
  }
}

Registry* CreateRegistry() {
  auto* registry = new Registry;
  registry->tables.push_back(std::make_unique<CellTable>(10));
  registry->cells.store(registry->tables.back().get(), std::memory_order_release);
  for (FlagEntry& entry : RuntimeOptionEntries()) {
    std::string name = entry.name;
    ValueCell* cell = CellFor(*registry, name);
    Option option{std::make_shared<FlagEntry>(std::move(entry)), registry->next_index++,
                  ValueSource::kDefault, cell};
    StoreTypedValues(*cell, option.entry->format());
    registry->options.emplace(std::move(name), std::move(option));
  }
  return registry;
}

[[gnu::always_inline]] inline Registry& GetRegistry() {
  // Never destroyed: static destructors unregister options after main, and
  // threads let go at exit may still query.
  static Registry* const registry = CreateRegistry();
  return *registry;
}

void NotifyChange(const std::shared_ptr<FlagEntry>& entry, const std::string& text) {
  if (entry->on_change) entry->on_change(text);
  std::vector<std::shared_ptr<ChangeCallback>> callbacks;
  {
    Registry& registry = GetRegistry();
    std::lock_guard lock(registry.mutex);
    for (const Watcher& watcher : registry.watchers) {
      if (watcher.name == entry->name) callbacks.push_back(watcher.callback);
    }
  }
  for (const auto& callback : callbacks)
    (*callback)(entry->name, text);
}

}  // namespace

std::string EnvironmentVariableName(std::string_view option_name) {
  std::string variable = "DUV_";
  for (char c : option_name)
    variable += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return variable;
}

SetOutcome SetValue(std::string_view name, std::string_view text, ValueSource source) {
  Registry& registry = GetRegistry();
  std::shared_ptr<FlagEntry> entry;
  std::string after;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.options.find(name);
    if (it == registry.options.end()) {
      if (source == ValueSource::kProgram) return SetOutcome::kUnknown;
      auto [pending, inserted] = registry.pending.try_emplace(std::string(name));
      if (inserted || pending->second.source <= source)
        pending->second = {std::string(text), source};
      return SetOutcome::kUnknown;
    }
    Option& option = it->second;
    if (source < option.source) return SetOutcome::kOutranked;
    entry = option.entry;
    const std::string before = entry->format();
    if (!entry->parse(text)) return SetOutcome::kRejected;
    option.source = source;
    after = entry->format();
    if (after == before) return SetOutcome::kApplied;
    StoreTypedValues(*option.cell, after);
  }
  NotifyChange(entry, after);
  return SetOutcome::kApplied;
}

std::optional<FlagType> RegisteredType(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name);
  if (it == registry.options.end()) return std::nullopt;
  return it->second.entry->type;
}

std::optional<std::string> CurrentText(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name);
  if (it == registry.options.end()) return std::nullopt;
  return it->second.entry->format();
}

std::optional<ValueSource> CurrentSource(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name);
  if (it == registry.options.end()) return std::nullopt;
  return it->second.source;
}

std::optional<std::size_t> RegisterFlag(FlagEntry entry) {
  if (entry.name.empty() || !entry.parse || !entry.format) return std::nullopt;
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.options.contains(entry.name)) return std::nullopt;
  std::string name = entry.name;
  ValueCell* cell = CellFor(registry, name);
  Option option{std::make_shared<FlagEntry>(std::move(entry)), registry.next_index++,
                ValueSource::kDefault, cell};
  ApplyGivenValues(registry, option);
  StoreTypedValues(*cell, option.entry->format());
  const std::size_t index = option.index;
  registry.options.emplace(std::move(name), std::move(option));
  return index;
}

bool UnregisterFlag(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name);
  if (it == registry.options.end()) return false;
  ClearTypedValues(*it->second.cell);
  registry.options.erase(it);
  return true;
}

namespace {

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The last Init's warnings, until taken.
std::mutex g_warnings_mutex;
std::vector<std::string> g_command_line_warnings;

// A value given on the command line: applied, or ignored with a warning when
// no option has the name or the option refuses the value.
void SetFromCommandLine(std::string_view name, std::string_view text, std::string_view argument) {
  // A value its allowed values do not list, in any letter case, is refused;
  // one in another case arrives as written (the program's own rules mend
  // it).
  const auto listed = [text](const std::string& allowed) {
    return std::equal(allowed.begin(), allowed.end(), text.begin(), text.end(),
                      [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
  };
  SetOutcome outcome = SetOutcome::kRejected;
  const std::optional<FlagEntry> entry = GetFlagByName(name);
  if (!entry || entry->allowed.empty() ||
      std::any_of(entry->allowed.begin(), entry->allowed.end(), listed))
    outcome = SetValue(name, text, ValueSource::kCommandLine);
  std::string warning;
  if (outcome == SetOutcome::kUnknown) {
    warning = "Command line: " + std::string(argument) + " ignored: there is no such option";
  } else if (outcome == SetOutcome::kRejected) {
    warning = "Command line: " + std::string(argument) + " ignored: the option refuses the value";
  }
  if (warning.empty()) return;
  std::lock_guard lock(g_warnings_mutex);
  g_command_line_warnings.push_back(std::move(warning));
}

}  // namespace

std::vector<std::string> Init(int argc, const char* const* argv) {
  {
    std::lock_guard lock(g_warnings_mutex);
    g_command_line_warnings.clear();
  }
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    if (!argv || !argv[i]) continue;
    const std::string_view argument = argv[i];
    if (argument.size() <= 2 || !argument.starts_with("--")) {
      positional.emplace_back(argument);
      continue;
    }
    const std::string_view body = argument.substr(2);
    const std::size_t equals = body.find('=');
    if (equals == 0) {
      positional.emplace_back(argument);
    } else if (equals != std::string_view::npos) {
      SetFromCommandLine(body.substr(0, equals), body.substr(equals + 1), argument);
    } else {
      // A bare "--name" switches a boolean on; for other types it is a word.
      const auto type = RegisteredType(body);
      if (!type || *type == FlagType::kBool) {
        SetFromCommandLine(body, "true", argument);
      } else {
        positional.emplace_back(argument);
      }
    }
  }
  return positional;
}

std::vector<std::string> TakeCommandLineWarnings() {
  std::lock_guard lock(g_warnings_mutex);
  return std::exchange(g_command_line_warnings, {});
}

void ApplyEnvironment() {
  Registry& registry = GetRegistry();
  std::vector<std::string> names;
  {
    std::lock_guard lock(registry.mutex);
    registry.environment_applied = true;
    for (const auto& [name, option] : registry.options)
      names.push_back(name);
  }
  for (const std::string& name : names) {
    if (auto value = EnvironmentValue(name)) SetValue(name, *value, ValueSource::kEnvironment);
  }
}

template <typename T>
T Query(std::string_view name) {
  if constexpr (std::is_same_v<T, std::string>) {
    const auto text = CurrentText(name);
    if (!text) return T{};
    return *text;
  } else {
    const ValueCell* cell = GetRegistry().cells.load(std::memory_order_acquire)->Find(name);
    if (!cell) return T{};
    constexpr auto kOrder = std::memory_order_acquire;
    if constexpr (std::is_same_v<T, bool>) return cell->as_bool.load(kOrder);
    if constexpr (std::is_same_v<T, int32_t>) return cell->as_int32.load(kOrder);
    if constexpr (std::is_same_v<T, uint32_t>) return cell->as_uint32.load(kOrder);
    if constexpr (std::is_same_v<T, int64_t>) return cell->as_int64.load(kOrder);
    if constexpr (std::is_same_v<T, uint64_t>) return cell->as_uint64.load(kOrder);
    if constexpr (std::is_same_v<T, double>) return cell->as_double.load(kOrder);
  }
}

template bool Query<bool>(std::string_view);
template int32_t Query<int32_t>(std::string_view);
template uint32_t Query<uint32_t>(std::string_view);
template int64_t Query<int64_t>(std::string_view);
template uint64_t Query<uint64_t>(std::string_view);
template double Query<double>(std::string_view);
template std::string Query<std::string>(std::string_view);

std::optional<FlagEntry> GetFlagByName(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name);
  if (it == registry.options.end()) return std::nullopt;
  return *it->second.entry;
}

std::vector<FlagEntry> ListFlags() {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<const Option*> ordered;
  ordered.reserve(registry.options.size());
  for (const auto& [name, option] : registry.options)
    ordered.push_back(&option);
  std::sort(ordered.begin(), ordered.end(),
            [](const Option* a, const Option* b) { return a->index < b->index; });
  std::vector<FlagEntry> entries;
  entries.reserve(ordered.size());
  for (const Option* option : ordered)
    entries.push_back(*option->entry);
  return entries;
}

bool SetFlagByName(std::string_view name, std::string_view text) {
  return SetValue(name, text, ValueSource::kProgram) == SetOutcome::kApplied;
}

bool HasNonDefaultValue(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name);
  if (it == registry.options.end()) return false;
  return it->second.entry->format() != it->second.entry->default_text;
}

ChangeCallbackId RegisterChangeCallback(std::string_view name, ChangeCallback callback) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  const ChangeCallbackId id = registry.next_watcher_id++;
  registry.watchers.push_back(
      {id, std::string(name), std::make_shared<ChangeCallback>(std::move(callback))});
  return id;
}

void UnregisterChangeCallback(ChangeCallbackId id) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.watchers, [id](const Watcher& watcher) { return watcher.id == id; });
}

FlagRegistrar::FlagRegistrar(FlagEntry&& entry) {
  std::string name = entry.name;
  FlagEntry registered = std::move(entry);
  if (RegisterFlag(std::move(registered))) name_ = std::move(name);
}

FlagRegistrar::FlagRegistrar(FlagRegistrar&& other) noexcept
    : name_(std::exchange(other.name_, {})) {}

FlagRegistrar::~FlagRegistrar() {
  if (!name_.empty()) UnregisterFlag(name_);
}

FlagRegistrar&& FlagRegistrar::lifecycle(Lifecycle value) && {
  apply_([value](FlagEntry& entry) { entry.lifecycle = value; });
  return std::move(*this);
}

FlagRegistrar&& FlagRegistrar::allowed(std::initializer_list<std::string_view> values) && {
  return std::move(*this).allowed(std::span<const std::string_view>(values.begin(), values.size()));
}

FlagRegistrar&& FlagRegistrar::allowed(std::span<const std::string_view> values) && {
  std::vector<std::string> copied(values.begin(), values.end());
  apply_([&copied](FlagEntry& entry) { entry.allowed = std::move(copied); });
  return std::move(*this);
}

void FlagRegistrar::apply_(const std::function<void(FlagEntry&)>& edit) {
  if (name_.empty()) return;
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name_);
  if (it != registry.options.end()) edit(*it->second.entry);
}

SavedOptions SaveOptions() {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  SavedOptions saved;
  saved.options.reserve(registry.options.size());
  for (const auto& [name, option] : registry.options) {
    saved.options.push_back({name, option.entry->format(), static_cast<uint8_t>(option.source)});
  }
  for (const auto& [name, value] : registry.pending)
    saved.pending.push_back({name, value.text, static_cast<uint8_t>(value.source)});
  return saved;
}

void RestoreOptions(const SavedOptions& saved) {
  Registry& registry = GetRegistry();
  std::vector<std::pair<std::shared_ptr<FlagEntry>, std::string>> changed;
  {
    std::lock_guard lock(registry.mutex);
    for (const SavedOptions::Value& value : saved.options) {
      auto it = registry.options.find(value.name);
      if (it == registry.options.end()) continue;
      Option& option = it->second;
      option.source = static_cast<ValueSource>(value.source);
      const std::string before = option.entry->format();
      if (before == value.text || !option.entry->parse(value.text)) continue;
      const std::string after = option.entry->format();
      StoreTypedValues(*option.cell, after);
      changed.emplace_back(option.entry, after);
    }
    registry.pending.clear();
    for (const SavedOptions::Value& value : saved.pending)
      registry.pending[value.name] = {value.text, static_cast<ValueSource>(value.source)};
  }
  for (const auto& [entry, text] : changed)
    NotifyChange(entry, text);
}

}  // namespace duv::cvar
