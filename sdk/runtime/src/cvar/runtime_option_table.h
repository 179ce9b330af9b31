// The rows of the runtime's own options, registered when the registry starts.
#pragma once

#include <span>

#include "duv/cvar_define.h"

namespace duv::cvar {

std::span<const OptionDefinition> RuntimeOptionDefinitions();

}  // namespace duv::cvar
