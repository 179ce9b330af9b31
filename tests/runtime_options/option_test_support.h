// Options for tests, each with its own storage, registered for a scope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "duv/cvar.h"
#include "duv/cvar_define.h"

namespace option_test {

// A text option whose storage lives as long as the object.
class TextOption {
 public:
  TextOption(std::string_view name, std::string_view default_text)
      : value_(std::make_shared<std::string>(default_text)),
        registrar_(Entry(name, default_text)) {}

  const std::string& value() const { return *value_; }
  const std::string& name() const { return registrar_.name(); }

 private:
  duv::cvar::FlagEntry Entry(std::string_view name, std::string_view default_text) {
    duv::cvar::FlagEntry entry;
    entry.name = std::string(name);
    entry.type = duv::cvar::FlagType::kString;
    entry.category = "Test";
    entry.help = "a text for tests";
    entry.parse = [value = value_](std::string_view text) {
      value->assign(text);
      return true;
    };
    entry.format = [value = value_] { return *value; };
    entry.default_text = std::string(default_text);
    return entry;
  }

  std::shared_ptr<std::string> value_;
  duv::cvar::FlagRegistrar registrar_;
};

// A typed option over a plain storage held by the object.
template <typename T>
class ValueOption {
 public:
  ValueOption(std::string_view name, T initial, std::string_view default_text)
      : value_(std::make_unique<T>(initial)),
        registrar_(duv::cvar::MakeFlagEntry(
            {name, "Test", default_text, "a value for tests", value_.get()})) {}

  T value() const { return *value_; }
  T& storage() { return *value_; }
  const std::string& name() const { return registrar_.name(); }

 private:
  std::unique_ptr<T> value_;
  duv::cvar::FlagRegistrar registrar_;
};

}  // namespace option_test
