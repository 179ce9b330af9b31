/*
 * Exercises a real device through its immediate context: clears, uploads, copies, memory blocks,
 * fences and dynamic buffers. Most tests create a resource, record work on the context and read
 * the bytes back on the CPU to compare them with values worked out by hand. The fixture makes the
 * device in SetUp, and in TearDown it idles the GPU and turns logged validation errors into
 * failures, so a test can fail even when its own checks pass. ReadTexture returns tightly packed
 * rows, which is why the expected sizes are plain products of width, height and texel bytes.
 */
#include <chrono>
#include <cstring>
#include <utility>

#include "gpu_fixture.h"

namespace {

using gfx::TextureFormat;
using gfx_test::GpuTest;

std::shared_ptr<gfx::Texture> MakeTarget(gfx::Device& device, TextureFormat format, uint32_t w,
                                         uint32_t h, uint32_t bind) {
  gfx::TextureDesc desc;
  desc.name = "test target";
  desc.width = w;
  desc.height = h;
  desc.format = format;
  desc.bind_flags = bind;
  return device.CreateTexture(desc);
}

TEST_F(GpuTest, WindowlessDeviceReportsItsGpu) {
  EXPECT_NE(device_->Handle(), VK_NULL_HANDLE);
  // Vulkan packs major above minor above patch in this number, so a plain comparison orders
  // versions.
  EXPECT_GE(device_->Properties().apiVersion, VK_API_VERSION_1_3);
  EXPECT_NE(std::strlen(device_->AdapterDescription()), 0u);
  EXPECT_TRUE(device_->Features().push_descriptors);
  EXPECT_FALSE(device_->Lost());
}

TEST_F(GpuTest, ColorTargetsClearAndReadBack) {
  struct Case {
    TextureFormat format;
    float color[4];
    std::vector<uint8_t> expected;  // first texel
  };
  // The expected bytes are little-endian. 0.5 * 255 = 127.5 is expected as 128, 2.5f is
  // 0x40200000, and the half floats 1.0 and -2.0 are 0x3C00 and 0xC000.
  const Case cases[] = {
      {TextureFormat::RGBA8_UNORM, {1.0f, 0.5f, 0.0f, 1.0f}, {255, 128, 0, 255}},
      {TextureFormat::R32_FLOAT, {2.5f, 0, 0, 0}, {0x00, 0x00, 0x20, 0x40}},
      {TextureFormat::RG16_FLOAT, {1.0f, -2.0f, 0, 0}, {0x00, 0x3C, 0x00, 0xC0}},
  };
  for (const Case& c : cases) {
    auto texture =
        MakeTarget(*device_, c.format, 7, 5, gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE);
    ASSERT_TRUE(texture) << gfx::GetFormatInfo(c.format).name;
    Ctx().ClearRenderTarget(*texture->GetDefaultView(gfx::ViewType::RenderTarget), c.color);
    const std::vector<uint8_t> bytes = Ctx().ReadTexture(*texture, 0, 0);
    const size_t texel = gfx::GetFormatInfo(c.format).block_bytes;
    ASSERT_EQ(bytes.size(), 7u * 5u * texel);
    // Every texel is compared, not just the first, so a clear that misses part of the odd-sized 7
    // x 5 image is caught.
    for (size_t at = 0; at < bytes.size(); at += texel) {
      ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + texel), c.expected)
          << gfx::GetFormatInfo(c.format).name << " at byte " << at;
    }
  }
}

TEST_F(GpuTest, DepthTargetsClearDepthAndStencilApart) {
  for (TextureFormat format :
       {TextureFormat::D24_UNORM_S8_UINT, TextureFormat::D32_FLOAT_S8X24_UINT}) {
    // A device need not support both formats as depth targets, so one without support is skipped
    // and not failed.
    if (!(device_->GetFormatSupport(format).bind_flags & gfx::BIND_DEPTH_STENCIL)) continue;
    auto texture =
        MakeTarget(*device_, format, 4, 4, gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE);
    ASSERT_TRUE(texture);
    gfx::TextureView* dsv = texture->GetDefaultView(gfx::ViewType::DepthStencil);
    Ctx().ClearDepthStencil(*dsv, gfx::CLEAR_DEPTH | gfx::CLEAR_STENCIL, 1.0f, 0x5A);
    // Without CLEAR_STENCIL the stencil argument 0 has to be ignored, and the 0x5A of the first
    // clear must survive.
    Ctx().ClearDepthStencil(*dsv, gfx::CLEAR_DEPTH, 0.5f, 0);  // stencil stays
    const std::vector<uint8_t> depth = Ctx().ReadTexture(*texture, 0, 0);
    const std::vector<uint8_t> stencil = Ctx().ReadTexture(*texture, 0, 0, true);
    // The planes are read separately: 16 texels of 4 bytes for depth, and of 1 byte for stencil,
    // which the last argument selects.
    ASSERT_EQ(depth.size(), 64u);
    ASSERT_EQ(stencil.size(), 16u);
    if (format == TextureFormat::D24_UNORM_S8_UINT) {
      uint32_t d;
      std::memcpy(&d, depth.data(), 4);
      // Depth sits in the low 24 bits and the mask drops the rest. Half of 0xFFFFFF is 8388607.5,
      // which no integer meets, hence the tolerance of 1.
      EXPECT_NEAR(static_cast<double>(d & 0xFFFFFF), 0.5 * 0xFFFFFF, 1.0);
    } else {
      float d;
      std::memcpy(&d, depth.data(), 4);
      EXPECT_EQ(d, 0.5f);
    }
    for (uint8_t s : stencil)
      EXPECT_EQ(s, 0x5A);
  }
}

// Each texture holds 64 * 64 * 4 = 16 KiB of texels. With an allocation of its own for each, the
// block count would be at least 64.
TEST_F(GpuTest, ResourcesShareLargeMemoryBlocks) {
  std::vector<std::shared_ptr<gfx::Texture>> textures;
  for (int i = 0; i < 64; ++i) {
    textures.push_back(MakeTarget(*device_, TextureFormat::RGBA8_UNORM, 64, 64,
                                  gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE));
    ASSERT_TRUE(textures.back());
  }
  const gfx::MemoryStatistics stats = device_->Memory().Statistics();
  EXPECT_GE(stats.allocations, 64u);
  EXPECT_LE(stats.blocks, 4u);  // device-local images plus a few host blocks
  textures.clear();
  // The GPU is idled after the textures are let go and before the statistics are read again, so
  // that memory held for pending work can be given back first.
  device_->IdleGPU();
  EXPECT_LT(device_->Memory().Statistics().used_bytes, stats.used_bytes);
}

TEST_F(GpuTest, FenceWaitsAreBounded) {
  auto fence = device_->CreateFence("test frames");
  ASSERT_TRUE(fence);
  const auto start = std::chrono::steady_clock::now();
  // Nothing has signalled the value 1 yet, so this wait has to end by its timeout. The 5 second
  // bound below is loose on purpose, so that a slow machine does not fail it.
  EXPECT_EQ(fence->Wait(1, 20'000'000), gfx::WaitResult::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  Ctx().EnqueueSignal(*fence, 1);
  EXPECT_EQ(fence->Wait(1, 5'000'000'000), gfx::WaitResult::Reached);
  EXPECT_EQ(fence->CompletedValue(), 1u);
}

TEST_F(GpuTest, DynamicBuffersTakeFreshRangesPerMap) {
  gfx::BufferDesc desc{"test constants", 112, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic};
  auto buffer = device_->CreateBuffer(desc);
  ASSERT_TRUE(buffer);
  void* first = Ctx().MapDiscard(*buffer);
  // The offset has to be saved here, because the next MapDiscard moves the buffer to another
  // range.
  const VkDeviceSize first_offset = buffer->Offset();
  void* second = Ctx().MapDiscard(*buffer);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_NE(buffer->Offset(), first_offset);
}

// Unchanged bytes keep the range, so descriptors naming it stay; changed
// bytes, a map in between or a submission since give a fresh one, so that
// commands recorded before read what they were recorded with.
TEST_F(GpuTest, DynamicWritesKeepTheirRangeWhileTheBytesStay) {
  gfx::BufferDesc desc{"test constants", 64, gfx::BIND_UNIFORM_BUFFER, gfx::Usage::Dynamic};
  auto buffer = device_->CreateBuffer(desc);
  ASSERT_TRUE(buffer);
  const uint32_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
  // A range is the handle together with the offset: a fresh range may lie in another VkBuffer at
  // the same offset, so comparing offsets alone could miss the move.
  auto range = [&] { return std::make_pair(buffer->Handle(), buffer->Offset()); };
  ASSERT_TRUE(Ctx().WriteDynamic(*buffer, a, sizeof(a)));
  const auto first = range();
  ASSERT_TRUE(Ctx().WriteDynamic(*buffer, a, sizeof(a)));
  EXPECT_EQ(range(), first) << "the same bytes again";
  ASSERT_TRUE(Ctx().WriteDynamic(*buffer, b, sizeof(b)));
  const auto changed = range();
  EXPECT_NE(changed, first) << "one word changed";
  // The 12 bytes equal the start of what is already there. Only the length differs, and that alone
  // has to give a new range.
  ASSERT_TRUE(Ctx().WriteDynamic(*buffer, b, 12));
  EXPECT_NE(range(), changed) << "fewer bytes";
  ASSERT_TRUE(Ctx().WriteDynamic(*buffer, b, sizeof(b)));
  const auto before_map = range();
  ASSERT_TRUE(Ctx().MapDiscard(*buffer));
  ASSERT_TRUE(Ctx().WriteDynamic(*buffer, b, sizeof(b)));
  EXPECT_NE(range(), before_map) << "mapped in between";
  const auto before_submit = range();
  Ctx().CommandBuffer();
  Ctx().Flush();
  ASSERT_TRUE(Ctx().WriteDynamic(*buffer, b, sizeof(b)));
  EXPECT_NE(range(), before_submit) << "submitted since";
  // The buffer holds 64 bytes, so 65 is one too many and the write is refused.
  EXPECT_FALSE(Ctx().WriteDynamic(*buffer, b, 65)) << "more than the buffer holds";
}

TEST_F(GpuTest, DepthUploadFillsTheDepthPlane) {
  gfx::TextureDesc desc;
  desc.width = 3;
  desc.height = 2;
  desc.format = TextureFormat::D32_FLOAT_S8X24_UINT;
  desc.bind_flags = gfx::BIND_DEPTH_STENCIL | gfx::BIND_SHADER_RESOURCE;
  const float depth[6] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.125f};
  // A row is 3 floats, 12 bytes. The data holds depth only, although the format has stencil too.
  gfx::SubresourceData data{depth, 12};
  auto texture = device_->CreateTexture(desc, &data);
  ASSERT_TRUE(texture);
  const std::vector<uint8_t> bytes = Ctx().ReadTexture(*texture, 0, 0);
  ASSERT_EQ(bytes.size(), sizeof(depth));
  EXPECT_EQ(std::memcmp(bytes.data(), depth, sizeof(depth)), 0);
}

TEST_F(GpuTest, TextureUploadRoundTrips) {
  gfx::TextureDesc desc;
  desc.width = 3;
  desc.height = 2;
  desc.format = TextureFormat::RGBA8_UNORM;
  std::vector<uint8_t> pixels(3 * 2 * 4);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i * 7);
  // The stride is 3 texels * 4 bytes = 12, with no padding between rows.
  gfx::SubresourceData data{pixels.data(), 12};
  auto texture = device_->CreateTexture(desc, &data);
  ASSERT_TRUE(texture);
  EXPECT_EQ(Ctx().ReadTexture(*texture, 0, 0), pixels);
}

// A rectangle of one slice copied into another texture's slice at another
// place, then read back into a staging buffer: the bytes as they were, and
// nothing around them touched.
TEST_F(GpuTest, RegionCopiesAndReadbackIntoABuffer) {
  gfx::TextureDesc desc;
  desc.width = 8;
  desc.height = 6;
  desc.format = TextureFormat::RGBA8_UNORM;
  std::vector<uint8_t> pixels(8 * 6 * 4);
  // 13 is odd, so the 192 bytes stay distinct even after wrapping at 256, and a copy from the
  // wrong place cannot match by chance.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i * 13 + 1);
  gfx::SubresourceData data{pixels.data(), 8 * 4};
  auto source = device_->CreateTexture(desc, &data);
  ASSERT_TRUE(source);
  // The description is reused, so the target keeps the source's 8 x 6 size and gains a second
  // slice. The clear through its default view has to reach both slices, as the checks expect zeros
  // in each.
  desc.type = gfx::TextureType::Tex2DArray;
  desc.array_size_or_depth = 2;
  desc.bind_flags = gfx::BIND_RENDER_TARGET | gfx::BIND_SHADER_RESOURCE;
  auto target = device_->CreateTexture(desc);
  ASSERT_TRUE(target);
  const float clear[4] = {0, 0, 0, 0};
  Ctx().ClearRenderTarget(*target->GetDefaultView(gfx::ViewType::RenderTarget), clear);
  // Source texels (2..6, 1..4) to (1..5, 2..5) of slice 1.
  Ctx().CopyTextureRegion(*source, 0, 2, 1, *target, 1, 1, 2, 5, 4);
  const std::vector<uint8_t> slice = Ctx().ReadTexture(*target, 0, 1);
  ASSERT_EQ(slice.size(), pixels.size());
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 1 && x < 6 && y >= 2 && y < 6;
      for (uint32_t b = 0; b < 4; ++b) {
        // A target texel (x, y) comes from the source at (x + 1, y - 1): target (1, 2) holds
        // source (2, 1).
        const uint8_t expected = inside ? pixels[((y - 1) * 8 + (x + 1)) * 4 + b] : 0;
        ASSERT_EQ(slice[(y * 8 + x) * 4 + b], expected) << x << ", " << y;
      }
    }
  }
  EXPECT_EQ(Ctx().ReadTexture(*target, 0, 0), std::vector<uint8_t>(pixels.size(), 0))
      << "the other slice is untouched";

  auto staging = device_->CreateBuffer({"test readback", 3 * 2 * 4, 0, gfx::Usage::Staging});
  ASSERT_TRUE(staging);
  ASSERT_NE(staging->Mapped(), nullptr);
  gfx::Box box;
  // The max edges are exclusive: x from 4 to 6 and y from 3 to 4, that is 3 * 2 texels of 4 bytes,
  // which fill the 24-byte buffer exactly.
  box.min_x = 4;
  box.max_x = 7;
  box.min_y = 3;
  box.max_y = 5;
  Ctx().CopyTextureToBuffer(*source, 0, box, *staging, 0);
  // The copy is only recorded until this point. The mapped bytes may be read once it has been
  // submitted and the GPU has finished it.
  ASSERT_TRUE(Ctx().FlushAndWait(uint64_t{10} * 1000 * 1000 * 1000));
  const auto* read = static_cast<const uint8_t*>(staging->Mapped());
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x)
      for (uint32_t b = 0; b < 4; ++b)
        ASSERT_EQ(read[(y * 3 + x) * 4 + b], pixels[((y + 3) * 8 + (x + 4)) * 4 + b])
            << x << ", " << y;
}

}  // namespace
