// A guest Direct3D device object laid out as the game's profile says, and
// the command buffer its calls write PM4 packets into.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cindral/profile.h"
#include "guest_memory_fixture.h"

namespace cindral::testing {

constexpr uint32_t kDevice = 0x40000000;
constexpr uint32_t kCommandBuffer = 0xA0200000;  // in the physical mirror, as the guest's

// PM4 opcodes the fixtures write.
inline constexpr uint32_t kDrawIndx = 0x22;
inline constexpr uint32_t kImLoad = 0x27;
inline constexpr uint32_t kImLoadImmediate = 0x2B;
inline constexpr uint32_t kSetConstant = 0x2D;
inline constexpr uint32_t kDrawIndx2 = 0x36;

inline constexpr uint32_t Type0(uint32_t reg, uint32_t count) {
  return ((count - 1) << 16) | reg;
}
inline constexpr uint32_t Type3(uint32_t opcode, uint32_t count, bool predicated = false) {
  return 0xC0000000u | ((count - 1) << 16) | (opcode << 8) | (predicated ? 1 : 0);
}

// The game's own description.
inline Profile TestProfile() {
  Profile p{};
  p.title = "Velvance: Emberline (3C710D2E)";
  p.xdk_version = "2.0.11164";
  p.device = {0x0, 0x8, 0x18, 31, 0x30, 0x480, 0x780, 0x1780, 0x2780};
  const RegisterRange ranges[8] = {
      {0x2880, 0x2000, 16}, {0x28CC, 0x2100, 21}, {0x2920, 0x2180, 5}, {0x2934, 0x2200, 12},
      {0x2964, 0x2280, 21}, {0x29B8, 0x2300, 38}, {0x2A50, 0x2380, 8}, {0, 0, 0}};
  for (int i = 0; i < 8; ++i)
    p.register_ranges[i] = ranges[i];
  p.objects = {0x2A9C, 0x2A90, 0x2ABC, 0x2ED8, 0x3144, 0x3148, 0x3158, 0x315C,
               0x31B0, 0x3218, 0x3244, 0x3248, 0x3254, 0x327C, 0x3280, 0x3554};
  p.layout = {28, 24, 28, 36, 18, 14, 3, 15, 24, 28};
  p.scene_width = 1280;
  p.scene_height = 720;
  p.scene_resolve_return = 0x8255AD1C;
  p.title_id = 0x3C710D2E;
  return p;
}

class FakeDevice {
 public:
  explicit FakeDevice(GuestSpace& space, const Profile& profile, uint32_t device = kDevice)
      : space_(space), profile_(profile), device_(device) {
    SetWritePosition(kCommandBuffer - 4);
  }

  uint32_t address() const { return device_; }
  // The address of the last word written; the next packet goes 4 after it.
  uint32_t write_position() { return Get(profile_.device.command_buffer_write); }
  void SetWritePosition(uint32_t at) { Set(profile_.device.command_buffer_write, at); }

  // Appends packet words to the command buffer, as a device call does.
  void Emit(std::initializer_list<uint32_t> words) { Emit(std::vector<uint32_t>(words)); }
  void Emit(const std::vector<uint32_t>& words) {
    uint32_t at = write_position() + 4;
    for (uint32_t w : words) {
      platform::StoreBE(space_.Host(at), w);
      at += 4;
    }
    SetWritePosition(at - 4);
  }

  uint32_t Get(uint32_t offset) {
    return platform::LoadBE<uint32_t>(space_.Host(device_ + offset));
  }
  void Set(uint32_t offset, uint32_t value) {
    platform::StoreBE(space_.Host(device_ + offset), value);
  }
  void SetMask(uint32_t offset, uint64_t mask) {
    Set(offset, static_cast<uint32_t>(mask >> 32));
    Set(offset + 4, static_cast<uint32_t>(mask));
  }
  // The device's copy of a vertex float constant register (0x4000 + i).
  void SetVertexConstant(uint32_t i, uint32_t value) {
    Set(profile_.device.vs_float_constants + 4 * i, value);
  }
  void SetFetch(uint32_t j, uint32_t value) { Set(profile_.device.fetch_constants + 4 * j, value); }

 private:
  GuestSpace& space_;
  const Profile& profile_;
  uint32_t device_;
};

}  // namespace cindral::testing
