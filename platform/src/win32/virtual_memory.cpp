/*
 * Reserves address space without access, commits parts of it as read-write memory and releases it
 * whole.
 */
#include "platform/virtual_memory.h"

#include <windows.h>

namespace platform {

void* ReserveAddressRange(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool CommitAddressRange(void* at, size_t size) {
  return VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) == at;
}

void ReleaseAddressRange(void* at, size_t /*size*/) {
  // MEM_RELEASE takes only size 0 and the reservation's base address.
  if (at) VirtualFree(at, 0, MEM_RELEASE);
}

bool ReadOwnMemory(const void* from, void* to, size_t size) {
  SIZE_T read = 0;
  return ReadProcessMemory(GetCurrentProcess(), from, to, size, &read) && read == size;
}

}  // namespace platform
