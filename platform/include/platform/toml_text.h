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

// The escapes a reader understands.  A writer uses only the first five:
// backspace and form feed are written \u0008 and \u000C, as the stored
// formats ask.
inline constexpr std::array<TomlEscape, 7> kTomlEscapes = {{
    {'\\', '\\'},
    {'"', '"'},
    {'\n', 'n'},
    {'\r', 'r'},
    {'\t', 't'},
    {'\b', 'b'},
    {'\f', 'f'},
}};
inline constexpr size_t kWrittenTomlEscapes = 5;

// The inside of a TOML basic string holding `text`: ill-formed UTF-8 becomes
// U+FFFD (a TOML reader refuses the whole file otherwise), backslash, quote,
// line feed, carriage return and tab their escapes, other control characters
// (0x7F included) \uXXXX with upper-case digits.  No line break or
// quote of the text can end the string or the line.
std::string EscapeTomlString(std::string_view text);

}  // namespace platform
