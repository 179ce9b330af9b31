// The runtime's own options, registered when the registry starts.
#pragma once

#include <vector>

#include "duv/cvar_define.h"

namespace duv::cvar {

std::vector<FlagEntry> RuntimeOptionEntries();

}  // namespace duv::cvar
