/*
 * Makes text fit for the inside of a TOML basic string, without adding the surrounding quotes:
 * invalid UTF-8 is dealt with first, then each byte is escaped or copied.
 */
#include "platform/toml_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/text_encoding.h"

namespace platform {

std::string EscapeTomlString(std::string_view text) {
  const std::string valid = SanitizeUtf8(text);
  std::string out;
  out.reserve(valid.size() + 2);
  for (const char c : valid) {
    const auto written = kTomlEscapes.begin() + kWrittenTomlEscapes;
    const auto escape =
        std::find_if(kTomlEscapes.begin(), written, [c](const TomlEscape& e) { return e.c == c; });
    if (escape != written) {
      out += '\\';
      out += escape->letter;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      // Six characters and the terminator fit the eight: byte 0x7F gives a backslash and u007F.
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace platform
