// The escapes of quoted option texts: TOML's basic-string escapes, which the
// launcher's line reader and the game's TOML reader both understand.
#pragma once

#include <array>

namespace launcher::detail {

struct CharEscape {
  char c;       // the character in the text
  char letter;  // written as a backslash and this letter
};

inline constexpr std::array<CharEscape, 7> kCharEscapes = {{
    {'\\', '\\'},
    {'"', '"'},
    {'\n', 'n'},
    {'\r', 'r'},
    {'\t', 't'},
    {'\b', 'b'},
    {'\f', 'f'},
}};

}  // namespace launcher::detail
