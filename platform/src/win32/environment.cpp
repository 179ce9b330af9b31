#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

namespace platform {

// _putenv_s changes the C library's copy that getenv reads as well as the
// process's own block that child processes inherit.
bool SetEnvironmentValue(const char* name, const char* value) {
  // An empty value would remove the variable there; Windows cannot hold a set
  // but empty variable in the C library's copy.
  if (*name == '\0' || std::strchr(name, '=') != nullptr) return false;
  return _putenv_s(name, value) == 0;
}

bool UnsetEnvironmentValue(const char* name) {
  if (*name == '\0' || std::strchr(name, '=') != nullptr) return false;
  return _putenv_s(name, "") == 0;
}

}  // namespace platform
