// Address ranges reserved first and given memory later, and reads of the
// process's own memory that do not fault on pages without access.
#pragma once

#include <cstddef>

namespace platform {

// Reserves `size` bytes of addresses without memory behind them; null when
// the system refuses.
void* ReserveAddressRange(size_t size);
// Gives part of a reserved range zero-filled, writable memory.
bool CommitAddressRange(void* at, size_t size);
// Returns a whole range reserved with ReserveAddressRange.
void ReleaseAddressRange(void* at, size_t size);

// Copies `size` bytes of this process's memory at `from` into `to`; false
// when some page of it cannot be read (nothing faults).
bool ReadOwnMemory(const void* from, void* to, size_t size);

}  // namespace platform
