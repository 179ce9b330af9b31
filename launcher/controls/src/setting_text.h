// Pieces of the controls' setting texts ("key=a|b,key2=c", "type:...;..."):
// shared by the button remap and the controller settings.
#pragma once

#include <cctype>
#include <string_view>

namespace launcher::setting_text {

inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Calls `fn` with each piece of `text` between separators, untrimmed.
template <typename Fn>
void ForEachPiece(std::string_view text, char separator, Fn&& fn) {
  for (;;) {
    const size_t at = text.find(separator);
    fn(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

}  // namespace launcher::setting_text
