// A guest address space for tests: 4 GiB + 4 KiB of zero-filled memory, which
// the system backs only in the pages a test touches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "platform/byte_order.h"
#include "platform/virtual_memory.h"

namespace cindral::testing {

class GuestSpace {
 public:
  static constexpr uint64_t kSize = (uint64_t{1} << 32) + 0x1000;

  GuestSpace() {
    void* p = platform::ReserveAddressRange(kSize);
    if (p != nullptr && !platform::CommitAddressRange(p, kSize)) {
      platform::ReleaseAddressRange(p, kSize);
      p = nullptr;
    }
    base_ = static_cast<uint8_t*>(p);
  }
  ~GuestSpace() {
    if (base_ != nullptr) platform::ReleaseAddressRange(base_, kSize);
  }
  GuestSpace(const GuestSpace&) = delete;
  GuestSpace& operator=(const GuestSpace&) = delete;

  const uint8_t* base() const { return base_; }

  uint8_t* Host(uint32_t address) {
    return base_ + address + (address >= 0xE0000000u ? 0x1000u : 0u);
  }

  // Writes big-endian words from `address` on; returns the address after them.
  uint32_t Put(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      platform::StoreBE(Host(address), w);
      address += 4;
    }
    return address;
  }

 private:
  uint8_t* base_ = nullptr;
};

}  // namespace cindral::testing
