#include "platform/address_space.h"

#include <windows.h>

#include <cstdint>
#include <mutex>

#include "win32_text.h"

namespace platform {
namespace {

std::string Failure(const char* what) {
  return std::string(what) + ": " + win32::ErrorText(GetLastError());
}

// A free range of `size` bytes: reserved to find it and released again, so
// the parts can be placed in it (Wine has no placeholders to split a
// reservation).  Another thread may take part of it meanwhile; the caller
// tries again.
uint8_t* FreeRange(uint64_t size) {
  void* probe = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
  if (!probe) return nullptr;
  VirtualFree(probe, 0, MEM_RELEASE);
  return static_cast<uint8_t*>(probe);
}

void Release(uint8_t* base, std::span<const AddressSpacePart> parts) {
  for (const AddressSpacePart& part : parts) {
    uint8_t* at = base + part.offset;
    if (part.store_view) {
      UnmapViewOfFile(at);
    } else {
      VirtualFree(at, 0, MEM_RELEASE);
    }
  }
}

// Lays the parts out at `base`; false (with nothing left mapped) when an
// address was taken or the system refused.
bool Place(uint8_t* base, HANDLE store, std::span<const AddressSpacePart> parts,
           std::string* error) {
  for (size_t i = 0; i < parts.size(); ++i) {
    const AddressSpacePart& part = parts[i];
    uint8_t* at = base + part.offset;
    void* placed =
        part.store_view
            ? MapViewOfFileEx(store, FILE_MAP_WRITE, static_cast<DWORD>(part.store_offset >> 32),
                              static_cast<DWORD>(part.store_offset), part.size, at)
            : VirtualAlloc(at, part.size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (placed != at) {
      *error = Failure(part.store_view ? "mapping guest physical memory"
                                       : "mapping guest virtual memory");
      if (placed) Release(base, parts.subspan(i, 1));
      Release(base, parts.first(i));
      return false;
    }
  }
  return true;
}

}  // namespace

// One pagefile-backed section is the store; each view is placed at its
// address with MapViewOfFileEx, the private parts with VirtualAlloc.
std::unique_ptr<AddressSpace> AddressSpace::Create(uint64_t size, uint64_t store_size,
                                                   std::span<const AddressSpacePart> parts,
                                                   std::string* error) {
  std::string reason;
  auto fail = [&](std::string text) -> std::unique_ptr<AddressSpace> {
    if (error) *error = std::move(text);
    return nullptr;
  };
  std::unique_ptr<AddressSpace> space(new AddressSpace());
  HANDLE store = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                    static_cast<DWORD>(store_size >> 32),
                                    static_cast<DWORD>(store_size), nullptr);
  if (!store) return fail(Failure("creating guest physical memory"));
  space->store_ = reinterpret_cast<intptr_t>(store);
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint8_t* base = FreeRange(size);
    if (!base) return fail(Failure("reserving guest memory"));
    if (Place(base, store, parts, &reason)) {
      space->base_ = base;
      space->size_ = size;
      space->parts_.reset(new AddressSpacePart[parts.size()]);
      std::copy(parts.begin(), parts.end(), space->parts_.get());
      space->part_count_ = parts.size();
      return space;
    }
  }
  return fail(reason);
}

AddressSpace::~AddressSpace() {
  if (base_) Release(base_, std::span(parts_.get(), part_count_));
  if (store_ != -1) CloseHandle(reinterpret_cast<HANDLE>(store_));
}

bool AddressSpace::Protect(uint8_t* at, size_t size, bool writable) {
  DWORD previous = 0;
  return VirtualProtect(at, size, writable ? PAGE_READWRITE : PAGE_READONLY, &previous) != 0;
}

// Windows sets no count of its own, but a process that splits its views into
// hundreds of thousands of pieces pays for each in the system's tables, and
// where the Windows API runs on a host that does count them (Wine on Linux
// maps every piece as one of the host's mappings, 65,530 by default) the
// pieces past its limit fail everything else the process maps, thread stacks
// and the loader included.  The budget is the one a Linux host gives by
// default.
uint64_t MappingBudget() {
  return 65530 / 2;
}

namespace {

WriteFaultHandler g_handler = nullptr;

// First in the chain: a write to a protected page of ours is answered here;
// anything else goes on to the next handler and the unhandled-exception
// filter (the crash reports).
LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2 ||
      record->ExceptionInformation[0] != 1) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const DWORD saved_error = GetLastError();
  const bool handled = g_handler(static_cast<uintptr_t>(record->ExceptionInformation[1]));
  SetLastError(saved_error);
  return handled ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallWriteFaultHandler(WriteFaultHandler handler) {
  static std::once_flag installed;
  std::call_once(installed, [handler] {
    g_handler = handler;
    AddVectoredExceptionHandler(1, OnException);
  });
}

}  // namespace platform
