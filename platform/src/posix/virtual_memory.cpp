/*
 * Reserves address space without access, opens parts of it on demand, and reads this process's
 * memory through the kernel.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

void* ReserveAddressRange(size_t size) {
  void* range = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return range == MAP_FAILED ? nullptr : range;
}

// The address must lie on a page boundary, as mprotect requires.
bool CommitAddressRange(void* at, size_t size) {
  return mprotect(at, size, PROT_READ | PROT_WRITE) == 0;
}

void ReleaseAddressRange(void* at, size_t size) {
  if (at) munmap(at, size);
}

bool ReadOwnMemory(const void* from, void* to, size_t size) {
  iovec local{to, size};
  iovec remote{const_cast<void*>(from), size};
  // An unmapped source gives false here, where a plain copy would raise a signal.
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace platform
