// The texture cache over the real guest memory watches: invalidation by the
// pages written, the unchanged-data skip, layered textures, trimming, the
// unchanged-fetch path and bad fetch constants.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "duv/log_capture.h"
#include "texture_fixture.h"

namespace texture_test {
namespace {

// Drives the texture cache from both ends: texels go into guest memory at their tiled addresses,
// fetch constants go into slots, and host textures are read back and compared. RequestTextures
// takes a mask of slots, and Bound then gives the texture behind a slot. BeginFrame opens a frame,
// optionally with the number of the last completed one, and drops the bindings, so a request must
// follow before Bound is of use. Load counters and outdated masks show whether the cache did the
// work or skipped it. Texels made from a seed carry its low 16 bits, so nearby seeds differ.
std::vector<uint8_t> Rgba(uint32_t seed) {
  return {static_cast<uint8_t>(seed), static_cast<uint8_t>(seed >> 8), 0x5A, 0xC3};
}

class TextureCacheTest : public TexturesTest {
 protected:
  // A 64 x 32 k_8_8_8_8 texture at `address` whose texels say `seed`.
  Fetch Rgba8At(uint32_t address, uint32_t seed) {
    Fetch f;
    f.address = address;
    // Seeds run from seed to seed + 2047 over the 2048 texels, so a texel loaded into the wrong
    // place is noticed.
    WriteLevel(f, address, 0, 0, [&](uint32_t x, uint32_t y) { return Rgba(seed + x + 64 * y); });
    return f;
  }
  // Reads back one whole level and slice and indexes it as tightly packed rows. The width must
  // therefore be that of the level read, not of the texture's level 0.
  uint32_t TexelAt(cindral::GuestTextures::HostTexture* t, uint32_t x, uint32_t y,
                   uint32_t slice = 0, uint32_t level = 0, uint32_t width = 64) {
    std::vector<uint8_t> got = Ctx().ReadTexture(*t->texture, level, slice);
    uint32_t v = 0;
    std::memcpy(&v, &got[(y * width + x) * 4], 4);
    return v;
  }
  // Packs the bytes with the first one lowest, as the copy in TexelAt reads them: seed 0x0102
  // gives bytes 02 01 5A C3 and the value 0xC35A0102.
  static uint32_t Expect(uint32_t seed) {
    auto b = Rgba(seed);
    return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24;
  }
};

TEST_F(TextureCacheTest, AGuestWriteReloadsExactlyTheTexturesOverItsPages) {
  Fetch a = Rgba8At(0x01000000, 100), b = Rgba8At(0x01100000, 200);
  SetFetch(0, a.Words());
  SetFetch(1, b.Words());
  // Mask 3 is bits 0 and 1, so slots 0 and 1 are requested together.
  textures->RequestTextures(3);
  auto *ta = Bound(0), *tb = Bound(1);
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(textures->stats.loads, 2u);
  EXPECT_TRUE(ta->base_watched() && tb->base_watched());

  // One store into the middle of a's bytes.
  const uint32_t at = tu::TiledOffset2D(3, 5, 64, 2);
  uint32_t value = 0x11223344;
  std::memcpy(memory->TranslatePhysical(a.address + at), &value, 4);
  // The store itself marks the texture outdated through the watch, with no request in between.
  // Only the texture over the written page is marked.
  EXPECT_EQ(ta->outdated_mask(), 1u);
  EXPECT_EQ(tb->outdated_mask(), 0u);
  textures->RequestTextures(3);
  EXPECT_EQ(Bound(0), ta);
  EXPECT_EQ(Bound(1), tb);
  EXPECT_EQ(textures->stats.loads, 3u);  // a alone
  EXPECT_EQ(TexelAt(ta, 3, 5), value);
  // The neighbouring texel still has its seeded value, 100 + 4 + 320 = 424, so the reload brought
  // in the whole texture and not just the changed texel.
  EXPECT_EQ(TexelAt(ta, 4, 5), Expect(100 + 4 + 64 * 5));
  EXPECT_EQ(TexelAt(tb, 3, 5), Expect(200 + 3 + 64 * 5));

  // A write next to both textures touches neither.
  std::memcpy(memory->TranslatePhysical(0x01080000), &value, 4);
  // The address written is 512 KB past a's base and as far below b's, well clear of the 8 KB of
  // texels in each.
  textures->RequestTextures(3);
  EXPECT_EQ(textures->stats.loads, 3u);
}

TEST_F(TextureCacheTest, AGuestThreadWritingWhileFramesGoOnEndsInItsLastBytes) {
  Fetch a = Rgba8At(0x01000000, 1);
  SetFetch(0, a.Words());
  textures->RequestTextures(1);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> rounds{0};
  std::thread guest([&] {
    // Runs until told to stop, but through round 63 at least. Each store goes to a texel picked
    // from the round number, so the writes wander over the texture while the main thread loads it.
    for (uint32_t round = 1; !stop.load() || round < 64; ++round) {
      const uint32_t at = tu::TiledOffset2D(round % 64, round % 32, 64, 2);
      std::memcpy(memory->TranslatePhysical(a.address + at), &round, 4);
      rounds.store(round);
    }
  });
  // Runs at least 38 frames, and longer if the guest thread has not reached round 64, so loads and
  // stores really overlap however the threads are scheduled.
  for (uint64_t frame = 2; frame < 40 || rounds.load() < 64; ++frame) {
    textures->BeginFrame(frame, frame - 1);
    textures->RequestTextures(1);
    mirror->EndFrame();
  }
  stop.store(true);
  guest.join();
  // With the writer joined, nothing changes any more. This request picks up stores that came after
  // the loop's last load; without it the comparison could see older bytes.
  textures->RequestTextures(1);
  auto* t = Bound(0);
  ASSERT_TRUE(t);
  std::vector<uint8_t> got = Ctx().ReadTexture(*t->texture, 0, 0);
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint32_t want, have;
      // The expected value comes from guest memory itself, since how many rounds ran, and so which
      // one wrote a texel last, depends on timing.
      std::memcpy(&want, memory->TranslatePhysical(a.address + tu::TiledOffset2D(x, y, 64, 2)), 4);
      std::memcpy(&have, &got[(y * 64 + x) * 4], 4);
      ASSERT_EQ(have, want) << x << ", " << y;
    }
  }
}

TEST_F(TextureCacheTest, RewrittenIdenticalBytesSkipTheLoadAndWatchAgain) {
  Fetch a = Rgba8At(0x01000000, 7);
  // Load sets the fetch constant and requests it, so the first load is counted here and the hash
  // has something to be compared with later.
  auto* t = Load(a);
  ASSERT_TRUE(t);
  EXPECT_EQ(textures->stats.loads, 1u);
  // The game writes the same bytes again: the watch fires, the hash matches.
  Rgba8At(0x01000000, 7);
  // The watch reacts to the write and not to its contents, so equal bytes still mark the texture
  // outdated. The comparison waits until the next request.
  EXPECT_EQ(t->outdated_mask(), 1u);
  textures->RequestTextures(1);
  EXPECT_EQ(textures->stats.loads, 1u);
  EXPECT_EQ(textures->stats.loads_skipped, 1u);
  EXPECT_EQ(t->outdated_mask(), 0u);
  // A skipped load must put the watch back as a real load does, or the write of seed 8 below would
  // go unnoticed.
  EXPECT_TRUE(t->base_watched());
  // Different bytes load again.
  Rgba8At(0x01000000, 8);
  textures->RequestTextures(1);
  EXPECT_EQ(textures->stats.loads, 2u);
  EXPECT_EQ(TexelAt(t, 0, 0), Expect(8));
}

TEST_F(TextureCacheTest, AnUnchangedFetchConstantCostsNothingWithinTheFrame) {
  Load(Rgba8At(0x01000000, 1));
  // Both counters are taken after the first load, so the ten repeated requests must leave them
  // exactly as they are.
  const uint64_t generation = textures->binding_generation();
  const uint64_t loads = textures->stats.loads;
  for (int i = 0; i < 10; ++i)
    textures->RequestTextures(1);
  EXPECT_EQ(textures->binding_generation(), generation);
  EXPECT_EQ(textures->stats.loads, loads);
  EXPECT_EQ(textures->valid_bindings_mask(), 1u);
  // A new frame derives the binding again, finds the same texture, loads nothing.
  textures->BeginFrame(2, 1);
  // Starting a frame clears the valid bindings, so Bound gives null until the next request,
  // although the texture itself stays in the cache.
  EXPECT_EQ(textures->valid_bindings_mask(), 0u);
  auto* before = Bound(0);
  EXPECT_EQ(before, nullptr);
  textures->RequestTextures(1);
  EXPECT_NE(Bound(0), nullptr);
  EXPECT_EQ(textures->stats.loads, loads);
  // Changing one word of the fetch constant derives the slot again.
  Fetch other = Rgba8At(0x01200000, 2);
  SetFetch(0, other.Words());
  textures->RequestTextures(1);
  EXPECT_EQ(textures->stats.loads, loads + 1);
  // The texture at the first address is still held although slot 0 no longer points to it, hence
  // two.
  EXPECT_EQ(textures->texture_count(), 2u);
}

TEST_F(TextureCacheTest, TwoFetchConstantsWithOneKeyShareATexture) {
  Fetch a = Rgba8At(0x01000000, 3);
  tu::FetchConstant words = a.Words();
  SetFetch(0, words);
  words.words[3] |= 1u << 19;  // a filter: not part of the key
  SetFetch(1, words);
  textures->RequestTextures(3);
  // The second slot finds the texture made for the first, because the lookup goes by key and the
  // two constants differ only in sampling state.
  EXPECT_EQ(Bound(0), Bound(1));
  EXPECT_EQ(textures->texture_count(), 1u);
}

TEST_F(TextureCacheTest, CubesStacksAndVolumesHoldEveryLayer) {
  struct LayeredCase {
    const char* what;
    uint32_t dimension, depth;
    gfx::TextureType type;
    uint32_t array_size_or_depth;
  };
  const LayeredCase cases[] = {
      {"cube", 3, 1, gfx::TextureType::Cube, 6},
      {"2D array of 3", 1, 3, gfx::TextureType::Tex2DArray, 3},
      {"3D of depth 8", 2, 8, gfx::TextureType::Tex3D, 8},
  };
  uint32_t index = 0;
  for (const LayeredCase& c : cases) {
    SCOPED_TRACE(c.what);
    Fetch f;
    f.dimension = c.dimension;
    f.depth = c.depth;
    f.width = 32;
    f.height = 32;
    // Each case gets its own megabyte, so the writes of one cannot disturb the texture of another.
    f.address = 0x04000000 + index++ * 0x100000;
    // A cube's fetch constant here says depth 1, yet it has six faces to fill and check.
    const uint32_t slices = c.dimension == 3 ? 6 : c.depth;
    for (uint32_t s = 0; s < slices; ++s) {
      Fetch layout = f;
      // Only the copy used for writing gets depth 6, so that all the faces have a place. The
      // constant given to Load keeps the depth of 1.
      if (c.dimension == 3) layout.depth = 6;
      WriteLevel(layout, f.address, 0, s,
                 [&](uint32_t x, uint32_t y) { return Rgba(1000 * (s + 1) + x + 32 * y); });
    }
    auto* t = Load(f);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->texture->Desc().type, c.type);
    EXPECT_EQ(t->texture->Desc().array_size_or_depth, c.array_size_or_depth);
    for (uint32_t s = 0; s < slices; ++s) {
      // Equal positions in neighbouring slices differ by 1000, so a swapped slice shows up. Slice
      // 0 expects seed 1000 + 5 + 288 = 1293.
      EXPECT_EQ(TexelAt(t, 5, 9, s, 0, 32), Expect(1000 * (s + 1) + 5 + 32 * 9)) << "slice " << s;
    }
  }
}

TEST_F(TextureCacheTest, MipLevelsAndThePackedTailLoadIntoTheirLevels) {
  // 64 x 64 tiled with packed mips: the tail starts at level 2 (n = 6).
  Fetch f;
  f.width = 64;
  f.height = 64;
  f.address = 0x05000000;
  f.mip_address = 0x05100000;
  f.mip_max = 6;
  f.packed = true;
  tu::GuestLayout layout;
  // The layout is computed here as well, so that the test can place each mip itself and confirm
  // where the tail begins.
  tu::GuestTextureLayout(layout, 1, 2, 64, 64, 1, true, 6, true, true, 6);
  ASSERT_EQ(layout.packed_level, 2u);
  // Level 0 at the base; levels 1 and the tail at the mip address.
  WriteLevel(f, f.address, 0, 0, [](uint32_t x, uint32_t y) { return Rgba(x + 64 * y); });
  auto write_texel = [&](uint32_t level, uint32_t x, uint32_t y, uint32_t value) {
    uint32_t ox = 0, oy = 0, oz = 0;
    // Levels 2 to 6 share the record of level 2, the tail. Level 1 has its own record and keeps
    // offsets of zero.
    uint32_t record = std::min(level, layout.packed_level);
    if (level >= layout.packed_level) tu::PackedMipOffset(64, 64, 1, 6, level, ox, oy, oz);
    const tu::GuestLevel& r = layout.mips[record];
    // The record's pitch is in bytes, while the tiling function takes texels, hence the division
    // by 4.
    uint32_t at = f.mip_address + layout.mip_offsets[record] +
                  tu::TiledOffset2D(ox + x, oy + y, r.row_pitch / 4, 2);
    std::memcpy(memory->TranslatePhysical(at), &value, 4);
  };
  for (uint32_t level = 1; level <= 6; ++level) {
    const uint32_t size = 64 >> level;
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x)
        write_texel(level, x, y, level << 24 | y << 8 | x);
  }
  auto* t = Load(f);
  ASSERT_TRUE(t);
  // Level 0 plus levels 1 to 6 makes seven, going down from 64 x 64 to 1 x 1.
  EXPECT_EQ(t->texture->Desc().mip_levels, 7u);
  EXPECT_EQ(TexelAt(t, 7, 3, 0, 0), Expect(7 + 64 * 3));
  for (uint32_t level = 1; level <= 6; ++level) {
    // Takes the last column and the middle row. Level 3 is 8 wide, so it reads x 7, y 4 and
    // expects 0x03000407; level 6 has just the texel 0, 0.
    const uint32_t size = 64 >> level, x = size - 1, y = size / 2;
    EXPECT_EQ(TexelAt(t, x, y, 0, level, size), level << 24 | y << 8 | x) << "level " << level;
  }
}

TEST_F(TextureCacheTest, AVolumeWithPackedMipsLoadsEveryLevelAndSlice) {
  // 64 x 64 x 4 tiled: levels 0 and 1 of their own, the tail from level 2.
  Fetch f;
  f.dimension = 2;
  f.depth = 4;
  f.width = 64;
  f.height = 64;
  f.address = 0x06000000;
  f.mip_address = 0x06100000;
  f.mip_max = 6;
  f.packed = true;
  tu::GuestLayout layout;
  tu::GuestTextureLayout(layout, 2, 2, 64, 64, 4, true, 6, true, true, 6);
  ASSERT_EQ(layout.packed_level, 2u);
  auto write_texel = [&](uint32_t level, uint32_t x, uint32_t y, uint32_t z, uint32_t value) {
    // As in the 2D case, levels from the tail on share one record, but the offset inside the tail
    // can now also have a depth part.
    uint32_t ox = 0, oy = 0, oz = 0, record = std::min(level, layout.packed_level);
    if (level >= layout.packed_level) tu::PackedMipOffset(64, 64, 4, 6, level, ox, oy, oz);
    // Level 0 has a layout record and an address of its own; the other levels are found through
    // the mip records and their offsets.
    const tu::GuestLevel& r = level == 0 ? layout.base : layout.mips[record];
    const uint32_t base = level == 0 ? f.address : f.mip_address + layout.mip_offsets[record];
    const uint32_t at =
        base + tu::TiledOffset3D(ox + x, oy + y, oz + z, r.row_pitch / 4, r.height_rows, 2);
    std::memcpy(memory->TranslatePhysical(at), &value, 4);
  };
  for (uint32_t level = 0; level <= 6; ++level) {
    // Depth halves with each level but stops at 1, giving 4, 2, 1, 1 and so on. Without the lower
    // bound, levels 3 and up would have no slices to write.
    const uint32_t size = 64 >> level, depth = std::max(1u, 4u >> level);
    for (uint32_t z = 0; z < depth; ++z)
      for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
          write_texel(level, x, y, z, level << 28 | z << 24 | y << 8 | x);
  }
  auto* t = Load(f);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->texture->Desc().type, gfx::TextureType::Tex3D);
  EXPECT_EQ(t->texture->Desc().mip_levels, 7u);
  for (uint32_t level = 0; level <= 6; ++level) {
    const uint32_t size = 64 >> level, depth = std::max(1u, 4u >> level);
    // Reads the far slice of each level. Level 1 has x 31, y 16, z 1 and expects 0x1100101F, so a
    // wrong level, slice, row or column each shows in its own bits.
    const uint32_t x = size - 1, y = size / 2, z = depth - 1;
    EXPECT_EQ(TexelAt(t, x, y, z, level, size), level << 28 | z << 24 | y << 8 | x)
        << "level " << level;
  }
}

TEST_F(TextureCacheTest, TexturesUnusedForTheSoftLifetimeAreReleased) {
  // A soft limit of 0 puts any texture over it, and the hard limit is set far out of reach, so the
  // lifetime of 2 seconds and frame completion decide what is released.
  ASSERT_TRUE(duv::cvar::SetFlagByName("texture_cache_memory_limit_soft", "0"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("texture_cache_memory_limit_hard", "1024"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("texture_cache_memory_limit_soft_lifetime", "2"));
  duv::graphics::NoteOptionChange();
  // The fake clock makes the ages exact: the texture is used at 10000 ms, is 1 second old at 11000
  // and 2.5 seconds old at 12500.
  duv::chrono::Clock::SetFakeHostUptimeMillis(10000);
  textures->BeginFrame(10, 9);
  Load(Rgba8At(0x01000000, 1));
  ASSERT_EQ(textures->texture_count(), 1u);
  // The frame that used it has not completed: kept whatever the time.
  duv::chrono::Clock::SetFakeHostUptimeMillis(60000);
  // Frame 9 is the last completed one and the texture was used in frame 10, so even 50 seconds of
  // disuse do not release it.
  textures->BeginFrame(11, 9);
  EXPECT_EQ(textures->texture_count(), 1u);
  // Completed, but used less than the lifetime ago.
  duv::chrono::Clock::SetFakeHostUptimeMillis(11000);
  textures->BeginFrame(12, 11);
  EXPECT_EQ(textures->texture_count(), 1u);
  // Unused for longer than the lifetime.
  duv::chrono::Clock::SetFakeHostUptimeMillis(12500);
  textures->BeginFrame(13, 12);
  EXPECT_EQ(textures->texture_count(), 0u);
  // The memory total and the held count must drop together with the texture, or later limit checks
  // would work from a stale sum.
  EXPECT_EQ(textures->total_host_memory_usage(), 0u);
  EXPECT_EQ(textures->stats.textures_held, 0u);
  // The clock and the options are global and outlive the fixture, so both are put back for the
  // tests that follow.
  duv::chrono::Clock::SetFakeHostUptimeMillis(std::nullopt);
  duv::cvar::SetFlagByName("texture_cache_memory_limit_soft", "384");
  duv::cvar::SetFlagByName("texture_cache_memory_limit_hard", "768");
  duv::cvar::SetFlagByName("texture_cache_memory_limit_soft_lifetime", "30");
  duv::graphics::NoteOptionChange();
}

// A texture used in a frame whose commands are not all done on the GPU is
// never freed, however many submissions that frame made.
TEST_F(TextureCacheTest, ATextureOfAFrameInFlightIsKeptWhateverItsSubmissions) {
  const duv::cvar::SavedOptions saved = duv::cvar::SaveOptions();
  ASSERT_TRUE(duv::cvar::SetFlagByName("texture_cache_memory_limit_soft", "0"));
  // With a hard limit of 0 the texture goes as soon as it may, without waiting for a lifetime, so
  // only its frame being in flight can keep it.
  ASSERT_TRUE(duv::cvar::SetFlagByName("texture_cache_memory_limit_hard", "0"));
  duv::graphics::NoteOptionChange();
  gfx::Device& gpu = *device;
  gfx::BufferDesc desc;
  desc.name = "texture cache test work";
  desc.size = 16;
  desc.bind_flags = gfx::BIND_UNIFORM_BUFFER;
  std::shared_ptr<gfx::Buffer> work = gpu.CreateBuffer(desc);
  ASSERT_TRUE(work);
  const auto submit = [&] {  // one submission, done
    const uint32_t word = 1;
    // Gives the flush a command to submit; waiting for the GPU afterwards makes the submission
    // complete before the lambda returns.
    Ctx().UpdateBuffer(*work, 0, 4, &word);
    Ctx().Flush();
    gpu.IdleGPU();
  };
  // No completed frame is passed here, so the cache has to find out by itself which frames the GPU
  // has finished.
  textures->BeginFrame(2);
  Load(Rgba8At(0x01000000, 1));
  ASSERT_EQ(textures->texture_count(), 1u);
  // Three submissions finish within frame 2. If they were counted as frames, the texture would
  // look free while commands of its frame are still waiting.
  for (int i = 0; i < 3; ++i)
    submit();
  const uint32_t word = 2;
  Ctx().UpdateBuffer(*work, 0, 4, &word);  // the frame's last commands, not submitted yet
  textures->BeginFrame(3);
  EXPECT_EQ(textures->texture_count(), 1u) << "frame 2 is still in flight";
  // Flushes the update left pending from frame 2 along with its own and waits for both, so frame 2
  // is complete when frame 4 begins.
  submit();
  textures->BeginFrame(4);
  EXPECT_EQ(textures->texture_count(), 0u) << "frame 2 has completed";
  duv::cvar::RestoreOptions(saved);
  duv::graphics::NoteOptionChange();
}

TEST_F(TextureCacheTest, TheStagingBufferGrowsInPowersOfTwoOfFourMegabytes) {
  Load(Rgba8At(0x01000000, 1));
  // This texture needs only 8 KB, so the size seen is the smallest the buffer is made with.
  EXPECT_EQ(textures->staging_buffer_size(), 4u << 20);
  // 1024 x 1024 of 16-byte texels needs 16 MB of staging.
  Fetch big;
  big.format = 38;
  big.width = 1024;
  big.height = 1024;
  big.address = 0x08000000;
  WriteLevel(big, big.address, 0, 0, [](uint32_t x, uint32_t y) {
    std::vector<uint8_t> b(16, 0);
    // The first four bytes hold x in the low half and y in the high half, both below 1024, so each
    // texel is unique; the other twelve stay zero.
    uint32_t v = x | y << 16;
    std::memcpy(b.data(), &v, 4);
    return b;
  });
  auto* t = Load(big);
  ASSERT_TRUE(t);
  // 1024 x 1024 x 16 is 16777216 bytes, exactly 16 << 20, so a need that is already a power of two
  // is not rounded up further.
  EXPECT_EQ(textures->staging_buffer_size(), 16u << 20);
  std::vector<uint8_t> got = Ctx().ReadTexture(*t->texture, 0, 0);
  uint32_t v;
  // The index is widened to size_t before multiplying; texel 900, 700 starts at byte 11483200.
  std::memcpy(&v, &got[(size_t{700} * 1024 + 900) * 16], 4);
  EXPECT_EQ(v, 900u | 700u << 16);
}

TEST_F(TextureCacheTest, FormatsWithoutAHostFormatAreNeverCreated) {
  Fetch f;
  f.format = 57;  // k_32_32_32_FLOAT
  for (int i = 0; i < 3; ++i) {
    textures->BeginFrame(2 + i, 1 + i);
    EXPECT_EQ(Load(f), nullptr);
  }
  // Each of the three frames counts one refusal, and no texture is left behind by any of them.
  EXPECT_EQ(textures->stats.textures_not_created, 3u);
  EXPECT_EQ(textures->texture_count(), 0u);
}

TEST_F(TextureCacheTest, BadFetchConstantsBindNothingAndLogAtMost32Times) {
  duv::ScopedLogCapture capture(spdlog::level::warn);
  tu::FetchConstant invalid = Fetch{}.Words();
  // The low two bits of the first word are the constant's type, and 3 is not a type that textures
  // accept.
  invalid.words[0] = (invalid.words[0] & ~3u) | 3;
  for (uint32_t i = 0; i < 40; ++i) {
    // Repeating the same words could be taken as an unchanged constant and skipped, so the 40
    // attempts have to differ for the limit of 32 to be reached.
    invalid.words[4] = i << 10;  // a new fetch constant each time
    SetFetch(0, invalid);
    textures->RequestTextures(1);
    EXPECT_FALSE(textures->binding(0).key.is_valid());
  }
  EXPECT_EQ(capture.Texts("gpu", spdlog::level::warn).size(), 32u);

  // Type 0 is taken only with the option.
  tu::FetchConstant zero_type = Rgba8At(0x01000000, 5).Words();
  zero_type.words[0] &= ~3u;
  SetFetch(1, zero_type);
  textures->RequestTextures(2);
  EXPECT_EQ(Bound(1), nullptr);
  ASSERT_TRUE(duv::cvar::SetFlagByName("gpu_allow_invalid_fetch_constants", "true"));
  duv::graphics::NoteOptionChange();
  // Makes the words differ from those just refused, so the slot cannot pass as unchanged and is
  // derived under the new option.
  zero_type.words[4] = 1;
  SetFetch(1, zero_type);
  textures->RequestTextures(2);
  EXPECT_NE(Bound(1), nullptr);
  ASSERT_TRUE(duv::cvar::SetFlagByName("gpu_allow_invalid_fetch_constants", "false"));
  duv::graphics::NoteOptionChange();
}

TEST_F(TextureCacheTest, TexturesPastTheEndOfGuestMemoryAreNeverRead) {
  struct BadCase {
    const char* what;
    Fetch fetch;
  };
  Fetch past;
  past.address = 0x1FFFF000;  // the last page: 64 x 32 x 4 bytes do not fit
  Fetch huge;
  huge.address = 0x1FF00000;
  // 2048 x 2048 x 4 bytes is 16 MB, while only 1 MB of guest memory is left after the base.
  huge.width = 2048;
  huge.height = 2048;
  Fetch mips_past;
  mips_past.address = 0x01000000;
  // The base level of this one fits; only the mips run past the end.
  mips_past.mip_address = 0x1FFFF000;
  mips_past.mip_max = 5;
  const BadCase cases[] = {{"base past the end", past},
                           {"2048 x 2048 in the last megabyte", huge},
                           {"mips past the end", mips_past}};
  uint32_t slot = 0;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t loads = textures->stats.loads;
    auto* t = Load(c.fetch, slot++);
    // Both outcomes are accepted, no texture at all or one that stays outdated, as long as the
    // load count does not move.
    if (t) {
      EXPECT_NE(t->outdated_mask(), 0u);  // left outdated: never loaded
    }
    EXPECT_EQ(textures->stats.loads, loads);
  }
}

// A texture whose guest data reaches past guest memory (its size counted in
// 64 bits) is refused once, with one error line, and never again in later
// frames.
TEST_F(TextureCacheTest, TexturesPastTheEndOfGuestMemoryAreRefusedOnce) {
  duv::ScopedLogCapture capture(spdlog::level::err);
  // Linear, pitch 511 (16352 texels), 1 x 8192 x 64 layers of 16 bytes: it
  // ends 137170256400 bytes after its base (4026270224 when counted in 32
  // bits).
  Fetch stack;
  stack.format = 38;  // k_32_32_32_32_FLOAT
  stack.tiled = false;
  stack.width = 1;
  stack.height = 8192;
  stack.depth = 64;
  // A row takes 16352 x 16 = 261632 bytes. Over 8192 rows and 64 layers, with just 16 bytes of the
  // last row counted, that gives the 64-bit size above.
  stack.pitch_texels = 511 * 32;
  stack.address = 0x00100000;
  Fetch past;
  past.address = 0x1FFFF000;
  for (uint64_t frame = 2; frame < 5; ++frame) {
    textures->BeginFrame(frame, frame - 1);
    EXPECT_EQ(Load(stack, 0), nullptr);
    EXPECT_EQ(Load(past, 1), nullptr);
  }
  EXPECT_EQ(textures->texture_count(), 0u);
  EXPECT_EQ(textures->stats.textures_held, 0u);
  // Three frames with two bad textures make six attempts but two lines, one for each texture, so a
  // refusal is remembered across frames.
  EXPECT_EQ(capture.Texts("gpu", spdlog::level::err).size(), 2u);
}

// A texture the device cannot make (8192 x 8192 x 64 layers of 16 bytes
// is 64 GiB; with a pitch of 0 its guest data is a few bytes) is tried and
// logged once, not at every frame.
TEST_F(TextureCacheTest, AHostTextureThatCannotBeMadeIsTriedOnce) {
  duv::ScopedLogCapture capture(spdlog::level::err);
  Fetch huge;
  huge.format = 38;
  huge.width = 8192;
  huge.height = 8192;
  huge.depth = 64;
  huge.address = 0x01000000;
  tu::FetchConstant words = huge.Words();
  // The pitch occupies nine bits of the first word from bit 22. With it cleared the guest range is
  // tiny, so the request gets past the guest memory check and fails at creating the host texture.
  words.words[0] &= ~(0x1FFu << 22);  // pitch 0
  for (uint64_t frame = 2; frame < 5; ++frame) {
    textures->BeginFrame(frame, frame - 1);
    SetFetch(0, words);
    textures->RequestTextures(1);
    EXPECT_EQ(Bound(0), nullptr);
  }
  // One line over three frames shows that the failed creation is remembered and not tried again.
  EXPECT_EQ(capture.Texts("core", spdlog::level::err).size(), 1u);
}

TEST_F(TextureCacheTest, APitchOfZeroReadsNothingOutsideItsLevel) {
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled ? "tiled" : "linear");
    Fetch f;
    f.tiled = tiled;
    // The bases lie 8 KB and 12 KB before the end of guest memory at 0x20000000, so a read much
    // too long would leave it.
    f.address = tiled ? 0x1FFFE000 : 0x1FFFD000;
    tu::FetchConstant words = f.Words();
    words.words[0] &= ~(0x1FFu << 22);
    // Tiled and linear use slots 0 and 1, which the request masks 1 and 2 below match.
    SetFetch(tiled ? 0 : 1, words);
    textures->RequestTextures(tiled ? 1 : 2);
    auto* t = Bound(tiled ? 0 : 1);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->layout().base.row_pitch, 0u);
    // A zero pitch is loaded like other textures and not refused, so nothing may stay outdated.
    EXPECT_EQ(t->outdated_mask(), 0u);  // loaded, from the few bytes it covers
  }
}

TEST_F(TextureCacheTest, OneDimensionalTexturesTooWideOrTiledBindNothing) {
  duv::ScopedLogCapture capture(spdlog::level::err);
  Fetch wide;
  wide.dimension = 0;
  wide.width = 10000;
  wide.height = 1;
  wide.tiled = false;
  tu::FetchConstant words = wide.Words();
  // For a 1D texture the third word holds the width less one, so 9999 is the 10000 that the
  // message reports.
  words.words[2] = 10000 - 1;
  SetFetch(0, words);
  textures->RequestTextures(1);
  EXPECT_FALSE(textures->binding(0).key.is_valid());
  auto texts = capture.Texts("gpu", spdlog::level::err);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "1D texture is too wide (10000) - ignoring! Report the game to Zuziz developers");
}

}  // namespace
}  // namespace texture_test
