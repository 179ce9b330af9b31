// The launcher's texts in German.
#pragma once

#include "launcher/texts/texts.h"

namespace launcher::texts_table {

// clang-format off
inline constexpr TextRow kGermanTexts[] = {
    {0, "Play"},
};

inline constexpr TextRow kGermanMoreTexts[] = {
    {0, "Welcome backstage"},
};
// clang-format on

}  // namespace launcher::texts_table
