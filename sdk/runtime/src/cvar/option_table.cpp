// Option rows turned into registered entries.
#include <type_traits>

#include "duv/cvar_define.h"

namespace duv::cvar {
namespace {

// Both callbacks hold the option's storage by pointer or accessor, not its value, so that storage
// must outlive the registered entry.
struct Callbacks {
  std::function<bool(std::string_view)> parse;
  std::function<std::string()> format;
};

Callbacks CallbacksFor(bool* storage) {
  return {[storage](std::string_view text) {
            *storage = ParseBoolText(text);
            return true;
          },
          [storage] { return FormatBoolText(*storage); }};
}

Callbacks CallbacksFor(int32_t* storage) {
  return {[storage](std::string_view text) {
            const auto value = ParseInt32Text(text);
            // Written only after a successful parse. SetValue restores nothing on a refusal, so
            // the old value has to survive here.
            if (value) *storage = *value;
            return value.has_value();
          },
          [storage] { return FormatInt32Text(*storage); }};
}

Callbacks CallbacksFor(uint32_t* storage) {
  return {[storage](std::string_view text) {
            const auto value = ParseUint32Text(text);
            if (value) *storage = *value;
            return value.has_value();
          },
          [storage] { return FormatUint32Text(*storage); }};
}

Callbacks CallbacksFor(double* storage) {
  return {[storage](std::string_view text) {
            const auto value = ParseDoubleText(text);
            if (value) *storage = *value;
            return value.has_value();
          },
          [storage] { return FormatDoubleText(*storage); }};
}

Callbacks CallbacksFor(StringStorage storage) {
  return {[storage](std::string_view text) {
            // The accessor is called at each parse and format, not when the callbacks are made.
            storage().assign(text);
            return true;
          },
          [storage] { return storage(); }};
}

}  // namespace

FlagType StorageType(const OptionStorage& storage) {
  return std::visit(
      [](auto pointer) {
        using T = decltype(pointer);
        // The branches must cover each alternative of OptionStorage: one left out would make the
        // lambda return void for it, and std::visit would not compile.
        if constexpr (std::is_same_v<T, bool*>) return FlagType::kBool;
        if constexpr (std::is_same_v<T, int32_t*>) return FlagType::kInt32;
        if constexpr (std::is_same_v<T, uint32_t*>) return FlagType::kUint32;
        if constexpr (std::is_same_v<T, double*>) return FlagType::kDouble;
        if constexpr (std::is_same_v<T, StringStorage>) return FlagType::kString;
      },
      storage);
}

FlagEntry MakeFlagEntry(const OptionDefinition& definition) {
  auto callbacks =
      std::visit([](auto pointer) { return CallbacksFor(pointer); }, definition.storage);
  FlagEntry entry;
  entry.name = std::string(definition.name);
  entry.type = StorageType(definition.storage);
  entry.category = std::string(definition.category);
  entry.help = std::string(definition.help);
  entry.parse = std::move(callbacks.parse);
  entry.format = std::move(callbacks.format);
  entry.on_change = [](std::string_view) {};
  entry.lifecycle = Lifecycle::kLive;
  // Only recorded, not written to the storage. HasNonDefaultValue compares it with the text from
  // format, so the two spellings must match for an untouched option to count as default.
  entry.default_text = std::string(definition.default_text);
  return entry;
}

OptionRegistrars::OptionRegistrars(std::span<const OptionDefinition> definitions) {
  // Reserved up front: the registrars are never moved once registered.
  registrars_.reserve(definitions.size());
  for (const OptionDefinition& definition : definitions) {
    // Registers at once, applying values given earlier; the calls below then edit the entry inside
    // the registry, or do nothing if the name was already taken.
    FlagRegistrar& registrar = registrars_.emplace_back(MakeFlagEntry(definition));
    if (definition.lifecycle != Lifecycle::kLive) {
      // The move only selects the rvalue overload; the registrar keeps its name and stays usable
      // for the next call.
      std::move(registrar).lifecycle(definition.lifecycle);
    }
    if (!definition.allowed.empty()) std::move(registrar).allowed(definition.allowed);
  }
}

OptionRegistrars::~OptionRegistrars() {
  // Unregisters from the back, in reverse order of registration.
  while (!registrars_.empty())
    registrars_.pop_back();
}

}  // namespace duv::cvar
