// The renderer's log: the runtime's "core" category.
#pragma once

#include <spdlog/logger.h>

namespace cindral {

// The "core" logger; one without sinks while the category is switched off.
spdlog::logger& CoreLog();

}  // namespace cindral
