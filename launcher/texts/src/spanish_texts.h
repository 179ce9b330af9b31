// The launcher's texts in Spanish.
#pragma once

#include "launcher/texts/texts.h"

namespace launcher::texts_table {

// clang-format off
inline constexpr TextRow kSpanishTexts[] = {
    {0, "Play"},
};

inline constexpr TextRow kSpanishMoreTexts[] = {
    {0, "Welcome backstage"},
};
// clang-format on

}  // namespace launcher::texts_table
