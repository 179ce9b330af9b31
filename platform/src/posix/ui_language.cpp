#include <cstdlib>
#include <string_view>

#include "platform/ui_language.h"

namespace platform {
namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// "de_DE.UTF-8@euro" -> "de".
std::string LanguageCode(std::string_view locale) {
  std::string code;
  for (const char c : locale) {
    if (c == '_' || c == '.' || c == '@' || c == '-' || c == ':') break;
    code += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return code;
}

}  // namespace

std::string UserInterfaceLanguage() {
  // The order gettext follows for message texts.
  std::string_view locale = Env("LC_ALL");
  if (locale.empty()) locale = Env("LC_MESSAGES");
  if (locale.empty()) locale = Env("LANG");
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return {};
  // LANGUAGE, a list of preferences, counts only outside the "C" locale.
  const std::string_view preferred = Env("LANGUAGE");
  if (!preferred.empty()) {
    const std::string code = LanguageCode(preferred);
    if (!code.empty()) return code;
  }
  return LanguageCode(locale);
}

}  // namespace platform
