// The launcher's texts in French.
#pragma once

#include "launcher/texts/texts.h"

namespace launcher::texts_table {

// clang-format off
inline constexpr TextRow kFrenchTexts[] = {
    {0, "Play"},
};

inline constexpr TextRow kFrenchMoreTexts[] = {
    {0, "Welcome backstage"},
};
// clang-format on

}  // namespace launcher::texts_table
