/*
 * Lays out guest memory in one reserved address range and routes write faults in the process to a
 * handler. Create reserves the range without access, then maps each part over it, either as
 * private memory or as a view of a shared memfd store. Protect can make pages read-only; a store
 * into one raises SIGSEGV, OnSignal offers the address to the installed handler, and Chain passes
 * on what that handler declines.
 */
#include "platform/address_space.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<AddressSpace> AddressSpace::Create(uint64_t size, uint64_t store_size,
                                                   std::span<const AddressSpacePart> parts,
                                                   std::string* error) {
  auto fail = [&](std::string text) -> std::unique_ptr<AddressSpace> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  std::unique_ptr<AddressSpace> space(new AddressSpace());
  // A memfd is memory with a descriptor, so parts that map the same store offset at different
  // addresses see the same bytes.
  const int store = memfd_create("duv-guest-physical", MFD_CLOEXEC);
  if (store < 0) return fail(ErrnoText("memfd_create"));
  // Owned by the object from here on, so a later failure closes it through the destructor.
  space->store_ = store;
  if (ftruncate(store, static_cast<off_t>(store_size)) != 0) return fail(ErrnoText("ftruncate"));

  void* reservation =
      mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reservation == MAP_FAILED) return fail(ErrnoText("reserving guest memory"));
  space->base_ = static_cast<uint8_t*>(reservation);
  space->size_ = size;
  for (const AddressSpacePart& part : parts) {
    uint8_t* at = space->base_ + part.offset;
    // MAP_FIXED replaces whatever is mapped at `at`, so a part must lie inside the reservation and
    // start on a page boundary. Gaps between parts stay PROT_NONE and fault on access.
    const bool ok =
        part.store_view
            ? mmap(at, part.size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_SHARED, store,
                   static_cast<off_t>(part.store_offset)) != MAP_FAILED
            : mmap(at, part.size, PROT_READ | PROT_WRITE,
                   MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) != MAP_FAILED;
    if (!ok) {
      return fail(ErrnoText(part.store_view ? "mapping guest physical memory"
                                            : "mapping guest virtual memory"));
    }
  }
  return space;
}

AddressSpace::~AddressSpace() {
  // One call removes the reservation and the parts mapped over it.
  if (base_) munmap(base_, size_);
  if (store_ >= 0) close(static_cast<int>(store_));
}

// `at` must be page-aligned, and the change covers whole pages.
bool AddressSpace::Protect(uint8_t* at, size_t size, bool writable) {
  return mprotect(at, size, writable ? PROT_READ | PROT_WRITE : PROT_READ) == 0;
}

// Protecting part of a mapping splits it, and each piece counts towards the kernel's limit. Half
// the limit is offered here: 65530 gives 32765.
uint64_t MappingBudget() {
  uint64_t mappings = 65530;  // the kernel's default
  if (FILE* limit = std::fopen("/proc/sys/vm/max_map_count", "r")) {
    unsigned long long value = 0;
    if (std::fscanf(limit, "%llu", &value) == 1 && value > 0) mappings = value;
    std::fclose(limit);
  }
  return mappings / 2;
}

namespace {

WriteFaultHandler g_handler = nullptr;
struct sigaction g_previous {};

// Not ours: hand the fault to whoever handled SIGSEGV before (the
// sanitizers, a crash reporter), or let it kill the process as it would
// have without us.
void Chain(int signal, siginfo_t* info, void* ucontext) {
  // SA_SIGINFO tells which of the two handler fields, which may share storage, is the valid one.
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) {
      g_previous.sa_sigaction(signal, info, ucontext);
      return;
    }
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // Returning re-executes the faulting store, which now meets the default
  // action.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void OnSignal(int signal, siginfo_t* info, void* ucontext) {
  // The interrupted code may be about to read errno, so the handler's own calls must not change
  // it.
  const int saved_errno = errno;
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  // SEGV_ACCERR means the page is mapped but forbids the access; a fault on an unmapped address
  // goes straight to Chain.
  const bool handled = info->si_code == SEGV_ACCERR && g_handler(address);
  errno = saved_errno;
  if (!handled) Chain(signal, info, ucontext);
}

}  // namespace

// Only the first call has an effect; a handler passed later is ignored.
void InstallWriteFaultHandler(WriteFaultHandler handler) {
  static std::once_flag installed;
  std::call_once(installed, [handler] {
    // Set before sigaction, as a fault may arrive as soon as the action is in place and OnSignal
    // calls g_handler without a null test.
    g_handler = handler;
    struct sigaction action {};
    action.sa_sigaction = &OnSignal;
    // SA_NODEFER: a handler that itself stores into a protected page is
    // handled like any other store instead of killing the process.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &g_previous);
  });
}

}  // namespace platform
