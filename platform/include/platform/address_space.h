// A reserved range of addresses laid out in parts: private memory, and views
// of one shared store that may alias each other.  Pages of a part can be made
// read-only, and writes to them caught.  The guest memory is built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

struct AddressSpacePart {
  uint64_t offset = 0;  // from the range's base; a multiple of 64 KiB
  uint64_t size = 0;
  bool store_view = false;    // a view of the store, else private memory
  uint64_t store_offset = 0;  // where in the store a view starts
};

class AddressSpace {
 public:
  // Reserves `size` bytes, makes a zero-filled store of `store_size` bytes
  // and lays out `parts`, which together cover the range.  None, with the
  // reason in `error`, when the system refuses any step.
  static std::unique_ptr<AddressSpace> Create(uint64_t size, uint64_t store_size,
                                              std::span<const AddressSpacePart> parts,
                                              std::string* error);
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  uint8_t* base() const { return base_; }
  // Makes whole pages inside one part read-only or writable again.
  bool Protect(uint8_t* at, size_t size, bool writable);

 private:
  AddressSpace() = default;
  uint8_t* base_ = nullptr;
  uint64_t size_ = 0;
  intptr_t store_ = -1;  // the store's descriptor (Linux) or section (Windows)
  std::unique_ptr<AddressSpacePart[]> parts_;
  size_t part_count_ = 0;
};

// How many mappings protections may split off in the whole process: half of
// what the host allows a process (Linux counts mappings; Windows has no such
// limit, and gets the same budget as a Linux host's default), so that the
// rest stays for everything else the process maps.
uint64_t MappingBudget();

// Called for a write to a read-only page anywhere in the process, on the
// writing thread, before the system acts on it; true when it made the page
// writable, and the write is done again.  False hands the fault on to what
// handled it before (a crash reporter, the sanitizers, the system).
using WriteFaultHandler = bool (*)(uintptr_t address);
// Installs `handler` once for the process; later calls do nothing.
void InstallWriteFaultHandler(WriteFaultHandler handler);

}  // namespace platform
