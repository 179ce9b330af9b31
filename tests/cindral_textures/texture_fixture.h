// A lavapipe device (BC formats on where offered), guest memory with its
// mirror, a register file and the guest texture cache, plus helpers that
// write textures in their guest layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../support/validation.h"
#include "duv/clock.h"
#include "duv/cvar.h"
#include "duv/graphics/format_info.h"
#include "duv/graphics/options.h"
#include "duv/graphics/register_file.h"
#include "duv/graphics/texture_util.h"
#include "duv/memory.h"
#include "gfx/device.h"
#include "guest_memory/guest_memory.h"
#include "platform/environment.h"
#include "texture_reference.h"
#include "textures/guest_textures.h"

namespace texture_test {

namespace tu = duv::graphics::texture_util;

// Lets a test describe a guest texture, place its bytes in guest memory and have the cache load
// it. A test fills a Fetch, WriteLevel lays the blocks out and byte-swaps them into physical
// memory, and Load packs the same Fetch into the fetch registers, requests the slot and returns
// the bound texture. SetUp builds device, memory, mirror, registers and cache in the order they
// depend on each other. TearDown fails the test for each error message that the device callback
// gathered meanwhile.
struct Fetch {
  uint32_t format = 6, width = 64, height = 32, address = 0x01000000;
  bool tiled = true;
  uint32_t endian = 0;
  uint32_t dimension = 1;  // 2D
  uint32_t depth = 1;      // layers (2D) or slices (3D)
  uint32_t mip_address = 0, mip_max = 0;
  bool packed = false;
  uint32_t pitch_texels = 0;  // 0: the width rounded up to 32

  // Counts in units of 32 texels, as word 0 stores it: widths 30 and 32 give 1, width 64 gives 2.
  // A nonzero pitch_texels is divided without rounding up, so it should be a multiple of 32.
  uint32_t Pitch() const { return (pitch_texels ? pitch_texels : (width + 31) / 32 * 32) / 32; }
  tu::FetchConstant Words() const {
    tu::FetchConstant f;
    f.words[0] = tu::kFetchTypeTexture | Pitch() << 22 | (tiled ? 1u << 31 : 0);
    // The low 12 bits carry format, byte order and flags, so the address must be a multiple of
    // 4096; its lower bits are dropped.
    f.words[1] = (format & 63) | endian << 6 | (address & 0xFFFFF000);
    // Sizes are stored minus one and not masked, so each must be at least 1 and fit its field. 3D
    // packs 11, 11 and 10 bits; the other dimensions use 13 and 13, leaving bits 26 and up for a
    // layer count.
    if (dimension == 2) {
      f.words[2] = (width - 1) | (height - 1) << 11 | (depth - 1) << 22;
    } else {
      f.words[2] = (width - 1) | (height - 1) << 13;
      if (dimension == 1 && depth > 1) {
        f.words[1] |= 1u << 10;
        f.words[2] |= (depth - 1) << 26;
      }
    }
    f.words[3] = tu::kIdentityChannelMap << 1;
    f.words[4] = mip_max << 6;
    f.words[5] = dimension << 9 | (packed ? 1u << 11 : 0) | (mip_address & 0xFFFFF000);
    return f;
  }
};

// The callback keeps `errors` and `mutex` as raw pointers, so both must outlive the device made
// from this info.
inline gfx::DeviceCreateInfo CreateInfo(std::vector<std::string>* errors, std::mutex* mutex,
                                        bool bc) {
  if (std::getenv("VK_INSTANCE_LAYERS") == nullptr)
    platform::SetEnvironmentValue("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  gfx::DeviceCreateInfo info;
  info.features.texture_compression_bc =
      bc ? gfx::FeatureState::Optional : gfx::FeatureState::Disabled;
  info.message_callback = [errors, mutex](gfx::MessageSeverity severity, const char* message,
                                          const char* function) {
    if (severity >= gfx::MessageSeverity::Error) {
      std::lock_guard lock(*mutex);
      // Either string may be null, and std::string must not be built from a null pointer.
      errors->push_back(std::string(function ? function : "") + ": " + (message ? message : ""));
    }
  };
  return info;
}

class TexturesTest : public ::testing::Test {
 protected:
  virtual bool WantBc() const { return true; }
  void SetUp() override {
    std::string why;
    // WantBc is called here and not in a constructor, so a derived fixture's override takes
    // effect.
    device = gfx::Device::Create(CreateInfo(&errors, &errors_mutex, WantBc()), &why);
    if (!device) GTEST_FAIL() << "no Vulkan device: " << why;
    ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device->PhysicalDevice()));
    memory = duv::memory::Memory::Create(&why);
    ASSERT_TRUE(memory) << why;
    // Assigned before the mirror is constructed and initialized, so both steps run with the
    // setting off.
    cindral::CindralMapGuestMemory() = false;
    mirror = std::make_unique<cindral::GuestMemory>(*memory, *device, device->ImmediateContext());
    ASSERT_TRUE(mirror->Initialize());
    registers = std::make_unique<duv::graphics::RegisterFile>();
    textures = std::make_unique<cindral::GuestTextures>(*registers, *mirror, nullptr, *device,
                                                        device->ImmediateContext());
    ASSERT_TRUE(textures->Initialize());
    textures->BeginFrame(1, 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early; without a device there is nothing to wait for
    // or check.
    if (!device) return;
    // The cache was built on the mirror, so it is released first. The error checks come after the
    // GPU is idle, so they also cover messages from these releases.
    textures.reset();
    mirror.reset();
    device->IdleGPU();
    EXPECT_EQ(device->ValidationErrorCount(), 0u);
    std::lock_guard lock(errors_mutex);
    for (const std::string& e : errors)
      ADD_FAILURE() << e;
  }
  gfx::Context& Ctx() { return device->ImmediateContext(); }

  void SetFetch(uint32_t slot, const tu::FetchConstant& fetch) {
    // A slot takes six consecutive registers: slot 2 starts 12 after the first.
    std::memcpy(&registers->values[duv::graphics::reg::kShaderConstantFetch00 + 6 * slot],
                fetch.words, sizeof(fetch.words));
  }
  cindral::GuestTextures::HostTexture* Bound(uint32_t slot) {
    return static_cast<cindral::GuestTextures::HostTexture*>(textures->binding(slot).texture);
  }
  // Binds `fetch` at slot 0 and returns its loaded texture.
  cindral::GuestTextures::HostTexture* Load(const Fetch& fetch, uint32_t slot = 0) {
    SetFetch(slot, fetch.Words());
    textures->RequestTextures(1u << slot);
    return Bound(slot);
  }

  // Writes level 0 of a 2D texture (or one layer / slice) in its guest
  // layout: `block(bx, by)` gives each block's bytes as the load reads them
  // after its byte-order step; `swap_mode` is the step applied.
  void WriteLevel(const Fetch& f, uint32_t address, uint32_t swap_mode, uint32_t slice,
                  const std::function<std::vector<uint8_t>(uint32_t, uint32_t)>& block) {
    const auto& info = duv::graphics::FormatInfo::Get(f.format);
    const uint32_t bpb = info.BytesPerBlock();
    // Exact only because block sizes are powers of two: 8 bytes give 3.
    const uint32_t log2 = std::countr_zero(bpb);
    tu::GuestLayout layout;
    tu::GuestTextureLayout(layout, f.dimension, f.Pitch(), f.width, f.height, f.depth, f.tiled,
                           f.format, false, true, 0);
    const tu::GuestLevel& level = layout.base;
    std::vector<uint8_t> image(std::max(level.level_end, level.slice_size * f.depth) + 64, 0);
    const uint32_t blocks_x = (f.width + info.block_width - 1) / info.block_width;
    const uint32_t blocks_y = (f.height + info.block_height - 1) / info.block_height;
    // Only the words of these blocks are written: slices of a tiled volume
    // interleave.
    std::vector<bool> touched(image.size() / 4 + 1);
    uint32_t lo = UINT32_MAX, hi = 0;
    for (uint32_t by = 0; by < blocks_y; ++by) {
      for (uint32_t bx = 0; bx < blocks_x; ++bx) {
        uint32_t at;
        // The slices of a volume share one address calculation, while array layers are whole 2D
        // images slice_size bytes apart. The tiling functions take the pitch in blocks, hence
        // row_pitch / bpb.
        if (f.dimension == 2) {
          at = f.tiled ? tu::TiledOffset3D(bx, by, slice, level.row_pitch / bpb, level.height_rows,
                                           log2)
                       : bx * bpb + (slice * level.height_rows + by) * level.row_pitch;
        } else {
          at = slice * level.slice_size +
               (f.tiled ? tu::TiledOffset2D(bx, by, level.row_pitch / bpb, log2)
                        : bx * bpb + by * level.row_pitch);
        }
        std::vector<uint8_t> bytes = block(bx, by);
        std::memcpy(&image[at], bytes.data(), bpb);
        // Blocks under 4 bytes share a word, so two 2-byte neighbours mark the same one; a 16-byte
        // block marks four.
        for (uint32_t w = at / 4; w <= (at + bpb - 1) / 4; ++w)
          touched[w] = true;
        lo = std::min(lo, at);
        hi = std::max(hi, at + bpb);
      }
    }
    lo &= ~3u;
    hi = (hi + 3) & ~3u;
    for (uint32_t i = lo; i < hi; i += 4) {
      if (!touched[i / 4]) continue;
      uint32_t word;
      std::memcpy(&word, &image[i], 4);
      // Every Swap32 mode is its own inverse, so applying it here makes the load's step give back
      // the bytes of `block`.
      word = Swap32(word, swap_mode);
      std::memcpy(memory->TranslatePhysical(address + i), &word, 4);
    }
  }

  // Members are destroyed in reverse order, so the list and its mutex outlive the device whose
  // callback writes to them.
  std::vector<std::string> errors;
  std::mutex errors_mutex;
  std::unique_ptr<gfx::Device> device;
  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<cindral::GuestMemory> mirror;
  std::unique_ptr<duv::graphics::RegisterFile> registers;
  std::unique_ptr<cindral::GuestTextures> textures;
};

// Deterministic block bytes.
inline std::vector<uint8_t> NoiseBlock(uint32_t bytes, uint32_t bx, uint32_t by, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  // The bytes depend only on the arguments, so the writer and the expected image can each call
  // this and agree without sharing a buffer.
  uint32_t h = seed * 0x9E3779B1u ^ (bx * 0x85EBCA6Bu) ^ (by * 0xC2B2AE35u);
  for (uint32_t i = 0; i < bytes; ++i) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // The addend keeps a zero state from staying zero through the shifts and the multiplication.
    h += 0x297A2D39u + i;
    out[i] = static_cast<uint8_t>(h >> 24);
  }
  return out;
}

}  // namespace texture_test
