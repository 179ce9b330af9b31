// The option registry: registered entries, values given before their option
// existed, the precedence of the places a value comes from, and watchers.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "duv/cvar.h"
#include "duv/cvar_define.h"
#include "registry_internal.h"
#include "runtime_option_table.h"

namespace duv::cvar {
namespace {

struct Option {
  // Shared so that a change can be reported after the lock is released even
  // when the option is unregistered meanwhile.
  std::shared_ptr<FlagEntry> entry;
  std::size_t index = 0;
  ValueSource source = ValueSource::kDefault;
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
};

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
  for (FlagEntry& entry : RuntimeOptionEntries()) {
    std::string name = entry.name;
    registry->options.emplace(std::move(name),
                              Option{std::make_shared<FlagEntry>(std::move(entry)),
                                     registry->next_index++, ValueSource::kDefault});
  }
  return registry;
}

Registry& GetRegistry() {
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

template <typename T>
std::optional<T> ToValue(const std::string& text) {
  if constexpr (std::is_same_v<T, bool>) return ParseBoolText(text);
  if constexpr (std::is_same_v<T, int32_t>) return ParseInt32Text(text);
  if constexpr (std::is_same_v<T, uint32_t>) return ParseUint32Text(text);
  if constexpr (std::is_same_v<T, int64_t>) return ParseInt64Text(text);
  if constexpr (std::is_same_v<T, uint64_t>) return ParseUint64Text(text);
  if constexpr (std::is_same_v<T, double>) return ParseDoubleText(text);
  if constexpr (std::is_same_v<T, std::string>) return text;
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
  Option option{std::make_shared<FlagEntry>(std::move(entry)), registry.next_index++,
                ValueSource::kDefault};
  ApplyGivenValues(registry, option);
  const std::size_t index = option.index;
  registry.options.emplace(std::move(name), std::move(option));
  return index;
}

bool UnregisterFlag(std::string_view name) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.options.find(name);
  if (it == registry.options.end()) return false;
  registry.options.erase(it);
  return true;
}

std::vector<std::string> Init(int argc, const char* const* argv) {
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
      SetValue(body.substr(0, equals), body.substr(equals + 1), ValueSource::kCommandLine);
    } else {
      // A bare "--name" switches a boolean on; for other types it is a word.
      const auto type = RegisteredType(body);
      if (!type || *type == FlagType::kBool) {
        SetValue(body, "true", ValueSource::kCommandLine);
      } else {
        positional.emplace_back(argument);
      }
    }
  }
  return positional;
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
  const auto text = CurrentText(name);
  if (!text) return T{};
  return ToValue<T>(*text).value_or(T{});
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

}  // namespace duv::cvar
