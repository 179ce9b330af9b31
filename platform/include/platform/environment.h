// The process's environment variables, as the C library's getenv sees them.
#pragma once

namespace platform {

// Sets `name` to `value`, replacing what it held.  False when the system
// refuses (an empty name, one with '=', no memory).
bool SetEnvironmentValue(const char* name, const char* value);
// Removes `name`; true when it is gone (also when it was never set).
bool UnsetEnvironmentValue(const char* name);

}  // namespace platform
