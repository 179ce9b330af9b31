// The launcher's texts in Italian.
#pragma once

#include "launcher/texts/texts.h"

namespace launcher::texts_table {

// clang-format off
inline constexpr TextRow kItalianTexts[] = {
    {0, "Play"},
};

inline constexpr TextRow kItalianMoreTexts[] = {
    {0, "Welcome backstage"},
};
// clang-format on

}  // namespace launcher::texts_table
