/*
 * Pins the numeric values, names, Vulkan mappings and size arithmetic of the format tables. It
 * calls plain functions and needs no device, so it runs where no GPU exists.
 */
#include "gfx/formats.h"

#include <gtest/gtest.h>

namespace {

using gfx::TextureFormat;

// The numbers the pipeline files store; they must never move.
TEST(GfxFormats, StoredNumbersKeepTheirValues) {
  struct Case {
    TextureFormat format;
    int value;
    const char* name;
  };
  const Case cases[] = {
      {TextureFormat::D32_FLOAT_S8X24_UINT, 20, "TEX_FORMAT_D32_FLOAT_S8X24_UINT"},
      {TextureFormat::RGBA16_FLOAT, 10, "TEX_FORMAT_RGBA16_FLOAT"},
      {TextureFormat::RGBA8_UNORM, 28, "TEX_FORMAT_RGBA8_UNORM"},
      {TextureFormat::RG16_FLOAT, 34, "TEX_FORMAT_RG16_FLOAT"},
      {TextureFormat::R32_FLOAT, 41, "TEX_FORMAT_R32_FLOAT"},
      {TextureFormat::D24_UNORM_S8_UINT, 45, "TEX_FORMAT_D24_UNORM_S8_UINT"},
      {TextureFormat::BGRA8_UNORM, 87, "TEX_FORMAT_BGRA8_UNORM"},
  };
  // The number and the name are checked separately, so a renumbered enum and a table entry that
  // belongs to another format both fail.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.format), c.value) << c.name;
    EXPECT_EQ(gfx::GetFormatInfo(c.format).name, c.name);
  }
  EXPECT_EQ(static_cast<int>(gfx::ComparisonFunction::Always), 8);
  EXPECT_EQ(static_cast<int>(gfx::CullMode::Back), 3);
  EXPECT_EQ(static_cast<int>(gfx::StencilOp::Replace), 3);
  EXPECT_EQ(static_cast<int>(gfx::BlendFactor::InvSrcAlpha), 6);
  EXPECT_EQ(static_cast<int>(gfx::BlendOperation::Max), 5);
  EXPECT_EQ(static_cast<int>(gfx::PrimitiveTopology::TriangleStrip), 2);
  // The combined values check several flags at once: if one of them changed its bit, the result
  // would differ.
  EXPECT_EQ(gfx::BIND_INDEX_BUFFER | gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS, 0x8Au);
  EXPECT_EQ(gfx::RESOURCE_STATE_INDEX_BUFFER | gfx::RESOURCE_STATE_SHADER_RESOURCE, 0x108u);
}

TEST(GfxFormats, VulkanMappingAndSizes) {
  EXPECT_EQ(gfx::ToVkFormat(TextureFormat::RGBA8_UNORM), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(gfx::FromVkFormat(VK_FORMAT_B8G8R8A8_UNORM), TextureFormat::BGRA8_UNORM);
  EXPECT_EQ(gfx::FromVkFormat(VK_FORMAT_D24_UNORM_S8_UINT), TextureFormat::D24_UNORM_S8_UINT);
  EXPECT_TRUE(gfx::HasStencil(TextureFormat::D32_FLOAT_S8X24_UINT));
  EXPECT_FALSE(gfx::HasStencil(TextureFormat::D32_FLOAT));
  EXPECT_TRUE(gfx::IsDepthFormat(TextureFormat::D32_FLOAT));
  // 3 * 2 texels of 8 bytes give 48. For BC1 below, 5 texels round up to two 4-texel blocks each
  // way.
  EXPECT_EQ(gfx::MipLevelBytes(TextureFormat::RGBA16_FLOAT, 3, 2, 1), 48u);
  EXPECT_EQ(gfx::MipLevelBytes(TextureFormat::BC1_UNORM, 5, 5, 1), 4u * 8u);  // 2x2 blocks
  // A number outside the enum has to give the UNKNOWN entry, so a bad stored value can be detected
  // by its format.
  EXPECT_EQ(gfx::GetFormatInfo(static_cast<TextureFormat>(999)).format, TextureFormat::UNKNOWN);
}

}  // namespace
