// TOML basic strings as both programs write them: the launcher's line reader
// and the game's TOML reader understand the same escapes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace platform {

struct TomlEscape {
  char c;       // the character in the text
  char letter;  // written as a backslash and this letter
};

inline constexpr std::array<TomlEscape, 7> kTomlEscapes = {{
    {'\\', '\\'},
    {'"', '"'},
    {'\n', 'n'},
    {'\r', 'r'},
    {'\t', 't'},
    {'\b', 'b'},
    {'\f', 'f'},
}};

// The inside of a TOML basic string holding `text`: ill-formed UTF-8 becomes
// U+FFFD (a TOML reader refuses the whole file otherwise), the characters
// above their escapes, other control characters \uXXXX.  No line break or
// quote of the text can end the string or the line.
std::string EscapeTomlString(std::string_view text);

}  // namespace platform
